// The title bar: its look at start, the navigation highlight, the account links across layouts, the automatic
// sign-in, the sign-out's order and the update offer.

#include "TitleBarHelpers.h"

#include "LoadTimeFile.h"
#include "printing/AllDataDriverManager.h"
#include "mainwindow/HelpWindows.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "contacts/NetWorkFrom.h"
#include "storehouse/VL_Sync_Manage.h"
#include "qt/DK_Stting.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/C_TextButton_A.h"

#include "contacts/UserInformation.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The visible text sits on the button's caption label, so the tests read it there and not from the
// button itself.
QString caption(C_Button_Text* button)
{
    return button->caption_label()->text();
}

} // namespace

// The window is built but not shown here, so the checks ask isHidden(), which reports a widget's
// own hide flag. isVisible() would be false for every child of an unshown window and could not
// tell the links apart.
TEST_F(MainWindowTest, TitleBarStartsSignedOutOnTheFriendsButton)
{
    MainWidget& w = build();
    TitleBar* bar = w.get_title_bar();
    EXPECT_EQ(bar->height(), 93);
    EXPECT_EQ(TitleBar::version_text(338100), "VarbolinteDuvrek V3.3.8.1");
    EXPECT_EQ(TitleBar::version_text(410900), "VarbolinteDuvrek V4.1.0.9");
    // The label is compared with the number in the settings class and then with the literal text,
    // so raising the version number means changing the literal below as well.
    EXPECT_EQ(bar->version_label()->text(), TitleBar::version_text(DK_Stting().version_number));
    EXPECT_EQ(bar->version_label()->text(), "VarbolinteDuvrek V3.3.8.1");

    EXPECT_FALSE(bar->login_link()->isHidden());
    EXPECT_FALSE(bar->register_link()->isHidden());
    EXPECT_TRUE(bar->logout_link()->isHidden());
    EXPECT_TRUE(bar->user_link()->isHidden());
    EXPECT_TRUE(bar->update_link()->isHidden());
    EXPECT_TRUE(bar->full_button()->isHidden());
    EXPECT_FALSE(bar->simple_button()->isHidden());
    EXPECT_TRUE(bar->login_link()->text().contains("登录"));
    EXPECT_TRUE(bar->register_link()->text().contains("注册"));

    EXPECT_EQ(bar->nav_state(), 0);
    EXPECT_EQ(selected_nav(*bar), TitleBar::NavFriends);
    // The order is that of the button index, which is not the nav_state() number: the print queue
    // is the last caption, at index 5, but its state is 6. The list needs an entry for each index
    // below NavCount, since the loop reads captions[i] for all of them.
    const QStringList captions = {"好友", "文件共享", "传输记录", "打印共享", "帮助教程", "打印队列"};
    for (int i = 0; i < TitleBar::NavCount; ++i)
        EXPECT_EQ(caption(bar->nav_button(i)), captions[i]);
    // The tip may be set on the button or on the picture inside it; the picture's tip is read when
    // the button's own is empty.
    EXPECT_EQ(bar->nav_button(TitleBar::NavHome)->toolTip().isEmpty()
                  ? bar->nav_button(TitleBar::NavHome)->picture_button()->toolTip()
                  : bar->nav_button(TitleBar::NavHome)->toolTip(),
              "首页");
    for (My_button* button : {bar->settings_button(), bar->minimise_button(), bar->maximise_button(),
                              bar->close_button()})
        EXPECT_FALSE(button->strip().isNull()) << "every system button has its picture";
}

TEST_F(MainWindowTest, NavStateSelectsOneButtonOrNone)
{
    MainWidget& w = build();
    TitleBar* bar = w.get_title_bar();
    struct Case {
        int state;
        int selected; // the button, -1 none
        int kept;     // nav_state() afterwards
    };
    // All rows run on the same bar, so their order matters. State 5 selects no button but is kept;
    // 7 and -1 are not kept, so nav_state() still gives the 5 left by that row. Moving those two
    // rows elsewhere would change their expected value. The row for 99 expects the friends button
    // and 0, which is also where the row before it leaves the bar.
    const Case cases[] = {
        {1, TitleBar::NavHome, 1},       {2, TitleBar::NavTransfer, 2}, {3, TitleBar::NavPrintShare, 3},
        {4, TitleBar::NavHelp, 4},       {6, TitleBar::NavPrintQueue, 6}, {5, -1, 5},
        {7, -1, 5},                      {-1, -1, 5},                     {0, TitleBar::NavFriends, 0},
        {99, TitleBar::NavFriends, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        bar->set_nav_state(c.state);
        // selected_nav() returns -2 when a button's clickable flag and picture frame disagree or
        // two buttons are selected, so this comparison checks consistency too, even in the rows
        // that expect -1.
        EXPECT_EQ(selected_nav(*bar), c.selected);
        EXPECT_EQ(bar->nav_state(), c.kept);
    }
    // The layout buttons are never touched.
    EXPECT_TRUE(bar->simple_button()->picture_button()->is_clickable());
}

TEST_F(MainWindowTest, AccountLinksFollowSignInAndLayout)
{
    MainWidget& w = build();
    TitleBar* bar = w.get_title_bar();
    // Packs the four links into one string, a letter for a link that is not hidden and a dash for
    // a hidden one, in the order login, register, logout, user. "LR--" is thus the signed-out look
    // and "--OU" the signed-in one.
    auto links = [bar] {
        return QString("%1%2%3%4")
            .arg(bar->login_link()->isHidden() ? '-' : 'L')
            .arg(bar->register_link()->isHidden() ? '-' : 'R')
            .arg(bar->logout_link()->isHidden() ? '-' : 'O')
            .arg(bar->user_link()->isHidden() ? '-' : 'U');
    };
    EXPECT_EQ(links(), "LR--");
    w.slot_showsimpel();
    EXPECT_EQ(links(), "----");
    set_own_state(w, 1);
    bar->show_signed_in("<b>小明&", QString());
    EXPECT_EQ(links(), "----") << "signing in in the simple layout leaves all four hidden";
    // The link's text is markup, so a nickname has to be escaped before it goes in: <b>小明& must
    // arrive as &lt;b&gt;小明&amp;, or the name could change how the link is drawn.
    EXPECT_TRUE(bar->user_link()->text().contains("&lt;b&gt;小明&amp;")) << bar->user_link()->text().toStdString();
    w.slot_showall();
    EXPECT_EQ(links(), "--OU");
    // A nickname set after the sign-in must not push the name given to show_signed_in() out of the
    // link.
    bar->set_nickname("别的");
    EXPECT_TRUE(bar->user_link()->text().contains("小明"));
    // No sign-out runs here; just the state in the own record changes. Going to the simple layout
    // and back must then bring up the signed-out links, so the full layout has to choose them by
    // the record and not by what it showed before.
    set_own_state(w, 0);
    w.slot_showsimpel();
    w.slot_showall();
    EXPECT_EQ(links(), "LR--");
}

TEST_F(MainWindowTest, LoginLinkDuringASignInOnlyShowsAnExistingWindow)
{
    MainWidget& w = build();
    TitleBar* bar = w.get_title_bar();
    w.show();
    w.get_manage_net_obj()->set_logging_in(true);
    bar->clickInfo_login();
    EXPECT_EQ(w.existing_login_window(), nullptr) << "no login window is made during a sign-in";
    EXPECT_FALSE(w.isHidden());
    // The flag has to go down again first, or the next click would count as one during a sign-in
    // and make no login window.
    w.get_manage_net_obj()->set_logging_in(false);

    // With no sign-in running, the same click makes the login window, shows it and hides the main
    // window in its place.
    bar->clickInfo_login();
    ASSERT_NE(w.existing_login_window(), nullptr);
    EXPECT_FALSE(w.existing_login_window()->isHidden());
    EXPECT_TRUE(w.isHidden());

    // Signed in: the link does nothing; the settings button opens the personal information instead.
    w.existing_login_window()->hide();
    set_own_state(w, 1);
    bar->clickInfo_login();
    EXPECT_TRUE(w.existing_login_window()->isHidden());
    bar->showsetting();
    ASSERT_NE(w.user_information_window(), nullptr);
    EXPECT_FALSE(w.user_information_window()->isHidden());
    EXPECT_TRUE(w.existing_login_window()->isHidden());
    // State 2 is neither signed out nor the state that opens the settings, so neither window may
    // come up. The settings window is still open from the step above and is hidden first, so that
    // the check can notice it being shown again.
    set_own_state(w, 2);
    w.user_information_window()->hide();
    bar->showsetting();
    EXPECT_TRUE(w.user_information_window()->isHidden()) << "only state 1 opens the settings";
    EXPECT_TRUE(w.existing_login_window()->isHidden());
}

TEST_F(MainWindowTest, AutomaticSignInTable)
{
    struct Case {
        bool autostart;
        bool window_exists; // shown beforehand when it exists
        bool credentials;
        bool shown_after;
        bool started;
    };
    // Two rules cover the eight rows. The login window ends up shown exactly when autostart is
    // false, and a sign-in starts when there are saved credentials or the window already existed.
    // For example, autostart with an existing window and no credentials hides that window and
    // still starts one sign-in.
    const Case cases[] = {
        {false, false, true, true, true},   {false, false, false, true, false},
        {false, true, true, true, true},    {false, true, false, true, true},
        {true, false, true, false, true},   {true, false, false, false, false},
        {true, true, true, false, true},    {true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.autostart << c.window_exists << c.credentials);
        ASSERT_TRUE(open(services(), c.autostart));
        TitleBar* bar = window->get_title_bar();
        int started = 0;
        QString started_with;
        // The starter records each sign-in and the values it would use. It captures locals of this
        // loop pass by reference, so it must not be called after the pass ends; the count is read
        // straight after showAutoLogin(), which therefore has to call it before returning.
        bar->set_login_starter([&](LogoFrom& login) {
            ++started;
            started_with = login.user_field()->text() + "|" + login.remembered_digest();
            EXPECT_FALSE(login.password_field()->text().contains(QStringLiteral("0cc175b9")))
                << "the field shows a mask, never the digest";
        });
        DK_Stting* setting = window->get_manage_net_obj()->get_setting();
        ASSERT_NE(setting, nullptr);
        setting->set_last_account(QStringLiteral("amy@example.com"));
        // The settings are filled before a login window is made, both in the rows that make one
        // beforehand and in those that leave it to showAutoLogin(). A null string stands for no
        // saved password.
        setting->set_last_password(c.credentials ? QStringLiteral("0c9669ec677a29edba9daea8a68227df") : QString());
        if (c.window_exists)
            window->login_window()->show();
        bar->showAutoLogin();
        // A login window must exist in every row, even in the ones that keep it hidden and start
        // nothing.
        ASSERT_NE(window->existing_login_window(), nullptr);
        EXPECT_EQ(!window->existing_login_window()->isHidden(), c.shown_after);
        EXPECT_EQ(started, c.started ? 1 : 0);
        if (c.credentials) {
            EXPECT_EQ(started_with, "amy@example.com|0c9669ec677a29edba9daea8a68227df");
            EXPECT_TRUE(window->existing_login_window()->remember_box()->isChecked());
        }
    }
}

// The order is checked from inside: hooks on the sync stop, the refresh signal and the queue's
// stop look at the state of the program while sign_out() is still running. The sequence they pin
// down is sync clients, guide and windows, tips, queue, own record, file browser refresh.
TEST_F(MainWindowTest, SignOutRunsItsStepsInOrder)
{
    MainWidget& w = build();
    TitleBar* bar = w.get_title_bar();
    ManageNetObj* net = w.get_manage_net_obj();
    Mian_right* friends_side = w.getMainMiddle()->get_mian_right();
    {
        // Every field the sign-out resets gets a value unlike its signed-out one, so that a reset
        // which did not happen shows up in the checks at the end.
        UserInformation_Model own = net->my_user_info_copy();
        own.set_state(1);
        own.set_account("amy@example.com");
        own.set_avatar("amy.png");
        own.set_nickname("Amy");
        own.set_login_result(1);
        own.set_instance_id("@C++3381|SIGNEDIN");
        net->set_my_user_info(own);
        UserInformation_Model friend_record;
        friend_record.set_account("bob@example.com");
        net->lock_friend_list();
        net->friend_list().push_back(friend_record);
        net->unlock_friend_list();
        net->lock_share_print_list();
        net->friend_print_list().push_back(UserSharePrint());
        net->unlock_share_print_list();
    }
    w.show();
    w.slot_show_mainpage();
    // Page 3 here and guide entry 3 below are starting points away from the defaults, so the
    // return to page 1 and entry 0 can be seen.
    friends_side->switch_page(3);
    bar->show_signed_in("amy", QString());
    w.slot_show_helpwidget();
    ASSERT_NE(w.get_help_window(), nullptr);
    w.get_help_window()->set_selected(3);
    // Both spies are made after the setup, so their counts hold just the signals of the sign-out.
    QSignalSpy print_tips(&w, &MainWidget::signalPrintTips);
    QSignalSpy change_click(friends_side->get_network_from(), &NetWorkFrom::signal_change_click);

    // The sync clients stop first, while the guide, the windows and the own record are as they were.
    int sync_stops = 0;
    VL_Sync_Manage::instance()->set_stop_observer([&] {
        ++sync_stops;
        EXPECT_FALSE(w.get_help_window()->isHidden());
        EXPECT_FALSE(w.isHidden());
        EXPECT_EQ(net->my_user_info_copy().account(), "amy@example.com");
    });

    // The friends side signs out after the queue has stopped and before the file browser is asked to refresh.
    int refreshes = 0;
    const QMetaObject::Connection on_refresh = QObject::connect(&w, &MainWidget::signal_refreshML, [&](int which) {
        ++refreshes;
        EXPECT_EQ(which, 1);
        EXPECT_EQ(net->my_user_info_copy().state(), 0);
    });

    // When the queue is stopped the earlier steps have run and the links have not changed yet.
    AllDataDriverManager* queue = AllDataDriverManager::instance();
    // The queue is one shared instance and may hold calls from earlier work. Clearing them lets
    // the later comparison with a lone "stop" speak for this sign-out alone.
    queue->clear_calls();
    int checked = 0;
    queue->set_observer([&](const std::string& call) {
        if (call != "stop")
            return;
        ++checked;
        EXPECT_TRUE(w.get_help_window()->isHidden());
        EXPECT_EQ(w.get_help_window()->selected(), 0);
        // A failed ASSERT leaves just this lambda, not the test. The counter is raised before it,
        // so the check that the hook ran still holds in that case.
        ASSERT_NE(w.existing_login_window(), nullptr);
        EXPECT_FALSE(w.existing_login_window()->isHidden()) << "the main window was shown, so the login shows";
        EXPECT_TRUE(w.isHidden());
        EXPECT_EQ(bar->nav_state(), 0);
        EXPECT_EQ(print_tips.count(), 1) << "the tips go out before the queue stops";
        EXPECT_FALSE(bar->logout_link()->isHidden()) << "the links change last";
        EXPECT_EQ(change_click.count(), 1) << "the friends page hears of it before the main window's part";
        EXPECT_EQ(net->my_user_info_copy().account(), "amy@example.com") << "the own record goes after the queue";
    });
    EXPECT_TRUE(bar->sign_out(0));
    // The queue and the sync manager are reached through shared instances that outlive this test,
    // while the hooks refer to its locals. They have to be taken off before the function returns,
    // or a later stop would use dead variables.
    queue->set_observer(nullptr);
    VL_Sync_Manage::instance()->set_stop_observer(nullptr);
    QObject::disconnect(on_refresh);
    // Expectations inside a hook that never fires would pass unnoticed; the counters prove that
    // each hook ran, and ran once.
    EXPECT_EQ(sync_stops, 1);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(refreshes, 1);

    // The friends side's reset: the own record is a signed-out one of this computer, the lists are empty and
    // the add-friend page is the one the full layout shows.
    const UserInformation_Model own = net->my_user_info_copy();
    EXPECT_EQ(own.state(), 0);
    EXPECT_EQ(own.account(), "");
    EXPECT_EQ(own.avatar(), "");
    EXPECT_EQ(own.login_result(), 0);
    EXPECT_EQ(own.nickname(), "desk-7");
    EXPECT_EQ(own.instance_id(), net->local_instance_id());
    net->lock_friend_list();
    EXPECT_TRUE(net->friend_list().empty());
    net->unlock_friend_list();
    net->lock_share_print_list();
    EXPECT_TRUE(net->friend_print_list().empty());
    net->unlock_share_print_list();
    EXPECT_EQ(friends_side->current_page(), 1);
    EXPECT_FALSE(friends_side->page(1)->isHidden());
    EXPECT_TRUE(friends_side->page(3)->isHidden());
    EXPECT_EQ(queue->calls(), std::vector<std::string>{"stop"});
    EXPECT_FALSE(bar->login_link()->isHidden());
    EXPECT_TRUE(bar->logout_link()->isHidden());
    EXPECT_TRUE(bar->user_link()->isHidden());

    // Forced while the window is hidden: the login window stays hidden.
    set_own_state(w, 1);
    // The first sign-out hid the main window and brought up the login window. Now the main window
    // is hidden from the start, so the forced sign-out has no visible window to replace and must
    // leave the login window hidden.
    w.existing_login_window()->hide();
    w.tomainthread(6);
    EXPECT_TRUE(w.existing_login_window()->isHidden());
}

TEST_F(MainWindowTest, UpdateLinkAppearsOnceAndRestartsOnlyOnOk)
{
    MainWidget& w = build();
    TitleBar* bar = w.get_title_bar();
    int asked = 0;
    bool answer = false;
    QString question;
    // The callback takes the place of the question box and returns the current value of answer, so
    // flipping that variable later turns Cancel into OK without setting it again.
    bar->set_question([&](QWidget* parent, const QString& title, const QString& text) {
        ++asked;
        EXPECT_EQ(parent, &w);
        question = title + "|" + text;
        return answer;
    });
    bar->slot_StartSoftUpdate();
    EXPECT_EQ(asked, 0) << "a hidden link offers nothing";

    w.slot_SoftUpdateIsReady(1);
    EXPECT_FALSE(bar->update_link()->isHidden());
    EXPECT_TRUE(bar->update_link()->text().contains("有新版本，点击升级"));
    // A second report with another value must leave the link in view.
    w.slot_SoftUpdateIsReady(2);
    EXPECT_FALSE(bar->update_link()->isHidden());

    bar->slot_StartSoftUpdate();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(question, "更新提示|检查到新版本，是否现在退出软件进行更新");
    EXPECT_EQ(w.restart_requests(), 0) << "Cancel changes nothing";
    EXPECT_FALSE(bar->update_link()->isHidden());

    // The watchdog's record, which the restart's flag goes into.
    ASSERT_EQ(LoadTimeFile(QFile::encodeName(ManageNetObj::loadtime_path()).toStdString())
                  .update([](LoadTime&, LoadTimeFile::Found) { return true; }),
              LoadTimeFile::Result::Written);
    answer = true;
    // The same click as before, now answered with OK, so the one restart request counted below
    // comes from this answer; Cancel had left the count at 0.
    bar->slot_StartSoftUpdate();
    EXPECT_EQ(w.restart_requests(), 1);
    // The closing is waited for, since it need not have happened by the time the slot returns.
    ASSERT_TRUE(wait_until([&] { return program->quitting(); })) << "the restart closes the program as Mclose does";
    EXPECT_FALSE(tray->shown);
}

TEST_F(MainWindowTest, BadgesAndLayoutButtons)
{
    MainWidget& w = build();
    TitleBar* bar = w.get_title_bar();
    bar->set_transfer_badge(3);
    // The badge keeps the full number: 120 has to come back as 120, not cut to two digits.
    bar->set_print_queue_badge(120);
    EXPECT_EQ(bar->nav_button(TitleBar::NavTransfer)->picture_button()->badge_count(), 3);
    EXPECT_EQ(bar->nav_button(TitleBar::NavPrintQueue)->picture_button()->badge_count(), 120);

    // The simple layout hides the whole navigation row and swaps the simple button for the full
    // one. The close button stays, as the window must still be closable there.
    w.slot_showsimpel();
    for (int i = 0; i < TitleBar::NavCount; ++i)
        EXPECT_TRUE(bar->nav_button(i)->isHidden());
    EXPECT_TRUE(bar->simple_button()->isHidden());
    EXPECT_FALSE(bar->full_button()->isHidden());
    EXPECT_FALSE(bar->close_button()->isHidden());
    w.slot_showall();
    for (int i = 0; i < TitleBar::NavCount; ++i)
        EXPECT_FALSE(bar->nav_button(i)->isHidden());
    EXPECT_TRUE(bar->full_button()->isHidden());

    // Just the part after the last slash is kept as the name, here amy.png. It is read without
    // waiting, so the call itself has to set it and not the arrival of the picture.
    bar->set_head_image(QStringLiteral("http://127.0.0.1:1/head/u/amy.png"));
    EXPECT_EQ(bar->head_image_name(), "amy.png");
}
