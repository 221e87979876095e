// The notice page: a decision goes out on a worker while the page shows "保存中...", its outcome stays 8 seconds
// on the page's clock, and through the verification data driver it reaches the web API test peer.

#include "PageTestSupport.h"

#include "../support/RecordingShell.h"

#include "../common/SettingsFixture.h"

#include "WebPeer.h"
#include "core/network/ManageNetObj.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "sharing/pages/PrinterVerificationFrom_TableView.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using testpeers::WebPeer;
using testpeers::WebScript;

namespace {

// A decision that waits until the test lets it answer.
class HeldDecisions {
public:
    // Runs on the page's worker and blocks it until an answer is there. The request is noted as
    // "uid/verify", such as "u7/1", before the wait, so a test can see it while the decision is
    // held.
    bool decide(const PrinterAuthRequest& request)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        asked_.push_back(request.uid() + "/" + std::to_string(request.verify()));
        changed_.notify_all();
        // The wait releases the mutex, so asked() and answer() can get in. The condition is
        // checked first, so an answer given before the worker arrives is kept and taken at once.
        changed_.wait(lock, [&] { return !answers_.empty(); });
        const bool answer = answers_.front();
        // Each answer serves one decision. Other waiting workers find the list empty again and go
        // on waiting.
        answers_.erase(answers_.begin());
        return answer;
    }
    void answer(bool ok)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(ok);
        changed_.notify_all();
    }
    std::vector<std::string> asked()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> asked_;
    std::vector<bool> answers_;
};

// Joins the page to held decisions and a clock moved by hand, so a test chooses when a web call
// ends and eight seconds take no real time.
class NoticePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VL_Notice_Centre::Services s;
        s.deal_auth = [this](PrinterAuthRequest r) { return held.decide(r); };
        s.refresh = [this](int code) { refreshes.push_back(code); };
        s.switch_page = [this](int page) { pages.push_back(page); };
        page = std::make_unique<VL_Notice_Centre>(nullptr, s, timers);
    }
    void TearDown() override
    {
        // Workers still waiting get an answer, so none outlives the test's objects.
        for (int i = 0; i < page->decisions_running(); ++i)
            held.answer(false);
        wait_until([&] { return page->decisions_running() == 0; });
    }

    // Lets the oldest decision answer and waits until the page shows its outcome.
    void answer(bool ok)
    {
        // Read before answering, because the count can fall as soon as the worker is released. At
        // least one decision must be running: from 0 the count cannot go lower and the wait would
        // fail.
        const int before = page->decisions_running();
        held.answer(ok);
        ASSERT_TRUE(wait_until([&] { return page->decisions_running() < before; }));
        // The outcome reaches the label through an event posted to the page, so it has to be
        // delivered before status() is checked.
        QCoreApplication::sendPostedEvents(page.get());
    }
    QString status() const { return page->status_label()->text(); }

    HeldDecisions held;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<int> refreshes;
    std::vector<int> pages;
    // Declared last so that it goes first, before the held decisions and the lists its services
    // refer to.
    std::unique_ptr<VL_Notice_Centre> page;
};

} // namespace

TEST_F(NoticePageTest, ADecisionShowsSavingWhileTheWebCallRunsThenItsOutcomeForEightSeconds)
{
    page->slot_save("u7", 1);
    EXPECT_EQ(status(), QStringLiteral("保存中..."));
    // The GUI thread is free while the call waits: events run and the worker has the request.
    ASSERT_TRUE(wait_until([&] { return held.asked().size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), QStringLiteral("保存中..."));
    EXPECT_EQ(held.asked(), std::vector<std::string>{"u7/1"});

    answer(true);
    EXPECT_EQ(status(), QStringLiteral("保存成功."));
    // Tests both sides of the limit: one millisecond before it the text is still there, and the
    // next one clears it.
    timers->advance(VL_Notice_Centre::kStatusMs - 1);
    EXPECT_EQ(status(), QStringLiteral("保存成功."));
    timers->advance(1);
    EXPECT_TRUE(status().isEmpty());
    // The manual timers repeat until stopped, so a count of 0 proves that the page stopped its
    // timer instead of merely clearing the text.
    EXPECT_EQ(timers->running(), 0);
}

TEST_F(NoticePageTest, TwoDecisionsThreeSecondsApartLeaveNoTimerRunning)
{
    page->slot_save("u1", 1);
    answer(true);
    // Counted from the first outcome, the second one appears at 3000 ms. At 8000 ms, when the
    // first period would end, it must survive, and it goes at 11000 ms.
    timers->advance(3000);
    page->slot_save("u2", 2);
    answer(false);
    EXPECT_EQ(status(), QStringLiteral("保存失败."));
    // Eight seconds after the first decision the second's outcome is still shown.
    timers->advance(5000);
    EXPECT_EQ(status(), QStringLiteral("保存失败."));
    timers->advance(3000);
    EXPECT_TRUE(status().isEmpty());
    EXPECT_EQ(timers->running(), 0);
    EXPECT_EQ(held.asked(), (std::vector<std::string>{"u1/1", "u2/2"}));
}

TEST_F(NoticePageTest, NavigationAndRefresh)
{
    page->slot_back_to_share_list();
    page->slot_back_to_addfriend();
    page->slot_refresh();
    // Page 2 is the share list and page 1 the add-friend page, in the order of the two calls.
    EXPECT_EQ(pages, (std::vector<int>{2, 1}));
    EXPECT_EQ(refreshes, std::vector<int>{40});
}

TEST(NoticePageShell, ItsButtonsShowTheirPagesAndRefreshThroughTheProgramShell)
{
    RecordingShell shell;
    // Just the decision is replaced. Refreshing and page switching keep the program's services, so
    // the clicks arrive in the recording shell.
    VL_Notice_Centre::Services s = VL_Notice_Centre::Services::program();
    s.deal_auth = [](PrinterAuthRequest) { return false; };
    VL_Notice_Centre page(nullptr, s, std::make_shared<ManualTimers>());
    page.back_to_shares()->click();
    page.back_to_addfriend()->click();
    emit page.refresh_control()->clicked();
    EXPECT_EQ(shell.pages, (std::vector<int>{2, 1}));
    EXPECT_EQ(shell.refreshes, std::vector<int>{40});
    EXPECT_TRUE(shell.usages.empty());
}

TEST(VerificationReplies, OnlyStatusOneCounts)
{
    struct Case {
        const char* body;
        bool ok;
    };
    // The type counts as well as the value: the number 1 is accepted and the string "1" is not. A
    // missing status, an array, broken JSON and an empty body all give false.
    for (const Case& c : std::vector<Case>{{R"({"status":1})", true},
                                           {R"({"status":"1"})", false},
                                           {R"({"status":0})", false},
                                           {R"({"status":2})", false},
                                           {"{}", false},
                                           {"[1]", false},
                                           {"not json", false},
                                           {"", false}}) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(PrinterVerificationDataDriver::status_is_one(QByteArray(c.body)), c.ok);
    }
}

// Runs the real driver and network manager against a local web peer. The driver is a single shared
// instance, so each test attaches its own manager and must detach it again.
class VerificationWebTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // The peer has to be running before its address is read for the manager's settings below.
        ASSERT_TRUE(web.start());
        ManageNetObj::Services s;
        // A pause requested through this service ends at once, so it does not slow the test.
        s.sleep = [](int) {};
        s.web_base = QString::fromStdString(web.base_url());
        s.web_limits.timeout_ms = 5000;
        net = std::make_unique<ManageNetObj>(s);
        UserInformation_Model own = net->my_user_info_copy();
        // This id comes back as "puid" in the form that a decision posts.
        own.set_web_uid("1001");
        net->set_my_user_info(own);
        PrinterVerificationDataDriver::instance()->set_network_manager(net.get());
        PrinterVerificationDataDriver::instance()->clear();
    }
    void TearDown() override
    {
        // Workers may still be using the page and the manager, so they finish first. Then the page
        // goes, and the driver lets go of the manager before the fixture destroys it. The page can
        // be null when a test stopped early.
        if (page)
            wait_until([&] { return page->decisions_running() == 0 && page->table()->fills_running() == 0; });
        page.reset();
        PrinterVerificationDataDriver::instance()->set_network_manager(nullptr);
        PrinterVerificationDataDriver::instance()->clear();
        DataFolderTest::TearDown();
    }

    // Filling the table takes several steps: a worker finishes, its result is delivered as a
    // posted event, and the pending fill completes. Reading the rows earlier could return the old
    // ones.
    std::vector<PrinterVerificationFrom_TableView_ItemRow*> shown_rows()
    {
        PrinterVerificationFrom_TableView* table = page->table();
        wait_until([&] { return table->fills_running() == 0; });
        QCoreApplication::sendPostedEvents(table);
        wait_until([&] { return !table->fill_pending(); });
        const auto rows = table->request_rows();
        return {rows.begin(), rows.end()};
    }

    WebPeer web;
    std::unique_ptr<ManageNetObj> net;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<VL_Notice_Centre> page;
};

TEST_F(VerificationWebTest, RefusingFromARowPostsTheDecisionAndReadsTheListAgain)
{
    const std::string list = R"({"status":1,"auth_list":[{"uid":"2002","email":"erin@example.com","nick":"Erin <b>",)"
                             R"("answer":"我是Erin","time":"2026-12-12 09:00:00"}]})";
    web.script("group/list_auth", WebScript::reply(200, list));
    // This is the first of the two list requests counted at the end. It happens before the page
    // exists, and the page then shows what the driver already holds.
    ASSERT_TRUE(PrinterVerificationDataDriver::instance()->fetch_auth_list());

    VL_Notice_Centre::Services s = VL_Notice_Centre::Services::program();
    s.refresh = [](int) {};
    s.switch_page = [](int) {};
    page = std::make_unique<VL_Notice_Centre>(nullptr, s, timers);
    page->reload_notices();
    std::vector<PrinterVerificationFrom_TableView_ItemRow*> rows = shown_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->name_label()->text(), QStringLiteral("Erin <b>(erin@example.com)"));
    // The nickname contains markup on purpose. As plain text the label shows "<b>" literally and
    // does not format it.
    EXPECT_EQ(rows[0]->name_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[0]->answer_label()->text(), QStringLiteral("我是Erin"));

    // After the decision the list is read again: now empty.
    web.script("group/list_auth", WebScript::reply(200, R"({"status":1,"auth_list":[]})"));
    // The row pointers are not used after this click, because the list is read again and the table
    // filled anew.
    rows[0]->refuse_button()->click();
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("保存中..."));
    ASSERT_TRUE(wait_until([&] { return page->status_label()->text() == QStringLiteral("保存成功."); }));
    const auto decisions = web.received("group/deal_auth");
    ASSERT_EQ(decisions.size(), 1u);
    // Refusing is sent as verify 2, for the user of the row, in the name of the signed-in user.
    EXPECT_EQ(decisions[0].form(), (std::map<std::string, std::string>{{"puid", "1001"}, {"uid", "2002"}, {"verify", "2"}}));
    // One request came from the fetch at the start and one from the decision, so reload_notices
    // added none.
    EXPECT_EQ(web.received("group/list_auth").size(), 2u);
    EXPECT_TRUE(shown_rows().empty());
    timers->advance(VL_Notice_Centre::kStatusMs);
    EXPECT_TRUE(page->status_label()->text().isEmpty());
}

TEST_F(VerificationWebTest, ARefusedOrFailedPostShowsTheFailure)
{
    VL_Notice_Centre::Services s = VL_Notice_Centre::Services::program();
    page = std::make_unique<VL_Notice_Centre>(nullptr, s, timers);
    int round = 0;
    // Three different failures must look the same to the user: a reply that says no, an HTTP
    // error, and a connection cut off.
    for (WebScript script : {WebScript::reply(200, R"({"status":0})"), WebScript::reply(500, ""), WebScript::cut()}) {
        SCOPED_TRACE(++round);
        web.script("group/deal_auth", script);
        // Without this, the failure text of the previous round would satisfy the wait at once and
        // the new script would go untested.
        page->status_label()->clear();
        page->slot_save("2002", 1);
        ASSERT_TRUE(wait_until([&] { return page->status_label()->text() == QStringLiteral("保存失败."); }));
    }
    EXPECT_TRUE(web.received("group/list_auth").empty()) << "nothing is read again after a failure";
}
