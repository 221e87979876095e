// The login window signing in through the program's real VL_cont and svcbridge against the call-server and web
// test peers, seeded from the demo seed: keys into its fields and a click on its button, the main window's own
// record and friend list afterwards, the refusals with their texts and failure reports, the stored-hash login,
// and a cancel while the server is still answering.

#include "../mainwindow/SignedInFixture.h"

#include "CallServerPeer.h"
#include "DynamicLibrary.h"
#include "Md5.h"
#include "SeededPeers.h"
#include "core/network/ManageNetObj.h"
#include "core/records/ShareFile.h"
#include "mainwindow/HelpWindows.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/TitleBar.h"
#include "program/Program.h"
#include "qt/DK_Stting.h"
#include "sharing/lbrowse.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <memory>

using testpeers::CallServerPeer;
using testpeers::Scripted;

namespace {

std::string md5_hex(const std::string& text)
{
    Md5 md5;
    md5.digest(text.data(), static_cast<int32_t>(text.size()));
    return md5.to_hex();
}

testpeers::DemoPeers& peers()
{
    return testpeers::demo_peers([](CallServerPeer& server) {
        server.state().add_account({"blocked@example.com", md5_hex("blocked123"), "Blocked", "", "", "default.png",
                                    "1009", "0", 4});
    });
}

const DynamicLibrary& program_library()
{
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return library;
}

class LoginWindowTest : public SignedInWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        peers();
        ASSERT_TRUE(program_library().loaded()) << program_library().error();
        build_on(LoopbackMachine{}, services());
        QObject::connect(window.get(), &MainWidget::signal_message_unrouted, window.get(),
                         [this](const QByteArray& text) { messages.push_back(text); });
        QObject::connect(window.get(), &MainWidget::signal_data_refresh_requested, window.get(),
                         [this] { ++refreshes; });
        open_login(login_services(&program_library()));
    }

    // The web API's pages go to opened instead of a browser.
    LogoFrom::Services login_services(const DynamicLibrary* library)
    {
        LogoFrom::Services s =
            SignedInWindowTest::login_services(library, QString::fromStdString(peers().web.base_url()));
        s.open_url = [this](const QUrl& url) { opened.push_back(url); };
        return s;
    }

    std::size_t failure_reports() const { return peers().web.received("login_fail").size(); }

    std::vector<QByteArray> messages;
    std::vector<QUrl> opened;
    int refreshes = 0;
};

} // namespace

TEST_F(LoginWindowTest, SignsInADemoAccountAndLoadsItsFriends)
{
    EXPECT_TRUE(login->isVisible());
    EXPECT_FALSE(window->isVisible());
    type_in(QStringLiteral("  Alice@Example.COM "), QStringLiteral("alice123"));
    if (const char* shot = std::getenv("LOGIN_SCREENSHOT"))
        login->grab().save(QString::fromLocal8Bit(shot));
    ASSERT_EQ(click_and_wait(), 1);

    // The server saw the lower-cased account and the MD5 hex of the typed password.
    bool sent = false;
    for (const auto& r : peers().server.received(9013))
        if (r.payload.find("alice@example.com") != std::string::npos
            && r.payload.find(md5_hex("alice123")) != std::string::npos)
            sent = true;
    EXPECT_TRUE(sent);

    const UserInformation_Model own = net->my_user_info_copy();
    EXPECT_EQ(own.account(), "alice@example.com");
    EXPECT_EQ(own.nickname(), "Alice");
    EXPECT_EQ(own.mobile(), "13800000001");
    EXPECT_EQ(own.department(), "Design");
    EXPECT_EQ(own.web_uid(), "1001");
    EXPECT_EQ(own.state(), 1);
    EXPECT_EQ(own.instance_id().rfind("@C++3381|0123456789ABCDEF", 0), 0u) << own.instance_id();
    EXPECT_TRUE(net->is_signed_in());

    std::list<UserInformation_Model> friends;
    net->copy_friend_list(friends);
    std::vector<std::string> accounts;
    for (const UserInformation_Model& f : friends)
        accounts.push_back(f.account() + "/" + std::to_string(f.state()));
    // The seed lists machines of bob and carol: their clients come first, in the reverse of the reply's order.
    const std::vector<std::string> expected = {"alice@example.com/1", "carol@example.com/1", "bob@example.com/1",
                                               "dave@example.com/0"};
    EXPECT_EQ(accounts, expected);
    EXPECT_EQ(friends.back().nickname(), to_gbk(QStringLiteral("未确认好友")));

    // The seeded offline message reaches the dispatcher; the window has given way to the main window.
    ASSERT_TRUE(wait_until([&] { return !messages.empty() && refreshes == 1; }));
    EXPECT_EQ(messages[0], QByteArray::fromStdString(to_gbk(QStringLiteral("msg#MSGOTHER,欢迎使用#"))));
    EXPECT_FALSE(login->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(login->message_label()->text().isEmpty());

    // Remember off: the account is kept, the password is not, and no automatic login follows.
    DK_Stting reread = *net->get_setting();
    reread.readsetting();
    EXPECT_EQ(reread.last_account(), QStringLiteral("alice@example.com"));
    EXPECT_TRUE(reread.last_password().isEmpty());
    EXPECT_FALSE(reread.auto_login());
    EXPECT_EQ(failure_reports(), 0u);
}

// A new user sees the help guide at the first sign-in and not at the next; the settings file keeps that it came.
// Right after each sign-in the home view's share place counts the account's own shares, with no click.
TEST_F(LoginWindowTest, TheFirstSignInShowsTheGuideOnceAndTheHomeViewFollowsTheAccount)
{
    ASSERT_TRUE(net->get_setting()->show_main_help()) << "fresh settings show the guide";
    lbrowse* browser = window->getMainMiddle()->get_mian_left()->get_lbrowse();
    for (const char* owner : {"alice@example.com", "alice@example.com", "bob@example.com"}) {
        ShareFile share;
        share.set_owner_email(owner);
        browser->get_share_list().push_back(share);
    }
    browser->m_refresh();
    ASSERT_EQ(browser->home_share_count(), 0) << "nobody signed in owns a share";

    type_in(QStringLiteral("alice@example.com"), QStringLiteral("alice123"));
    ASSERT_EQ(click_and_wait(), 1);
    EXPECT_EQ(browser->home_share_count(), 2) << "the home view kept the signed-out count";
    DK_Help_From* guide = window->get_help_window();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible()) << "no guide at the first sign-in";
    DK_Stting reread = *net->get_setting();
    reread.readsetting();
    EXPECT_FALSE(reread.show_main_help()) << "the settings file still asks for the guide";

    int settled = 0;
    QObject::connect(&window->program(), &Program::sign_out_settled, window.get(), [&] { ++settled; });
    ASSERT_TRUE(window->get_title_bar()->sign_out(0));
    ASSERT_TRUE(wait_until([&] { return settled == 1; }));
    EXPECT_FALSE(guide->isVisible());
    EXPECT_EQ(browser->home_share_count(), 0);

    type_in(QStringLiteral("alice@example.com"), QStringLiteral("alice123"));
    ASSERT_EQ(click_and_wait(), 1);
    EXPECT_EQ(browser->home_share_count(), 2);
    EXPECT_FALSE(guide->isVisible()) << "the guide came again at the second sign-in";
}

TEST_F(LoginWindowTest, RefusalsShowTheirTextsAndReportTheUnexpected)
{
    const char* red = "<font color='#ff0000' style=' font-weight:600; font-size:12px; '>";
    struct Case {
        const char* account;
        const char* password;
        std::function<void()> script;
        const DynamicLibrary* library;
        QString text;
        int code;
        bool reported;
    };
    static const DynamicLibrary none = DynamicLibrary::load("/nonexistent-folder", "VL_cont.dll");
    const Case cases[] = {
        {"nobody@example.com", "x", {}, &program_library(), QStringLiteral("用户名不存在"), 1, false},
        {"alice@example.com", "wrong", {}, &program_library(), QStringLiteral("密码错误"), 2, false},
        {"blocked@example.com", "blocked123", {}, &program_library(), QStringLiteral("帐号被封禁"), 4, false},
        // Bob's account is held by his listed machine, not this one.
        {"bob@example.com", "bob123", {}, &program_library(), QStringLiteral("帐号已被登录"), 11, true},
        {"carol@example.com", "carol123", [] { peers().server.script(50, Scripted::reply("-5#")); },
         &program_library(), QStringLiteral("登录失败(12)"), 12, true},
        {"carol@example.com", "carol123", {}, &none, QStringLiteral("登录失败(-1)"), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account + std::string(" ") + c.text.toStdString());
        login->set_services(login_services(c.library));
        if (c.script)
            c.script();
        const std::size_t reports = failure_reports();
        type_in(QString::fromUtf8(c.account), QString::fromUtf8(c.password));
        ASSERT_EQ(click_and_wait(), 2);
        EXPECT_EQ(login->message_label()->text(), QString::fromUtf8(red) + c.text + QStringLiteral("</font>"));
        EXPECT_EQ(login->login_record().login_result(), c.code);
        EXPECT_FALSE(login->help_link()->isHidden());
        EXPECT_TRUE(login->isVisible());
        if (c.reported) {
            ASSERT_TRUE(peers().web.wait_for_requests(reports + 1, "login_fail"));
            const auto form = peers().web.received("login_fail").back().form();
            EXPECT_EQ(form.at("ver"), "338100");
            EXPECT_EQ(form.at("email"), c.account);
            EXPECT_EQ(form.at("mac"), net->mac_text());
            EXPECT_EQ(form.at("code"), std::to_string(c.code));
        }
        EXPECT_EQ(failure_reports(), reports + (c.reported ? 1 : 0));
        EXPECT_FALSE(net->is_signed_in());
    }
    EXPECT_EQ(refreshes, 0);

    // A "-3#" from the first login step is taken as a sign-in.
    login->set_services(login_services(&program_library()));
    peers().server.script(50, Scripted::reply("-3#"));
    const std::size_t reports = failure_reports();
    type_in(QStringLiteral("alice@example.com"), QStringLiteral("alice123"));
    EXPECT_EQ(click_and_wait(), 1) << login->login_record().login_result();
    EXPECT_EQ(failure_reports(), reports);
}

TEST_F(LoginWindowTest, TheLoginWindowLeavesTheLibraryTheProgramSignsInThrough)
{
    ASSERT_EQ(program->sign_in().services().library, &program_library());
    const QString web_base = program->sign_in().services().web_base;
    // The window's own services, as a newly opened login window takes them: the sign-in keeps its library, which
    // the sign-out uses too, and its web address.
    LogoFrom::Services plain;
    plain.web_base = QStringLiteral("http://127.0.0.1:1/");
    plain.open_url = [](const QUrl&) {};
    login->set_services(plain);
    window->open_login();
    EXPECT_EQ(program->sign_in().services().library, &program_library());
    EXPECT_EQ(program->sign_in().services().web_base, web_base);
}

TEST_F(LoginWindowTest, TheShapedWindowHasNoFrameOfTheDesktop)
{
    // It draws its own title bar; a window manager's frame would stand over it as a second one.
    EXPECT_TRUE(login->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(LoginWindowTest, EmptyFieldsStartNothing)
{
    type_in(QStringLiteral("   "), QStringLiteral("pw"));
    QTest::mouseClick(login->login_button(), Qt::LeftButton);
    EXPECT_TRUE(login->message_label()->text().contains(QStringLiteral("请输入用户名")));
    type_in(QStringLiteral("alice@example.com"), QString());
    QTest::keyClick(login->password_field(), Qt::Key_Return);
    EXPECT_TRUE(login->message_label()->text().contains(QStringLiteral("请输入密码")));
    EXPECT_FALSE(net->is_logging_in());
    EXPECT_TRUE(results.empty());
    // A new user name empties the password field.
    login->password_field()->setText(QStringLiteral("secret"));
    QTest::keyClicks(login->user_field(), QStringLiteral("x"));
    EXPECT_TRUE(login->password_field()->text().isEmpty());

    // The register and password links open the web API's pages.
    login->m_Register();
    login->m_Back_password();
    login->m_Modify_password();
    login->m_Not_Login_Help();
    const QString base = QString::fromStdString(peers().web.base_url());
    const std::vector<QUrl> pages = {QUrl(base + "User/register"), QUrl(base + "User/findPwd"),
                                     QUrl(base + "User/changePWD"), QUrl(base + "Blog/help")};
    EXPECT_EQ(opened, pages);
}

TEST_F(LoginWindowTest, StoredHashIsSentUnchangedAndKeptWhenRemembered)
{
    const std::string hash = md5_hex("alice123");
    login->set_login_fields(QStringLiteral("alice@example.com"), QString::fromStdString(hash), true);
    // The field never holds the digest (its 32 dots); a mask of fixed length stands for it.
    EXPECT_EQ(login->password_field()->text().size(), 8);
    EXPECT_FALSE(login->password_field()->text().contains(QString::fromStdString(hash)));
    login->m_Login(1);
    ASSERT_TRUE(wait_until([&] { return !results.empty() && !net->is_logging_in(); }));
    ASSERT_TRUE(wait_until([&] { return !program->sign_in().busy(); }));
    ASSERT_EQ(results.back(), 1);
    EXPECT_TRUE(login->stored_hash());
    EXPECT_EQ(login->login_record().password_text(), hash);
    DK_Stting reread = *net->get_setting();
    reread.readsetting();
    EXPECT_EQ(reread.last_password().toStdString(), hash);
    EXPECT_TRUE(reread.auto_login());
    // As the window shows again after a sign-out: the mask, not the digest.
    EXPECT_EQ(login->password_field()->text().size(), 8);
    // Typing a password clears the stored-hash flag and the mask, so the next attempt hashes what was typed.
    QTest::keyClicks(login->password_field(), QStringLiteral("x"));
    EXPECT_FALSE(login->stored_hash());
    EXPECT_TRUE(login->remembered_digest().isEmpty());
    EXPECT_EQ(login->password_field()->text(), QStringLiteral("x"));
}

TEST_F(LoginWindowTest, CancelDuringTheCallSignsOutAndKeepsTheSettings)
{
    const QString settings_path = net->get_setting()->settings_path();
    QFile before_file(settings_path);
    ASSERT_TRUE(before_file.open(QIODevice::ReadOnly));
    const QByteArray before = before_file.readAll();
    before_file.close();

    // The first login step answers late, so the cancel lands while the call runs.
    peers().server.script(50, Scripted::delay(4000));
    type_in(QStringLiteral("alice@example.com"), QStringLiteral("alice123"));
    QTest::mouseClick(login->login_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return login->cancel_button()->isVisible() && login->logging_panel()->isVisible(); }));
    if (const char* shot = std::getenv("LOGIN_SCREENSHOT_BUSY"))
        login->grab().save(QString::fromLocal8Bit(shot));
    QTest::mouseClick(login->cancel_button(), Qt::LeftButton);
    EXPECT_TRUE(login->status_label()->text().contains(QStringLiteral("正在取消登录")));
    ASSERT_TRUE(wait_until([&] { return !results.empty() && !net->is_logging_in(); }));
    ASSERT_TRUE(wait_until([&] { return !program->sign_in().busy(); }));
    EXPECT_EQ(results, std::vector<int>{3});
    EXPECT_TRUE(login->message_label()->text().isEmpty());
    EXPECT_TRUE(login->help_link()->isHidden());
    EXPECT_FALSE(net->is_signed_in());
    EXPECT_NE(net->my_user_info_copy().state(), 1);

    // The machine the login signed in was signed out again at the rendezvous.
    const bool logged_out = wait_until([] {
        for (const std::string& d : peers().server.hole_datagrams())
            if (d.rfind("LOGOUT#@C++3381|0123456789ABCDEF", 0) == 0)
                return true;
        return false;
    });
    EXPECT_TRUE(logged_out);
    QFile after_file(settings_path);
    ASSERT_TRUE(after_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(after_file.readAll(), before);
    EXPECT_EQ(refreshes, 0);

    // Signed out, the same machine signs in again.
    type_in(QStringLiteral("alice@example.com"), QStringLiteral("alice123"));
    EXPECT_EQ(click_and_wait(), 1);
}
