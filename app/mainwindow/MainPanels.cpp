/*
 * Builds the two side panels that MainMiddle shows, together with the tip and the introduction
 * that lie over the file panel. Mian_left wraps the file page and asks the user's settings whether
 * the double-click tip is still wanted; acknowledging the tip writes the answer back. Mian_right
 * puts three exchangeable pages into one grid cell beside the friends column, and can drop to that
 * column alone and return. Both panels accept a null main window and then work without settings or
 * program signals.
 */
#include "mainwindow/MainPanels.h"

#include "contacts/FriendTable.h"
#include "contacts/MixShowUser.h"
#include "contacts/NetWorkFrom.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/MainWidget.h"
#include "program/ProgramControl.h"
#include "qt/DK_Stting.h"
#include "sharing/LocalFilePage.h"
#include "sharing/pages/Middle_Left_Addfriend.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "toolkit/My_button.h"
#include "toolkit/OnFirstShow.h"
#include "core/WindowPlacement.h"

#include <QGridLayout>
#include <QPalette>
#include <algorithm>

namespace {

void set_colour(QWidget* w, int r, int g, int b)
{
    // A child widget does not paint its palette's window colour by itself, so without this flag
    // the colour would have no visible effect.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(r, g, b));
    w->setPalette(p);
}

void set_picture(QWidget* w, const QString& path)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setBrush(QPalette::Window, QBrush(QPixmap(path)));
    w->setPalette(p);
}

// Null when there is no main window or no network manager; callers have to handle that case.
DK_Stting* user_settings(MainWidget* main_window)
{
    ManageNetObj* net = main_window != nullptr ? main_window->get_manage_net_obj() : nullptr;
    return net != nullptr ? net->get_setting() : nullptr;
}

} // namespace

MQ_Show_Double::MQ_Show_Double(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::CustomizeWindowHint)
{
    hide();
    setFixedSize(kWidth, kHeight);
    set_picture(this, QStringLiteral(":/images/sys_please_double_click.png"));
    button_ = new My_button(3, this);
    button_->set_image_file(QStringLiteral(":/images/sys_but_iknow.png"));
    // Fixed pixels inside the picture: the picture, the tip's size and this rectangle have to
    // change together.
    button_->setGeometry(194, 48, 48, 18);
    connect(button_, &My_button::clicked, this, &MQ_Show_Double::slot_I_Know);
}

DK_wareFrom_Prompt::DK_wareFrom_Prompt(QWidget* parent)
    : QWidget(parent)
{
}

// Meant to run once per object, since it installs a layout and creates the children. Rows and
// columns 0 and 2 stretch equally around cell 1,1, which keeps the picture in the middle at any
// size.
void DK_wareFrom_Prompt::build()
{
    set_colour(this, 240, 240, 240);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setRowStretch(0, 1);
    grid_->setRowStretch(2, 1);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(2, 1);
    picture_ = new QWidget(this);
    picture_->setFixedSize(850, 460);
    // The introduction is shown once, if ever: its picture is decoded then.
    QWidget* picture = picture_;
    OnFirstShow::run(picture, [picture] { set_picture(picture, QStringLiteral(":/images/warehouse_about.png")); });
    grid_->addWidget(picture_, 1, 1);
    start_ = new My_button(3, picture_);
    start_->set_image_file(QStringLiteral(":/images/iknow_start_but.png"));
    start_->move(337, 400);
    connect(start_, &My_button::clicked, this, &DK_wareFrom_Prompt::slot_unshow);
}

Mian_left::Mian_left(MainWidget* main_window, QWidget* parent)
    : QWidget(parent)
    , stack_(parent)
    , main_window_(main_window)
{
    setObjectName(QStringLiteral("Mian_left"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    page_ = new LocalFilePage(main_window != nullptr ? &main_window->program().shell() : nullptr, this);
    grid->addWidget(page_, 0, 0);

    tip_ = new MQ_Show_Double(this);
    // Once the user has acknowledged it, the tip stays away at later starts too.
    DK_Stting* settings = user_settings(main_window_);
    // Without settings nothing says that the tip was acknowledged, so it is shown.
    const bool wanted = settings == nullptr || settings->show_home_guide();
    page_->set_double_click_hint_wanted(wanted);
    tip_->setVisible(wanted);
    place_tip();
    connect(tip_, &MQ_Show_Double::sognal_I_Know, this, &Mian_left::slot_I_Know);

    intro_ = new DK_wareFrom_Prompt(this);
    // An explicit hide is needed: Qt shows a panel's children along with the panel unless they
    // were hidden by hand, and the introduction would then cover the file page.
    intro_->hide();
    intro_->build();
    intro_->resize(800, 400);
    intro_->move(0, 0);
}

lbrowse* Mian_left::get_lbrowse() const { return page_->get_lbrowse(); }
File_Manage* Mian_left::get_file_manage() const { return page_->get_file_manage(); }

// Called with false on every resize, so it must neither show nor hide the introduction, only size
// it. True also shows it.
void Mian_left::fit_overlay(bool show)
{
    if (intro_ == nullptr)
        return;
    intro_->resize(size());
    if (show)
        intro_->show();
}

QPoint Mian_left::tip_position(const QSize& panel)
{
    // Centres the tip on a panel taken to be at least 850 by 480. A height of 300 counts as 480
    // and gives y = (480 - 14) / 2 = 233; a height of 700 gives 343. For a smaller panel the
    // result can lie outside it, which place_tip corrects.
    return {(std::max(panel.width(), 850) - MQ_Show_Double::kWidth) / 2, (std::max(panel.height(), 480) - 14) / 2};
}

void Mian_left::place_tip()
{
    tip_->setFixedSize(MQ_Show_Double::kWidth, MQ_Show_Double::kHeight);
    // A panel narrower or lower than the position assumes still holds the whole tip.
    tip_->move(fit_inside(QRect(tip_position(size()), tip_->size()), rect()).topLeft());
}

void Mian_left::show_customize_menus(bool hide) { page_->show_customize_menus(hide); }

void Mian_left::refresh_browser() { page_->get_lbrowse()->Tm_refresh(false); }

// The choice is written to the settings at once, so it holds for the next start. Without settings
// the tip is hidden for this run only.
void Mian_left::slot_I_Know()
{
    if (DK_Stting* settings = user_settings(main_window_)) {
        settings->set_show_home_guide(false);
        settings->writesetting();
    }
    page_->set_double_click_hint_wanted(false);
    tip_->hide();
}

Mian_right::Mian_right(MainWidget* main_window, QWidget* parent)
    : QWidget(parent)
    , parent_(parent)
    , main_window_(main_window)
{
    setObjectName(QStringLiteral("Mian_right"));
    set_colour(this, 196, 196, 196);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    // Column 0 holds the pages and takes all spare width, column 1 is a one-pixel gap in which the
    // panel's grey shows, and column 2 is kept for the friends list.
    grid_->setColumnStretch(0, 1);
    grid_->setColumnMinimumWidth(1, 1);
    grid_->setColumnMinimumWidth(2, kFriendsWidth);
    Middle_Left_Addfriend::Services add_friend = Middle_Left_Addfriend::Services::program();
    // Runs on a later request, while network_ is created further down, so the pointer is read at
    // call time. The scroll flag is set before the refresh, so that it is already in place when
    // the rows are rebuilt.
    add_friend.refresh_friends = [this] {
        if (network_ == nullptr)
            return;
        if (network_->get_friend_pane() != nullptr && network_->get_friend_pane()->table() != nullptr)
            network_->get_friend_pane()->table()->set_scroll_to_end(true);
        network_->Net_Refresh();
    };
    add_friend.switch_page = [this](int page) { switch_page(page); };
    add_friend_ = new Middle_Left_Addfriend(this, std::move(add_friend));
    share_list_ = new Middle_Left_ShareFile_List(this);
    Middle_Left_ShareFile_List::set_program_page(share_list_);
    notice_ = new VL_Notice_Centre(this);
    // The notices follow the account once its sign-in has read what belongs to it.
    if (main_window != nullptr)
        connect(&main_window->program(), &ProgramControl::data_refresh_started, notice_, &VL_Notice_Centre::reload_notices);
    pages_[0] = add_friend_;
    pages_[1] = share_list_;
    pages_[2] = notice_;
    // All three pages share cell 0,0; the first stays visible and switch_page exchanges them
    // later.
    for (int i = 0; i < 3; ++i) {
        grid_->addWidget(pages_[i], 0, 0);
        if (i > 0)
            pages_[i]->hide();
    }
    network_ = new NetWorkFrom(main_window != nullptr ? &main_window->program().shell() : nullptr, this);
    network_->setFixedWidth(kFriendsWidth);
    grid_->addWidget(network_, 0, 2, Qt::AlignRight);
    // After a sign-in the rows follow the friend list the login loaded.
    if (main_window != nullptr)
        connect(main_window, &MainWidget::signal_data_refresh_requested, network_, &NetWorkFrom::Data_Refresh);
}

void Mian_right::show_only(int page)
{
    // Page numbers start at 1 and the array at 0: page 2 shows pages_[1]. Page 0 matches nothing
    // and hides all three, which the simple layout relies on.
    for (int i = 0; i < 3; ++i)
        pages_[i]->setVisible(i + 1 == page);
}

void Mian_right::switch_page(int page)
{
    // Stored before the test for the simple layout, so a page asked for while the pages are hidden
    // appears when set_full_layout runs.
    page_ = page;
    if (simple_ || page < 1 || page > 3)
        return;
    // In the full layout, page 3 also reads its notices again, so a switch to it does not show an
    // old list.
    show_only(page);
    if (page == 3)
        notice_->reload_notices();
}

void Mian_right::load_download_path() { share_list_->load_download_path(); }

void Mian_right::reload_notices() { notice_->reload_notices(); }

void Mian_right::set_simple_layout()
{
    simple_ = true;
    show_only(0);
    // The friends list must leave its old cell before it is added to the new one. removeWidget
    // takes it out of the layout but neither hides nor deletes it.
    grid_->removeWidget(network_);
    // The panel keeps the page stack's minimum width while the window is 301 pixels wide: the column has to
    // sit at the left edge, where the narrow window shows it (a fixed-width widget would be centred).
    grid_->addWidget(network_, 0, 0, Qt::AlignLeft);
    // The minimum widths outlast the widgets in the columns, so without this reset the empty
    // columns would still take up space.
    grid_->setColumnMinimumWidth(1, 0);
    grid_->setColumnMinimumWidth(2, 0);
}

// Undoes set_simple_layout: the remembered page comes back, the two column widths are restored and
// the friends list returns to column 2. The widths must match those set in the constructor.
void Mian_right::set_full_layout()
{
    simple_ = false;
    show_only(page_);
    grid_->removeWidget(network_);
    grid_->removeWidget(pages_[0]);
    grid_->addWidget(pages_[0], 0, 0);
    grid_->setColumnMinimumWidth(1, 1);
    grid_->setColumnMinimumWidth(2, kFriendsWidth);
    grid_->addWidget(network_, 0, 2, Qt::AlignRight);
}

void Mian_right::refresh_friends() { network_->Data_Refresh(); }
