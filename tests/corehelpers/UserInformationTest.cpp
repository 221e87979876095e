/*
 * Checks the personal information window: length limits, saving the profile, the auto-sync and
 * autostart boxes, the page list and the avatar. Each test gets a ManageNetObj holding a signed-in
 * user's record, a stub library that logs the calls made to it, and settings inside the temporary
 * folder. The window fills its fields from the record; a save checks the lengths, calls the
 * library and writes the new values back to the record. The tests therefore compare three places:
 * the widgets, the stub's log and the record.
 */
#include "CoreFixture.h"
#include "StubLibrary.h"
#include "contacts/UserInformation.h"
#include "core/facade/SystemServices.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "toolkit/C_Icon_Label_A.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class PersonalWindow : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        // The base only names the data folder; it has to exist before the settings are written at
        // the end of this method.
        QDir().mkpath(data_folder);
        saved_config = qgetenv("XDG_CONFIG_HOME");
        // Sends the autostart entry to the temporary folder, so the tests do not touch the one of
        // the user who runs them.
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        // The stub is shared by all tests that ask for it, so calls logged by an earlier one are
        // dropped.
        stub.reset();
        UserInformation_Model own;
        // State 1 is what makes the record count as signed in; a default record does not.
        own.set_state(1);
        own.set_account("u@x.cn");
        own.set_nickname(gbk(u8"小红"));
        own.set_mobile("139");
        own.set_department(gbk(u8"北京"));
        own.set_instance_id("@C++3381|MINE0A");
        net.set_my_user_info(own);
        // A remembered answer, so that there is something to forget; 0 stands for none.
        remember_auto_sync(2);
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", saved_config);
        CoreFixture::TearDown();
    }

    static void remember_auto_sync(int choice)
    {
        DK_Stting setting;
        setting.set_auto_sync_choice(choice);
        setting.writesetting();
    }
    // Reads with a fresh object, so it tells what was stored and not what a window still holds in
    // memory.
    static int stored_auto_sync()
    {
        DK_Stting setting;
        setting.readsetting();
        return setting.auto_sync_choice();
    }

    std::unique_ptr<UserInformation> open_window(int page = 1)
    {
        auto window = std::make_unique<UserInformation>(570, 410, nullptr, &net);
        // Set before any button is clicked, so that a save goes to the stub's log.
        window->use_library(&stub.module());
        window->click_come(page);
        return window;
    }

    const StubLibrary& stub = StubLibrary::get("full");
    // Windows keep a pointer to it. They are locals of the tests, so they are gone before this
    // member is.
    ManageNetObj net{ManageNetObj::Services{}};
    QByteArray saved_config;
};

} // namespace

TEST_F(PersonalWindow, TextLengthsAreCheckedInUtf8Bytes)
{
    struct Case {
        QString nickname, mobile, address;
        QString warning;
    };
    const QString long_nick = QStringLiteral("昵称信息过长，请修改");
    const QString long_mobile = QStringLiteral("联系手机信息过长，请修改");
    const QString long_address = QStringLiteral("地址信息过长，请修改");
    // Each limit is met from both sides: nickname and mobile pass at 19 bytes and fail at 20, the
    // address passes at 49 and fails at 50. An empty warning means that the texts were accepted.
    // Counted in characters, seven Chinese ones would pass as a nickname, but at three bytes each
    // they make 21.
    const std::vector<Case> cases = {
        {QStringLiteral("六个汉字昵称"), "", "", ""},                     // 18 bytes
        {QStringLiteral("七个汉字的昵称"), "", "", long_nick},            // 21 bytes
        {QString(19, 'n'), "", "", ""},
        {QString(20, 'n'), "", "", long_nick},
        {"", QString(19, '1'), "", ""},
        {"", QString(20, '1'), "", long_mobile},
        {"", "", QString(49, 'a'), ""},
        {"", "", QString(50, 'a'), long_address},
        {"", "", QString(16, QChar(0x6C49)), ""},           // 48 bytes
        {"", "", QString(17, QChar(0x6C49)), long_address}, // 51 bytes
        // The first failure wins.
        {QString(20, 'n'), QString(20, '1'), QString(50, 'a'), long_nick},
        {"", QString(20, '1'), QString(50, 'a'), long_mobile},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserInformation::check_lengths(c.nickname, c.mobile, c.address), c.warning)
            << c.nickname.toStdString() << "/" << c.mobile.toStdString() << "/" << c.address.toStdString();
    }
    // # becomes * and the half-width comma its full-width form, one for one, also where they stand
    // side by side.
    EXPECT_EQ(UserInformation::address_for_server("A#1,2"), QStringLiteral("A*1，2"));
    EXPECT_EQ(UserInformation::address_for_server("##,,"), QStringLiteral("**，，"));
}

TEST_F(PersonalWindow, SaveSendsTheProfileThroughTheFacadeAndUpdatesTheOwnRecord)
{
    auto window = open_window();
    window->show();
    EXPECT_EQ(window->nickname_edit()->text(), QStringLiteral("小红"));
    EXPECT_EQ(window->email_edit()->text(), "u@x.cn");
    // The e-mail is the account itself and is shown but cannot be edited.
    EXPECT_FALSE(window->email_edit()->isEnabled());

    window->nickname_edit()->setText(QStringLiteral("六个汉字昵称"));
    window->mobile_edit()->setText("13912345678");
    window->address_edit()->setText("A#1,2");
    window->ok_button()->click();

    EXPECT_EQ(prompts, std::vector<std::string>{"保存|个人信息保存成功"});
    // The library gets the account, nickname, mobile and address in this order, as UTF-8 and with
    // the address already converted.
    EXPECT_EQ(stub.wait_for_call("DLL_setinfor_user"), "DLL_setinfor_user|'u@x.cn'|'六个汉字昵称'|'13912345678'|'A*1，2'");
    const UserInformation_Model own = net.my_user_info_copy();
    EXPECT_EQ(own.nickname(), gbk(u8"六个汉字昵称"));
    EXPECT_EQ(own.mobile(), "13912345678");
    // The record keeps the converted address, not the typed one, and holds its texts in the local
    // code page.
    EXPECT_EQ(own.department(), gbk(u8"A*1，2"));
    // The save must change the profile fields inside the existing record; a record built anew
    // would lose the instance id.
    EXPECT_EQ(own.instance_id(), "@C++3381|MINE0A");
    EXPECT_FALSE(window->isVisible());
}

TEST_F(PersonalWindow, WithoutAManagerTheWindowUsesTheProgramsAndAsksItToRefreshAfterSaving)
{
    // Makes net the running program's manager, which a window built without one falls back on.
    RecordingShell shell(&net);
    UserInformation window(570, 410, nullptr);
    window.use_library(&stub.module());
    window.click_come(1);
    window.show();
    EXPECT_EQ(window.nickname_edit()->text(), QStringLiteral("小红"));

    window.mobile_edit()->setText("13700000000");
    window.ok_button()->click();
    EXPECT_FALSE(stub.wait_for_call("DLL_setinfor_user").empty());
    EXPECT_EQ(net.my_user_info_copy().mobile(), "13700000000");
    // One refresh for one save. The earlier test passes its manager in and has no shell to ask.
    EXPECT_EQ(shell.refreshes, std::vector<int>{20});

    // A refused save asks for nothing.
    shell.refreshes.clear();
    UserInformation again(570, 410, nullptr);
    again.use_library(&stub.module());
    // 21 bytes, so the length check stops the save before it gets to the refresh.
    again.nickname_edit()->setText(QStringLiteral("七个汉字的昵称"));
    again.ok_button()->click();
    EXPECT_TRUE(shell.refreshes.empty());
}

TEST_F(PersonalWindow, OverlongTextIsRefusedAndNothingIsSent)
{
    auto window = open_window();
    window->show();
    window->nickname_edit()->setText(QStringLiteral("七个汉字的昵称"));
    window->ok_button()->click();
    EXPECT_EQ(prompts, std::vector<std::string>{"警告|昵称信息过长，请修改"});
    // The window stays open with the typed text in place, so the user can shorten it, while the
    // record keeps the old nickname.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->nickname_edit()->text(), QStringLiteral("七个汉字的昵称"));
    EXPECT_EQ(net.my_user_info_copy().nickname(), gbk(u8"小红"));
    // The length check comes before the library call, so the log is empty.
    EXPECT_TRUE(stub.calls_of("DLL_setinfor_user").empty());
}

TEST_F(PersonalWindow, ForgettingTheAutoSyncAnswerWritesTheSettings)
{
    auto window = open_window();
    QCheckBox* forget = window->forget_sync_box();
    // The box is the opposite of a remembered answer: SetUp stored 2, so it starts unchecked and
    // can be clicked.
    EXPECT_FALSE(forget->isChecked());
    EXPECT_TRUE(forget->isEnabled());
    forget->click();
    // Written by the click itself, without the OK button. The box then disables itself, as nothing
    // is left to forget.
    EXPECT_EQ(stored_auto_sync(), 0);
    EXPECT_TRUE(forget->isChecked());
    EXPECT_FALSE(forget->isEnabled());

    // Nothing remembered: shown checked and disabled from the start.
    auto again = open_window();
    EXPECT_TRUE(again->forget_sync_box()->isChecked());
    EXPECT_FALSE(again->forget_sync_box()->isEnabled());
}

TEST_F(PersonalWindow, AutostartBoxSetsAndRemovesTheEntry)
{
    auto window = open_window();
    EXPECT_FALSE(window->autostart_box()->isChecked());
    window->autostart_box()->click();
    EXPECT_TRUE(autostart_is_enabled());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(autostart_file_path())));
    // A second window starts out checked, so the box reads the entry that is there and not the
    // state of the first window.
    EXPECT_TRUE(open_window()->autostart_box()->isChecked());
    // The second click on the same box undoes the first and removes the entry.
    window->autostart_box()->click();
    EXPECT_FALSE(autostart_is_enabled());
    EXPECT_FALSE(window->autostart_box()->isChecked());
}

TEST_F(PersonalWindow, SignedOutWindowKeepsItsSampleTextsAndAnyPageShowsTheOnePage)
{
    UserInformation_Model nobody;
    // Replaces the signed-in record from SetUp before the window is built, so the window finds
    // nobody to show.
    net.set_my_user_info(nobody);
    auto window = open_window(2);
    EXPECT_FALSE(window->nickname_edit()->text().isEmpty());
    EXPECT_TRUE(window->navigation_items().isEmpty());

    // State 1 alone is enough to bring up the page list; account and nickname may be empty.
    net.set_my_user_info([] {
        UserInformation_Model own;
        own.set_state(1);
        return own;
    }());
    auto signed_in = open_window(2);
    ASSERT_EQ(signed_in->navigation_items().size(), 1);
    // Page 2 is accepted but has no item of its own, so the one item is there and stays
    // unselected.
    EXPECT_FALSE(signed_in->navigation_items().front()->is_selected());
    // Any other number counts as 1, the item's own.
    signed_in->click_come(7);
    EXPECT_TRUE(signed_in->navigation_items().front()->is_selected());
}

TEST_F(PersonalWindow, NewAvatarIsShownAndKeptInBothRecords)
{
    QImage picture(60, 60, QImage::Format_RGB32);
    // One solid colour, so scaling the picture cannot change the pixel checked in the middle.
    picture.fill(Qt::red);
    QDir().mkpath(DK_Stting().avatar_dir);
    // The picture already lies in the avatar folder under the last part of the address given
    // below, so it can be shown from there.
    ASSERT_TRUE(picture.save(DK_Stting().avatar_dir + "new.png"));
    auto window = open_window();
    std::vector<QString> changed;
    QObject::connect(window.get(), &UserInformation::avatar_changed, [&](const QString& text) { changed.push_back(text); });
    window->reload_avatar("http://127.0.0.1/avatars/new.png");
    EXPECT_EQ(window->record().avatar(), "http://127.0.0.1/avatars/new.png");
    // Both copies have to change: the window's own record and the one in the manager.
    EXPECT_EQ(net.my_user_info_copy().avatar(), "http://127.0.0.1/avatars/new.png");
    EXPECT_EQ(window->avatar_label()->pixmap(Qt::ReturnByValue).toImage().pixelColor(30, 30), QColor(Qt::red));
    // The signal comes once and carries the full address, not the file name.
    EXPECT_EQ(changed, std::vector<QString>{"http://127.0.0.1/avatars/new.png"});
}

// Not a check: under Xvfb (VL_SCREENSHOT=<file>) the window is drawn on a real screen and saved for a look.
TEST_F(PersonalWindow, Screenshot)
{
    // The value is the file to write, and its ending picks the picture format. Ordinary runs leave
    // it unset and skip.
    const QByteArray target = qgetenv("VL_SCREENSHOT");
    if (target.isEmpty())
        GTEST_SKIP() << "VL_SCREENSHOT not set";
    // As the main window opens it.
    auto window = open_window();
    window->set_title(QStringLiteral("Varbolinte设置"));
    window->set_title_icon(":/images/sys_SetUserProperty_title.png");
    window->show();
    window->raise();
    // Waits until the window system really shows the window, so the picture is taken after layout
    // and first painting.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(target)));
}
