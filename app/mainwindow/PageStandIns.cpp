/*
 * Gives the empty print-history widget its class name as object name, for lookups by name.
 */
#include "mainwindow/PageStandIns.h"

#include "mainwindow/MainWidget.h"

namespace {

void name_page(QWidget* page, const char* name)
{
    page->setObjectName(QString::fromLatin1(name));
}

} // namespace

PrintHistoryList::PrintHistoryList(MainWidget*, QWidget* parent)
    : QWidget(parent)
{
    name_page(this, "PrintHistoryList");
}
