// The add-friend page: which lines become requests, the messages the user sees, and that the requests go out
// on a worker while the page keeps its texts.

#include "PageTestSupport.h"

#include "../support/RecordingShell.h"

#include "contacts/FriendRequests.h"
#include "sharing/pages/Middle_Left_Addfriend.h"
#include "toolkit/C_DKTextEdit.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// State 1 with a non-empty account counts as signed in for the own record. The default friend kind
// 2 is the one the plan treats as a confirmed friend.
UserInformation_Model user(const std::string& account, int state, int kind = 2)
{
    UserInformation_Model u;
    u.set_account(account);
    u.set_state(state);
    u.set_friend_kind(kind);
    return u;
}

// Bob is the confirmed friend and gets no request. Carol and dave, with kinds 0 and 1, may still
// be asked.
std::list<UserInformation_Model> friends()
{
    return {user("bob@example.com", 1, 2), user("carol@example.com", 0, 0), user("dave@example.com", 0, 1)};
}

// Repeats one character that takes three bytes in UTF-8, so the byte length is three times the
// count.
QString chinese(int characters)
{
    return QString(characters, QChar(0x4E2D));
}

} // namespace

TEST(FriendRequestPlan, LinesBecomeRequestsInLineOrder)
{
    struct Case {
        const char* name;
        QStringList lines;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"empty lines", {"", "", ""}, {}},
        {"own address, any case", {"Alice@Example.com", "alice@example.com", ""}, {}},
        {"invalid forms", {"not-an-address", "a@b", "x@@y.com"}, {}},
        {"confirmed friend dropped", {"bob@example.com", "", ""}, {}},
        {"unconfirmed and unregistered sent", {"carol@example.com", "dave@example.com", ""},
         {"carol@example.com", "dave@example.com"}},
        {"case and blanks normalised", {"  ERIN@Example.COM\t", "", ""}, {"erin@example.com"}},
        {"inner blanks make no address", {"erin @example.com", "", ""}, {}},
        {"same address twice gives two requests", {"erin@example.com", "erin@example.com", ""},
         {"erin@example.com", "erin@example.com"}},
        {"address with plus, dots and dashes", {"e.r-in+x@mail.example-host.com", "", ""},
         {"e.r-in+x@mail.example-host.com"}},
        {"non-ASCII letters are no account", {QStringLiteral("用户@example.com"), "", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FriendRequestPlan plan =
            plan_friend_requests(user("alice@example.com", 1), QStringLiteral("hi"), c.lines, friends());
        // The outcome is Send even when no address is left. A caller has to look at the address
        // list as well to know whether anything goes out.
        EXPECT_EQ(plan.outcome, FriendRequestPlan::Send);
        EXPECT_EQ(plan.addresses, c.sent);
        EXPECT_EQ(plan.own_account, "alice@example.com");
    }
}

TEST(FriendRequestPlan, NeedsASignedInAccountAndLimitsTheMessage)
{
    // The two checks fail one condition each: first the state is 0 with an account present, then
    // the account is empty with state 1.
    EXPECT_EQ(plan_friend_requests(user("alice@example.com", 0), "", {"erin@example.com"}, {}).outcome,
              FriendRequestPlan::NotSignedIn);
    EXPECT_EQ(plan_friend_requests(user("", 1), "", {"erin@example.com"}, {}).outcome, FriendRequestPlan::NotSignedIn);

    // 66 Chinese characters are 198 bytes of UTF-8, 70 are 210.
    const FriendRequestPlan fits = plan_friend_requests(user("alice@example.com", 1), chinese(66), {}, {});
    // The two lengths bracket the limit: 198 bytes pass and 210 bytes set the flag.
    EXPECT_FALSE(fits.message_too_long);
    const FriendRequestPlan long_one = plan_friend_requests(user("alice@example.com", 1), chinese(70), {}, {});
    EXPECT_TRUE(long_one.message_too_long);
    // The plan holds the message in GBK, so it is converted back before the comparison.
    EXPECT_EQ(from_gbk(long_one.message), chinese(70)) << "a long message is still sent whole";
    // The message is lowercased like the addresses, which is why the page tests below expect "hi"
    // after typing "Hi".
    EXPECT_EQ(plan_friend_requests(user("alice@example.com", 1), QStringLiteral("Hello THERE"), {}, {}).message,
              "hello there");
}

// Builds the page with each service it uses replaced by a lambda over the fixture's fields, so a
// test sets up an answer in a field and reads the effects from others.
class AddFriendPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Middle_Left_Addfriend::Services s;
        // Reads the field at the time of the call, so a test can sign the user out after the page
        // has been built.
        s.own_record = [this] { return own; };
        s.friend_list = [] { return friends(); };
        // Called on a worker, hence the lock around the list that the test thread also reads. The
        // returned value is the result field, where 0 stands for success and -1 for failure.
        s.send = [this](const std::string& from, const std::string& to, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(from + ">" + to + ":" + message);
            // Once true it stays true, so a single call on the GUI thread among several is enough
            // to be noticed.
            on_gui_thread = on_gui_thread || std::this_thread::get_id() == gui_thread;
            return result;
        };
        s.count_request = [this] { ++counted; };
        s.tell = [this](const QString& text) { told.push_back(text); };
        s.refresh_friends = [this] { ++refreshed; };
        s.switch_page = [this](int page) { pages.push_back(page); };
        page = std::make_unique<Middle_Left_Addfriend>(nullptr, s);
    }

    void type(int line, const QString& text) { page->line(line)->edit()->setText(text); }

    // The worker count reaching zero is not enough: the outcome may still be queued for the page,
    // so its posted events are delivered before the test looks at told or refreshed. A failed
    // assertion here leaves this helper, not the calling test.
    void send_and_wait()
    {
        page->slot_sendaddfriend();
        ASSERT_TRUE(wait_until([&] { return page->sends_running() == 0; }));
        QCoreApplication::sendPostedEvents(page.get());
    }

    std::vector<std::string> sent_copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    UserInformation_Model own = user("alice@example.com", 1);
    std::mutex mutex;
    std::vector<std::string> sent;
    bool on_gui_thread = false;
    // Taken while the fixture is constructed, on the thread that runs the test and owns the page.
    const std::thread::id gui_thread = std::this_thread::get_id();
    int result = 0;
    int counted = 0;
    int refreshed = 0;
    std::vector<QString> told;
    std::vector<int> pages;
    // Declared last so that it is destroyed first, while the mutex and the lists its services
    // write to still exist.
    std::unique_ptr<Middle_Left_Addfriend> page;
};

TEST_F(AddFriendPageTest, SendsOnAWorkerThenTellsAndRefreshesTheFriends)
{
    type(1, QStringLiteral("Erin@Example.com "));
    type(3, QStringLiteral("carol@example.com"));
    page->message_box()->setPlainText(QStringLiteral("Hi"));
    send_and_wait();
    EXPECT_EQ(sent_copy(), (std::vector<std::string>{"alice@example.com>erin@example.com:hi",
                                                     "alice@example.com>carol@example.com:hi"}));
    EXPECT_FALSE(on_gui_thread) << "the call server is asked off the GUI thread";
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("已向好友发出邀请信息")});
    EXPECT_EQ(counted, 1) << "one count per click";
    EXPECT_EQ(refreshed, 1);
    // After a send the lines go back to their placeholders, 好友1 to 好友3.
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(page->line(n)->edit()->text(), QStringLiteral("好友") + QString::number(n));
    EXPECT_EQ(page->message_box()->text(), QStringLiteral("Hi")) << "the message stays";
}

TEST_F(AddFriendPageTest, WhatTheUserIsToldForEachOutcome)
{
    // Nothing entered: asked for an address; a wrong address or a friend's: told so. Counted all the same.
    const struct {
        const char* entered;
        const char* answer;
    } empties[] = {
        {"", "请输入好友的邮箱帐号"},
        {"   ", "请输入好友的邮箱帐号"},
        {"not-an-address", "帐号有误或该帐号已是您的好友"},
        {"alice@example.com", "帐号有误或该帐号已是您的好友"},
    };
    int clicks = 0;
    // Blanks count as nothing entered, while the user's own address gets the same answer as a
    // malformed one. The told list is cleared each round because it accumulates.
    for (const auto& c : empties) {
        SCOPED_TRACE(c.entered);
        told.clear();
        type(2, QString::fromUtf8(c.entered));
        send_and_wait();
        EXPECT_EQ(told, std::vector<QString>{QString::fromUtf8(c.answer)});
        EXPECT_EQ(counted, ++clicks);
        EXPECT_TRUE(sent_copy().empty());
    }

    // Every request failing is a failure, not "sent".
    told.clear();
    result = -1;
    type(1, QStringLiteral("erin@example.com"));
    send_and_wait();
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("邀请信息发送失败，请检查网络后重试")});
    // No send has succeeded up to this point in the test, so the friends have not been refreshed
    // once.
    EXPECT_EQ(refreshed, 0);

    // A long message is sent after its notice.
    told.clear();
    result = 0;
    type(1, QStringLiteral("erin@example.com"));
    page->message_box()->setPlainText(chinese(70));
    send_and_wait();
    // The order matters: the notice about the length comes first and the confirmation second,
    // since the length does not stop the send.
    EXPECT_EQ(told, (std::vector<QString>{QStringLiteral("消息过长，消息应少于60个汉字"),
                                          QStringLiteral("已向好友发出邀请信息")}));

    // Not signed in: told so, nothing else.
    told.clear();
    own.set_state(0);
    type(2, QStringLiteral("erin@example.com"));
    // Unlike a click with empty lines, a click without a signed-in user must leave the count as it
    // was.
    const int before = counted;
    send_and_wait();
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("您还没有登录，请先登录！")});
    EXPECT_EQ(counted, before);
    EXPECT_EQ(page->line(2)->edit()->text(), QStringLiteral("erin@example.com")) << "the lines keep their text";
}

TEST(AddFriendPageShell, ASendCountsOneUsageAndBackShowsTheSharesThroughTheProgramShell)
{
    RecordingShell shell;
    // Starts from the program's own services and replaces those for the account, the friends,
    // sending and messages. Counting, refreshing and page switching stay real and end up in the
    // recording shell.
    Middle_Left_Addfriend::Services s = Middle_Left_Addfriend::Services::program();
    // Atomic because the send lambda increments it from a worker thread.
    std::atomic<int> sent{0};
    s.own_record = [] { return user("alice@example.com", 1); };
    s.friend_list = [] { return friends(); };
    s.send = [&](const std::string&, const std::string&, const std::string&) {
        ++sent;
        return 0;
    };
    s.tell = [](const QString&) {};
    Middle_Left_Addfriend page(nullptr, s);
    page.line(1)->edit()->setText(QStringLiteral("erin@example.com"));
    page.line(2)->edit()->setText(QStringLiteral("frank@example.com"));
    page.slot_sendaddfriend();
    ASSERT_TRUE(wait_until([&] { return page.sends_running() == 0; }));
    QCoreApplication::sendPostedEvents(&page);
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(shell.usages, std::vector<ProgramShell::Usage>{ProgramShell::Usage::FriendRequest})
        << "one usage per send, whatever the number of addresses";
    page.slot_gotosharelist();
    EXPECT_EQ(shell.pages, std::vector<int>{2});
    EXPECT_TRUE(shell.transfers.empty());
}

TEST_F(AddFriendPageTest, PlaceholderTextCountsAsEmptyAndBackGoesToTheShares)
{
    // The line starts with the placeholder's own text and has an address behind it, and still no
    // request goes out.
    type(1, QStringLiteral("好友bob@example.com"));
    send_and_wait();
    EXPECT_TRUE(sent_copy().empty());
    page->slot_gotosharelist();
    EXPECT_EQ(pages, std::vector<int>{2});
}
