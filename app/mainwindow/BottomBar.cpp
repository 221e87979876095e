/*
 * Builds a three-column footer, two edge pictures around a stretching middle with the notice bar
 * and button, and passes clicks and the message board address on. The button is wired to the main
 * window by slot name, while the address goes to a replaceable opener.
 */
#include "mainwindow/BottomBar.h"
#include "toolkit/DesktopOpen.h"

#include "core/ProgramStatics.h"
#include "core/facade/SystemServices.h"
#include "mainwindow/MainWidget.h"
#include "toolkit/C_GundongMessage.h"
#include "toolkit/My_button.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>

namespace {

QLabel* edge(const char* picture)
{
    auto* label = new QLabel;
    label->setStyleSheet(QStringLiteral("background-image:url(%1)").arg(QLatin1String(picture)));
    return label;
}

void fill_bar_with(QWidget* widget, const QPixmap& tile)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::Window, QBrush(tile));
    widget->setPalette(palette);
    // Without this a child widget does not paint its palette's Window brush.
    widget->setAutoFillBackground(true);
}

} // namespace

BottomBar::BottomBar(MainWidget* main_window)
    : QWidget(nullptr)
    , main_window_(main_window)
{
    setObjectName(QStringLiteral("BottomBar"));
    setAutoFillBackground(true);
    // window() is asked when the address is opened: during construction the bar has no parent and
    // would get itself.
    opener_ = [this](const QUrl& url) { open_with_desktop(url, window()); };

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The labels are made without a parent; the layout gives them this bar as parent, which then
    // deletes them.
    grid->addWidget(edge(":/images/main_foot_left.png"), 0, 0);
    grid->setColumnMinimumWidth(0, 8);
    grid->setColumnMinimumWidth(2, 8);
    grid->setColumnStretch(1, 1);

    auto* middle = new QWidget;
    middle->setFixedHeight(30);
    fill_bar_with(middle, QPixmap(QStringLiteral(":/images/main_foot_middle.png")).scaled(6, 30));
    auto* middle_grid = new QGridLayout(middle);
    middle_grid->setContentsMargins(0, 0, 0, 0);
    middle_grid->setSpacing(0);
    middle_grid->setColumnStretch(0, 1);

    notice_bar_ = new C_GundongMessage(this);
    notice_bar_->setFixedWidth(280);
    middle_grid->addWidget(notice_bar_, 0, 0, Qt::AlignLeft | Qt::AlignHCenter);

    notice_button_ = new My_button(1);
    notice_button_->set_image(QPixmap(QStringLiteral(":/images/commons/btn_notice.png")).scaled(22, 14));
    notice_button_->hide();
    // Shares the notice bar's cell; the alignment puts it at the right end.
    middle_grid->addWidget(notice_button_, 0, 0, Qt::AlignRight);
    // A connect by name is resolved at run time, so the slot is looked up first; with no main
    // window or no such slot the button stays unconnected.
    if (main_window_ != nullptr && main_window_->metaObject()->indexOfSlot("slot_ShowNoticeForm()") >= 0)
        connect(notice_button_, SIGNAL(clicked()), main_window_, SLOT(slot_ShowNoticeForm()));

    grid->addWidget(middle, 0, 1);
    grid->addWidget(edge(":/images/main_foot_right.png"), 0, 2);
}

QUrl BottomBar::message_board_address()
{
    QUrl address(QString::fromStdString(web_base_address));
    // Only path and query are replaced; scheme, host and port stay those of web_base_address.
    address.setPath(QStringLiteral("/MsgBoard/msg_index"));
    address.setQuery(QString());
    return address;
}

void BottomBar::openURL()
{
    if (opener_)
        opener_(message_board_address());
}

void BottomBar::set_notice_count(int count)
{
    notice_button_->set_badge(count, true);
    notice_button_->setVisible(count != 0);
}
