/*
 * Builds the head bar and returns it with its grid. The bar takes the back button as its child but
 * has no parent itself until the page places it.
 */
#include "sharing/pages/PageTopBar.h"

#include "toolkit/My_button.h"
#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QWidget>

PageTopBar make_page_top_bar(My_button* back)
{
    PageTopBar top;
    top.bar = new QWidget;
    top.bar->setFixedHeight(36);
    set_widget_background(top.bar, QStringLiteral(":/images/middle_left_ShareFile/back_add_friend_top_bg.png"), 0);
    top.grid = new QGridLayout(top.bar);
    clear_grid_spacing(top.grid);
    top.grid->setColumnMinimumWidth(0, 120);
    top.grid->setColumnStretch(1, 1);
    top.grid->addWidget(back, 0, 0, Qt::AlignCenter);
    return top;
}
