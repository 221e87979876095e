/*
 * Lays out seven buttons in one grid row and switches between the three view modes among them. The
 * constructor builds the buttons from kLooks, stores each under its number less one and ends by
 * marking the icon view as active. A click on a view button comes back through changezhuangtai();
 * the other four are only created here and are reached through button().
 */
#include "mainwindow/CustomizeMenus.h"

#include "toolkit/My_button.h"

#include <QGridLayout>
#include <QPalette>
#include <QPixmap>

namespace {

// The column is independent of the button number: Icon is button 1 but sits in column 4. A button
// with shown false is still created, so button() returns it and a caller can show it.
struct ButtonLook {
    int frames;
    const char* image;
    const char* tip;
    int column;
    bool shown;
};

// By button number, 1 to 7.
const ButtonLook kLooks[7] = {
    {2, ":/images/sys_view_icon.png", "图标", 4, true},
    {2, ":/images/sys_view_details.png", "详细信息", 5, true},
    {2, ":/images/sys_view_list.png", "列表", 3, false},
    {2, ":/images/sys_btn_home.png", "回到首页", 1, true},
    {3, ":/images/sys_btn_back_a.png", "后退", 0, true},
    {2, ":/images/sys_btn_refresh.png", "刷新", 7, true},
    {2, ":/images/sys_btn_search.png", "搜索", 6, false},
};

} // namespace

CustomizeMenus::CustomizeMenus(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CustomizeMenus"));
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/images/middle_centre_bg.png")).scaled(4, 25)));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnMinimumWidth(0, 60);
    // Column 1 takes the spare width, so Home, aligned left in it, stays beside Back while the
    // later columns keep to the right edge.
    grid->setColumnStretch(1, 1);
    for (int column = 2; column <= 7; ++column) {
        grid->setColumnMinimumWidth(column, 20);
        grid->setColumnStretch(column, 0);
    }

    for (int number = 1; number <= 7; ++number) {
        const ButtonLook& look = kLooks[number - 1];
        auto* item = new My_button(look.frames);
        item->set_image_file(QString::fromLatin1(look.image));
        item->set_tip(QString::fromUtf8(look.tip));
        if (number <= List) {
            item->set_id(number);
            connect(item, &My_button::Dclicked, this, &CustomizeMenus::changezhuangtai);
        }
        if (number == Back)
            grid->addWidget(item, 0, look.column, Qt::AlignCenter);
        else if (number == Home)
            grid->addWidget(item, 0, look.column, Qt::AlignLeft);
        else
            grid->addWidget(item, 0, look.column);
        // Comes after addWidget(), which makes the bar the parent: a widget without a parent would
        // open as a window of its own.
        item->setVisible(look.shown);
        buttons_[number - 1] = item;
    }
    changezhuangtai(Icon);
}

My_button* CustomizeMenus::button(int number) const
{
    return number >= 1 && number <= 7 ? buttons_[number - 1] : nullptr;
}

void CustomizeMenus::changezhuangtai(long view)
{
    if (view < Icon || view > List)
        return;
    // For view 2, button 2 gets frame 2 and stops taking clicks, while 1 and 3 go back to frame 1
    // and can be clicked.
    for (int number = Icon; number <= List; ++number) {
        const bool active = number == view;
        buttons_[number - 1]->show_frame(active ? 2 : 1);
        buttons_[number - 1]->set_clickable(!active);
    }
}

void CustomizeMenus::hide_navigation()
{
    button(Home)->hide();
    button(Back)->hide();
}

void CustomizeMenus::show_navigation()
{
    button(Home)->show();
    button(Back)->show();
}
