// Every window a user can open without a friend's machine, rendered at the program's font with its style
// sheet: no label's or button's text is wider (or, wrapped, higher) than its widget.

#include "TextFit.h"

#include "../mainwindow/MainWindowFixture.h"

#include "contacts/UserInformation.h"
#include "core/StartupSteps.h"
#include "mainwindow/ChangeHeadFrom.h"
#include "mainwindow/DK_About.h"
#include "mainwindow/HelpWindows.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/RegisterWindows.h"
#include "messaging/transfer_tip/DK_Mytip.h"
#include "peer/ManageNetObj.h"
#include "sharing/DK_MessageFrom.h"
#include "sharing/ShareDialog.h"
#include "storehouse/AutoSyncSettingFrom.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class WindowTextFitTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // As the program starts: its style sheet and its font.
        static const bool styled = [] {
            load_style_sheet(*qApp);
            apply_message_font(*qApp);
            return true;
        }();
        (void)styled;
    }

    // Shows the window, lets it lay itself out and lists its clipped texts.
    void expect_fits(QWidget* window, const char* name)
    {
        SCOPED_TRACE(name);
        window->show();
        QCoreApplication::processEvents();
        const QStringList clipped = clipped_texts(window);
        EXPECT_TRUE(clipped.isEmpty()) << name << ":\n  " << clipped.join(QStringLiteral("\n  ")).toStdString();
    }
};

} // namespace

TEST_F(WindowTextFitTest, LoginAndSignUpWindows)
{
    MainWidget& w = build();
    expect_fits(w.login_window(), "login window");
    w.login_window()->hide();
    DK_Register_EML_From address(&w, RegisterServices{});
    expect_fits(&address, "sign-up: e-mail address");
    address.hide();
    DK_Register_From form(&w, RegisterServices{});
    expect_fits(&form, "sign-up: form");
}

TEST_F(WindowTextFitTest, MainWindowPagesAndTheHelpTour)
{
    MainWidget& w = build();
    w.show_window(true);
    MainMiddle* middle = w.getMainMiddle();
    for (int page : {1, 2, 3}) {
        middle->showmainpage(0);
        middle->get_mian_right()->switch_page(page);
        expect_fits(&w, qPrintable(QStringLiteral("main window, friends side page %1").arg(page)));
    }
    for (int type : {2, 5, 6, 7}) {
        middle->showmainpage(type);
        expect_fits(&w, qPrintable(QStringLiteral("main window, page %1").arg(type)));
    }
    for (int topic = 1; topic <= 9; ++topic) {
        w.show_help_page(topic);
        expect_fits(&w, qPrintable(QStringLiteral("help tour page %1").arg(topic)));
    }
    w.show_help_window();
    expect_fits(w.get_help_window(), "help guide");
}

TEST_F(WindowTextFitTest, SmallWindowsOfTheMainWindow)
{
    MainWidget& w = build();
    w.show_window(true);
    DK_About about;
    expect_fits(&about, "about");
    about.hide();

    for (int page : {0, 1}) {
        w.open_user_information(page);
        expect_fits(w.user_information_window(), "personal information");
        w.user_information_window()->hide();
    }
    ChangeHeadFrom head(w.get_manage_net_obj()->my_user_info_copy(), 550, 550, nullptr);
    expect_fits(&head, "avatar");
    head.hide();

    DK_Mytip* tip = w.get_tip_window();
    ASSERT_NE(tip, nullptr);
    expect_fits(tip, "transfer tip");
    tip->hide();

    for (int mode : {0, 1}) {
        DK_ShareSelectFrom share(480, 530, mode, w.get_manage_net_obj());
        expect_fits(&share, qPrintable(QStringLiteral("share dialog, mode %1").arg(mode)));
    }
    DK_MessageFrom name(&w, 280, 130);
    expect_fits(&name, "new folder name");
    name.hide();
    DK_SearchFile search(&w, 280, 130);
    expect_fits(&search, "search");
    search.hide();
    AutoSyncSettingFrom sync(nullptr, 380, 150, &w, 0);
    expect_fits(&sync, "automatic sync");
}
