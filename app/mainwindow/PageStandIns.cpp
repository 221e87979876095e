#include "mainwindow/PageStandIns.h"

#include "mainwindow/MainWidget.h"

namespace {

void name_page(QWidget* page, const char* name)
{
    page->setObjectName(QString::fromLatin1(name));
}

} // namespace

TitleBar::TitleBar(MainWidget* main_window)
    : QWidget(main_window)
    , main_window_(main_window)
{
    name_page(this, "TitleBar");
    setFixedHeight(93);
}

void TitleBar::sign_out(int reason)
{
    if (main_window_ != nullptr)
        main_window_->reset_after_logout(reason);
}

DK_FTPList::DK_FTPList(MainWidget*, QWidget* parent)
    : QWidget(parent)
{
    name_page(this, "DK_FTPList");
}

DK_PrintfFrom::DK_PrintfFrom(MainWidget*, QWidget* parent)
    : QWidget(parent)
{
    name_page(this, "DK_PrintfFrom");
}

DK_Help_Widget::DK_Help_Widget(MainWidget*, QWidget* parent)
    : QWidget(parent)
{
    name_page(this, "DK_Help_Widget");
}

Auto_Backup_Page::Auto_Backup_Page(MainWidget*, QWidget* parent)
    : QWidget(parent)
{
    name_page(this, "Auto_Backup_Page");
}

PrintHistoryList::PrintHistoryList(MainWidget*, QWidget* parent)
    : QWidget(parent)
{
    name_page(this, "PrintHistoryList");
}
