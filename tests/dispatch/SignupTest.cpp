// The sign-up windows of a first start: the address rule, the name and password rules, what reaches the web
// test peer, and the account and password digest that end up in setting.dk.
#include "../mainwindow/MainWindowFixture.h"

#include "WebPeer.h"
#include "core/Prompts.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/RegisterWindows.h"
#include "mainwindow/TitleBar.h"
#include "toolkit/My_button.h"

#include <QLineEdit>
#include <QTest>

namespace {

// Tests the sign-up in two layers. The plain cases call the address, name and password rules, the
// encoders and a single input line directly. The window cases need SetUp to start the web peer
// first, because build_with_peer() reads its address to build the main window. They then press the
// windows' buttons and read the outcome from the peer's recorded requests and from the fixture's
// prompts, checked, quits and logins, which the injected callbacks fill. Requests finish later
// than the click, so those cases use wait_until before they look at results.
TEST(Signup, AddressRule)
{
    struct Row {
        const char* typed;
        bool ok;
    };
    // Blanks around an address are tolerated, but one inside it is refused. Non-ASCII text passes
    // on both sides of the "@", while a domain without a dot does not.
    for (const Row& r : std::vector<Row>{{"User@Example.COM ", true},
                                         {"  a.b-c@x-y.com.cn", true},
                                         {"a+b@x.cn", true},
                                         {"张三@例子.中国", true},
                                         {"a@localhost", false},
                                         {"a@@x.cn", false},
                                         {"@x.cn", false},
                                         {"a b@x.cn", false},
                                         {"", false}})
        EXPECT_EQ(DK_Register_EML_From::is_valid_address(QString::fromUtf8(r.typed)), r.ok) << r.typed;
    // Trimmed and lower-cased: this form goes to the account check and the report, while the typed
    // letter case is kept for the account itself.
    EXPECT_EQ(DK_Register_EML_From::normalised(QStringLiteral(" New.User@X.cn ")), QStringLiteral("new.user@x.cn"));
}

TEST(Signup, NameAndPasswordRules)
{
    struct Row {
        QString name, password, refusal;
    };
    // A null string stands for "accepted"; QString's == treats null and empty as equal, so either
    // return value passes.
    const QString ok;
    // The limits fit a length counted in UTF-8 bytes, with 4 to 19 accepted: "张" is 3 and refused,
    // "张三" is 6 and passes, seven Chinese characters are 21 and too long. The last row has both
    // entries empty and gets the name's text, so the name is checked before the password.
    const std::vector<Row> rows = {
        {"", "secret1", "姓名不能为空！"},
        {"abc", "secret1", "姓名不能少于4个字母或2个中文！"},
        {"张", "secret1", "姓名不能少于4个字母或2个中文！"},
        {"张三", "secret1", ok},
        {"abcd", "secret1", ok},
        {"张三李四王五赵", "secret1", "姓名长度不得超过20个字符！"},
        {QString(19, 'a'), "secret1", ok},
        {QString(20, 'a'), "secret1", "姓名长度不得超过20个字符！"},
        {"abcd", "", "密码不得为空！"},
        {"abcd", "12345", "密码长度不得小于6位！"},
        {"abcd", "123456", ok},
        {"abcd", QString(30, 'p'), ok},
        {"abcd", QString(31, 'p'), "密码长度不得大于30位！"},
        {"", "", "姓名不能为空！"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DK_Register_From::check_entries(r.name, r.password), r.refusal) << r.name.toStdString() << "/"
                                                                                 << r.password.toStdString();
}

TEST(Signup, WireFormsArePercentEncoded)
{
    // The base already ends in a slash and the result must not double it. An unescaped "+" would
    // be read as a blank by a form decoder, hence %2B.
    const QUrl report = DK_Register_EML_From::signup_address(QStringLiteral("http://127.0.0.1:18080/"), 338100,
                                                            QStringLiteral("a+b@x.cn"), "@C++3381|0123ABCD");
    EXPECT_EQ(report.toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:18080/signup/?ver=338100&email=a%2Bb%40x.cn&mac=%40C%2B%2B3381%7C0123ABCD"));
    // A raw "&" or "=" in the password would split it into further form fields. Each Chinese
    // character becomes three escapes, one per UTF-8 byte.
    EXPECT_EQ(DK_Register_From::signup_body(QStringLiteral("a@x.cn"), QStringLiteral("张三"), QStringLiteral("p&w=1")),
              QByteArray("email=a%40x.cn&nick=%E5%BC%A0%E4%B8%89&password=p%26w%3D1"));
    // Comparing with a literal pins both the algorithm and the lower-case hex form, which a digest
    // recomputed here would not.
    EXPECT_EQ(DK_Register_From::password_md5(QStringLiteral("secret1")),
              QStringLiteral("e52d98c459819a11775936d8dfbb7929"));
}

TEST(Signup, InputLinesShowTheirLabelUntilTyped)
{
    Eml_textLine_Register name;
    name.set_kind(Eml_textLine_Register::Name);
    name.show_placeholder();
    // The label is real text in the line edit, so entered_text() has to tell it apart from input.
    EXPECT_EQ(name.line()->text(), QStringLiteral("真实姓名："));
    EXPECT_EQ(name.entered_text(), QString()) << "the label alone counts as empty";
    // The focus slots are called directly, so the case needs no visible window and no real
    // keyboard focus.
    name.slot_focusIn(nullptr);
    EXPECT_EQ(name.line()->text(), QString());
    name.slot_focusOut(nullptr);
    EXPECT_EQ(name.line()->text(), QStringLiteral("真实姓名："));

    Eml_textLine_Register password;
    password.set_kind(Eml_textLine_Register::Password);
    password.show_placeholder();
    // The label must stay readable, so masking starts only when the line gets the focus.
    EXPECT_EQ(password.line()->echoMode(), QLineEdit::Normal);
    password.slot_focusIn(nullptr);
    EXPECT_EQ(password.line()->echoMode(), QLineEdit::Password);
    password.set_text(QStringLiteral("secret1"));
    password.slot_focusOut(nullptr);
    EXPECT_EQ(password.entered_text(), QStringLiteral("secret1"));

    Eml_textLine_Register email;
    email.set_kind(Eml_textLine_Register::Email);
    email.show_placeholder();
    // The address was already entered in the email window, so this line only displays it.
    EXPECT_TRUE(email.line()->isReadOnly());
}

class SignupWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(web.start());
        // The responder records each prompt as "title|text" and answers yes, so no dialog blocks
        // the case.
        set_prompt_responder([this](const Prompt& p) {
            prompts.push_back(p.title + "|" + p.text);
            return true;
        });
    }
    void TearDown() override
    {
        // The responder captures this fixture, so it must be gone before the fixture is destroyed.
        set_prompt_responder({});
        MainWindowTest::TearDown();
    }

    MainWidget& build_with_peer()
    {
        Services s = services();
        const QString base = QString::fromStdString(web.base_url());
        // Replaces the network manager factory. The address is captured by value because the
        // factory runs after this scope has set it up.
        s.make_network_manager = [base] {
            ManageNetObj::Services net;
            net.interfaces = [] {
                NetworkInterfaceInfo info;
                info.name = "eth0";
                info.up = true;
                info.ipv4 = {{"192.168.1.5", "255.255.255.0", "192.168.1.255"}};
                info.hardware = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
                return std::vector<NetworkInterfaceInfo>{info};
            };
            // Waits inside the network manager return at once, and the fixed key and computer name
            // below keep the result independent of the host.
            net.sleep = [](int) {};
            net.web_base = base;
            net.web_limits.timeout_ms = 3000;
            net.machine_key = "0123456789ABCDEF";
            net.computer_name = "desk-7";
            return std::make_unique<ManageNetObj>(net);
        };
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // method returns a reference.
        EXPECT_TRUE(open(s));
        // Counts the sign-in instead of performing it.
        window->get_title_bar()->set_login_starter([this](LogoFrom&) { ++logins; });
        return *window;
    }

    RegisterServices services_for(bool has_account)
    {
        RegisterServices s;
        // Records the address before answering. has_account is captured by value, since the
        // callback outlives this call.
        s.account_exists = [this, has_account](const std::string& address) {
            checked.push_back(address);
            return has_account;
        };
        // The report is a real HTTP request to the peer; only the account check is answered
        // locally.
        s.get = [](const QUrl& url) { WebCall::get(url, WebCall::Limits{3000, 1 << 20}); };
        // Counted, because a real quit would end the test program.
        s.quit = [this] { ++quits; };
        s.post_timeout_ms = 3000;
        return s;
    }

    testpeers::WebPeer web;
    std::vector<QString> prompts;
    std::vector<std::string> checked;
    int quits = 0;
    int logins = 0;
};

TEST_F(SignupWindowTest, FirstStartShowsTheEmailWindow)
{
    // Here the main window opened the sign-up window by itself; the later cases create their own
    // to inject services.
    MainWidget& w = build_with_peer();
    ASSERT_NE(w.signup_window(), nullptr);
    EXPECT_TRUE(w.signup_window()->isVisible());
    EXPECT_EQ(w.signup_window()->size(), QSize(466, 224));
    EXPECT_EQ(w.signup_window()->windowTitle(), QStringLiteral("使用Varbolinte"));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.existing_login_window(), nullptr);
}

TEST_F(SignupWindowTest, NewAddressSignsUpAndStoresTheDigest)
{
    MainWidget& w = build_with_peer();
    DK_Register_EML_From entry(&w, services_for(false));
    entry.show();
    entry.email_line()->setText(QStringLiteral("bad@address"));
    // A malformed address stops at the prompt, before the account check is asked.
    entry.send_click();
    EXPECT_EQ(prompts, (std::vector<QString>{QStringLiteral("提示|邮箱格式有误,请输入正确的邮箱。")}));
    EXPECT_TRUE(checked.empty());

    entry.email_line()->setText(QStringLiteral("New+User@X.cn "));
    entry.send_click();
    // With the button hidden and the line locked, a second send cannot start while the first one
    // runs.
    EXPECT_TRUE(entry.send_button()->isHidden());
    EXPECT_TRUE(entry.email_line()->isReadOnly());
    // The form appears after the account check and the report have ended, so the peer's requests
    // can be read right away.
    ASSERT_TRUE(wait_until([&] { return entry.signup_form() != nullptr; }));
    EXPECT_EQ(checked, (std::vector<std::string>{"new+user@x.cn"}));
    EXPECT_FALSE(entry.isVisible());

    const std::vector<testpeers::WebRequest> reports = web.received("signup");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "GET");
    EXPECT_EQ(reports[0].form().at("email"), "new+user@x.cn") << "percent-encoded, so \"+\" arrives as typed";
    EXPECT_EQ(reports[0].form().at("ver"), "338100");
    // The "mac" field carries the client's instance id, not the adapter's hardware address.
    EXPECT_EQ(reports[0].form().at("mac"), w.get_manage_net_obj()->local_instance_id());

    DK_Register_From* form = entry.signup_form();
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(850, 600));
    EXPECT_EQ(form->email_line()->entered_text(), QStringLiteral("New+User@X.cn")) << "letter case as typed";

    // Rules first: nothing is sent for a short password.
    form->name_line()->set_text(QStringLiteral("张三"));
    form->password_line()->set_text(QStringLiteral("12345"));
    form->send_click();
    EXPECT_EQ(prompts.back(), QStringLiteral("警告|密码长度不得小于6位！"));
    EXPECT_TRUE(web.received("User/cadd").empty());

    form->password_line()->set_text(QStringLiteral("s3cret&go"));
    form->send_click();
    // The busy state is set within the click itself, so the close attempt on the next line is
    // certain to meet it.
    EXPECT_TRUE(form->busy());
    form->slot_click();
    EXPECT_EQ(quits, 0) << "closing is refused while the request runs";
    ASSERT_TRUE(wait_until([&] { return !form->isVisible(); }));
    const std::vector<testpeers::WebRequest> created = web.received("User/cadd");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].method, "POST");
    EXPECT_EQ(created[0].form().at("email"), "New+User@X.cn");
    EXPECT_EQ(created[0].form().at("nick"), "张三");
    // form() yields decoded values: the "&" survived the trip as part of the password.
    EXPECT_EQ(created[0].form().at("password"), "s3cret&go");

    // setting.dk holds the account and the lower-case MD5, never the password.
    const QString digest = DK_Register_From::password_md5(QStringLiteral("s3cret&go"));
    EXPECT_EQ(digest, digest.toLower());
    EXPECT_EQ(digest.size(), 32);
    // A fresh object reads the settings back, so the check does not rest on values the window
    // still holds in memory.
    DK_Stting stored;
    stored.readsetting();
    EXPECT_EQ(stored.last_account(), QStringLiteral("New+User@X.cn"));
    EXPECT_EQ(stored.last_password(), digest);
    EXPECT_EQ(logins, 1) << "the sign-in starts with the new account";
    ASSERT_NE(w.existing_login_window(), nullptr);
    EXPECT_EQ(quits, 0);
}

TEST_F(SignupWindowTest, KnownAddressGoesToTheLoginWindow)
{
    MainWidget& w = build_with_peer();
    DK_Register_EML_From entry(&w, services_for(true));
    entry.show();
    entry.email_line()->setText(QStringLiteral("Bob@Example.com"));
    entry.send_click();
    // With a known account the flow skips both the report and the form and goes on to the login
    // window.
    ASSERT_TRUE(wait_until([&] { return w.existing_login_window() != nullptr; }));
    EXPECT_EQ(entry.signup_form(), nullptr);
    EXPECT_TRUE(web.received("signup").empty()) << "only new addresses are reported";
    EXPECT_EQ(w.get_manage_net_obj()->get_setting()->last_account(), QStringLiteral("Bob@Example.com"));
    EXPECT_TRUE(w.existing_login_window()->isVisible());
    EXPECT_FALSE(entry.isVisible());
    // The account is there: what the user types next is the password, never shown in clear.
    LogoFrom* login = w.existing_login_window();
    EXPECT_EQ(login->user_field()->text(), QStringLiteral("Bob@Example.com"));
    EXPECT_EQ(login->focusWidget(), login->password_field());
}

TEST_F(SignupWindowTest, TheLoginWindowWithoutAnAccountOpensOnTheAccount)
{
    MainWidget& w = build_with_peer();
    // login_window() creates the window when there is none yet, whereas existing_login_window()
    // returns null in that case.
    LogoFrom* login = w.login_window();
    ASSERT_TRUE(login->user_field()->text().isEmpty());
    login->show();
    // The focus is chosen at each show from the account field: empty leads to the account, filled
    // to the password.
    EXPECT_EQ(login->focusWidget(), login->user_field());
    login->hide();

    // Filled while hidden (a sign-out of a remembered account), it opens on the password next time.
    login->user_field()->setText(QStringLiteral("bob@example.com"));
    login->show();
    EXPECT_EQ(login->focusWidget(), login->password_field());
}

TEST_F(SignupWindowTest, ClosingTheEmailWindowQuits)
{
    MainWidget& w = build_with_peer();
    DK_Register_EML_From entry(&w, services_for(false));
    entry.show();
    // Nothing is being sent, so the close goes through; the form in the new-address case refuses
    // it while busy.
    entry.slot_click();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(entry.isVisible());
}

TEST_F(SignupWindowTest, SilentServerEndsTheReportWait)
{
    MainWidget& w = build_with_peer();
    // Scripted before the click, so the report is sure to meet a peer that accepts it and never
    // answers.
    web.script("signup", testpeers::WebScript::silent());
    // The program's report GET, bounded by the web time limit (3 s here).
    RegisterServices s = RegisterServices::program(&w);
    // Only the account check and the quit are replaced; the report keeps the program's own path,
    // whose limit build_with_peer() set to 3000 ms.
    s.account_exists = [](const std::string&) { return false; };
    s.quit = [this] { ++quits; };
    DK_Register_EML_From entry(&w, s);
    entry.show();
    entry.email_line()->setText(QStringLiteral("late@x.cn"));
    entry.send_click();
    // A report without an answer does not hold up the sign-up: the form still opens once the limit
    // has passed.
    ASSERT_TRUE(wait_until([&] { return entry.signup_form() != nullptr; }));
    EXPECT_FALSE(entry.busy());
}

} // namespace
