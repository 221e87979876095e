// The data-refresh queue: codes queued without duplicates, one code per tick, loads on the queue's worker one at
// a time, answers only after a successful load, code 30 and unknown codes never answered, a busy driver worked
// again later, codes dropped at sign-out, and a GUI thread that keeps running while the web API is slow.

#include "WebDataFixture.h"

#include "printing/AllDataDriverManager.h"
#include "printing/PrinterVerificationDataDriver.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using Outcome = AllDataDriverManager::Outcome;

// A load that waits until the test opens it.
class Gate {
public:
    // Counts the caller in and then blocks until the gate is open. The condition is checked under
    // the lock, so a gate opened beforehand lets the caller straight through and a spurious
    // wake-up does not.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Raised before blocking, so a test that sees waiting() reach 1 knows the load has begun
        // and is being held.
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    // There is no way to close a gate again: once open, later callers pass without stopping. A
    // test that must hold two loads in turn needs two gates.
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }

private:
    // Guards both open_ and waiting_, which the loading thread and the test thread share.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// The queue is one instance shared by the whole process, so the fixture must hand it back as it
// found it: stopped, without the test's work functions and with the usual tick. The tests mostly
// call process_next_request() themselves, which makes each tick a step they control.
class RefreshQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue->stop();
        // The queue outlives the fixture, so the connection is kept to be cut later; a lambda left
        // behind would write into a destroyed answers vector.
        connection = QObject::connect(queue, &AllDataDriverManager::signal_data_refreshed_answer_to_ui,
                                      [this](int code) { answers.push_back(code); });
    }
    void TearDown() override
    {
        // The order matters: first no more answers reach this object, then a running load may end,
        // since it still counts in running, and only then are the work functions that point here
        // replaced.
        QObject::disconnect(connection);
        wait_until([&] { return !queue->working(); });
        queue->stop();
        for (int code : {10, 20, 40})
            queue->set_work(code, nullptr);
        // TicksAnswerOneCodeEach shortens the interval, which would otherwise carry over to later
        // tests.
        queue->set_tick_ms(500);
    }
    // A load that counts itself and how many run at once.
    AllDataDriverManager::Work counting(int& loads, Outcome outcome = Outcome::Done, Gate* gate = nullptr)
    {
        // loads is held by reference and gate by pointer, so both must live until the load has
        // ended.
        return [this, &loads, outcome, gate] {
            // Counted before the gate, so a load held there still counts as running. A second one
            // started beside it would get 2 here and leave that in max_running.
            const int now = ++running;
            max_running = std::max(max_running.load(), now);
            if (gate != nullptr)
                gate->wait();
            // Comes after the gate, so loads counts the loads let through and not those still
            // held.
            ++loads;
            --running;
            return outcome;
        };
    }
    void ask(std::initializer_list<int> codes)
    {
        // Codes go in by the slot the UI uses; this only queues them, and nothing loads until a
        // tick.
        for (int code : codes)
            queue->slot_data_refresh_request_from_ui(code);
    }

    AllDataDriverManager* queue = AllDataDriverManager::instance();
    std::vector<int> answers;
    // Atomic because the loads change them on the queue's worker while the test reads them.
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    QMetaObject::Connection connection;
};

TEST_F(RefreshQueue, ACodeAskedThreeTimesIsLoadedAndAnsweredOnce)
{
    int loads = 0;
    queue->set_work(20, counting(loads));
    ask({20, 20, 20});
    // Duplicates are dropped on asking, not on working: three asks leave one entry before any
    // tick.
    EXPECT_EQ(queue->queued(), std::vector<int>{20});
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));
    // An extra tick on the empty queue must start nothing, which keeps loads at 1.
    queue->process_next_request();
    EXPECT_FALSE(queue->working());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(answers, std::vector<int>{20});
}

TEST_F(RefreshQueue, ACodeAskedWhileItIsWorkedIsWorkedAgainLater)
{
    int loads = 0;
    Gate gate;
    queue->set_work(20, counting(loads, Outcome::Done, &gate));
    ask({20});
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 1; }));
    // The code left the queue when its load started, so asking again is not a duplicate. Were it
    // dropped, a change made after the load had read its data would be missed.
    ask({20});
    EXPECT_EQ(queue->queued(), std::vector<int>{20});
    gate.open();
    ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));
    // The gate is still open, so the second load runs through without being held.
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(loads, 2);
}

TEST_F(RefreshQueue, ZeroNegativeUnknownAndThirtyAreNeverAnswered)
{
    int loads = 0;
    queue->set_work(20, counting(loads));
    ask({0, -1, 99, 30, 20});
    // A code that starts no load still uses up its tick. 0, -1, 99 and 30 take the four ticks
    // here, which leaves 20 for the fifth.
    for (int tick = 0; tick < 4; ++tick) {
        queue->process_next_request();
        EXPECT_FALSE(queue->working()) << "tick " << tick << " started a load";
    }
    EXPECT_EQ(queue->queued(), std::vector<int>{20});
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers, std::vector<int>{20});
}

TEST_F(RefreshQueue, ASlowLoadNeverLetsASecondStartBesideIt)
{
    int group_loads = 0;
    int request_loads = 0;
    Gate gate;
    queue->set_work(10, counting(group_loads, Outcome::Done, &gate));
    queue->set_work(40, counting(request_loads));
    ask({10, 40});
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 1; }));
    // Ticks that come during a load leave the queue as it is; 40 is neither taken nor lost.
    for (int tick = 0; tick < 3; ++tick)
        queue->process_next_request();
    EXPECT_EQ(queue->queued(), std::vector<int>{40});
    gate.open();
    ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<int>{10, 40}));
    // The counter would have reached 2 if one of the three ticks had started the second load while
    // the first was held.
    EXPECT_EQ(max_running.load(), 1);
}

TEST_F(RefreshQueue, ABusyDriverIsWorkedAgainAndFailuresAreNotAnswered)
{
    // One outcome for each load in turn; the test allows exactly three loads.
    std::vector<Outcome> outcomes = {Outcome::Busy, Outcome::Done, Outcome::Failed};
    std::size_t next = 0;
    queue->set_work(40, [&] { return outcomes[next++]; });
    ask({40});
    queue->process_next_request();
    // A busy load gives no answer to wait for, so the test waits for the load to be counted and
    // also for the queue to finish with its outcome.
    ASSERT_TRUE(wait_until([&] { return next == 1 && !queue->working(); }));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(queue->queued(), std::vector<int>{40}) << "busy: queued again";
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));
    ask({40});
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return next == 3 && !queue->working(); }));
    // Three loads have run, but only the second, which ended Done, was answered.
    EXPECT_EQ(answers, std::vector<int>{40});
    EXPECT_TRUE(queue->queued().empty()) << "a failed load is not retried";
}

TEST_F(RefreshQueue, CodesQueuedAtSignOutAreDropped)
{
    int loads = 0;
    Gate gate;
    queue->set_work(10, counting(loads, Outcome::Done, &gate));
    queue->set_work(20, counting(loads));
    ask({10, 20});
    queue->process_next_request();
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 1; }));
    // stop() empties the queue but does not wait for the running load; if it did, this thread
    // would never reach the line that opens the gate.
    queue->stop();
    EXPECT_TRUE(queue->queued().empty());
    gate.open();
    ASSERT_TRUE(wait_until([&] { return !queue->working(); }));
    // Started only after the old load has ended. A start while it still runs has its code queued
    // again, as ALoadEndingAfterTheNextSignInLeavesThatSignInsData shows.
    queue->start();
    queue->process_next_request();
    EXPECT_FALSE(queue->working());
    // The one load is that of code 10; code 20 was dropped before its turn.
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(answers.empty()) << "the load that ended after sign-out is not answered";
}

TEST_F(RefreshQueue, TicksAnswerOneCodeEach)
{
    int loads = 0;
    for (int code : {10, 20, 40})
        queue->set_work(code, counting(loads));
    queue->set_tick_ms(50);
    ask({10, 20, 40, 30});
    queue->start();
    // Code 30 gives no answer, so only the empty queue shows that its tick has passed as well.
    ASSERT_TRUE(wait_until([&] { return answers.size() == 3 && queue->queued().empty(); }));
    EXPECT_EQ(answers, (std::vector<int>{10, 20, 40}));
    EXPECT_EQ(max_running.load(), 1);
}

// The verification requests through the real driver while the web API holds its reply: the GUI thread goes on
// with its events and the answer comes once the reply is there.
class RefreshOverTheWeb : public WebDataTest {
};

TEST_F(RefreshOverTheWeb, TheGuiThreadNeverWaitsForTheWebApi)
{
    AllDataDriverManager* queue = AllDataDriverManager::instance();
    queue->stop();
    queue->set_work(40, nullptr);
    // Translates the driver's result into the queue's: Busy has to stay apart from failure,
    // because only a busy load is queued again.
    queue->set_work(40, [] {
        switch (PrinterVerificationDataDriver::instance()->load_auth_list()) {
        case PrinterVerificationDataDriver::Load::Done:
            return Outcome::Done;
        case PrinterVerificationDataDriver::Load::Busy:
            return Outcome::Busy;
        default:
            return Outcome::Failed;
        }
    });
    PrinterVerificationDataDriver::instance()->set_network_manager(net.get());
    std::vector<int> answers;
    const auto connection = QObject::connect(queue, &AllDataDriverManager::signal_data_refreshed_answer_to_ui,
                                             [&](int code) { answers.push_back(code); });
    Gate gate;
    // The observer holds the peer's reply while the gate is shut, so the load stays in progress
    // for as long as the test needs.
    web.set_observer([&](const testpeers::WebRequest& request) {
        if (request.path == "group/list_auth")
            gate.wait();
    });

    queue->slot_data_refresh_request_from_ui(40);
    queue->process_next_request();
    // Once the request has arrived, the load is surely waiting for its reply.
    ASSERT_TRUE(web.wait_for_requests(1, "group/list_auth/"));
    bool fired = false;
    // A zero timer fires only when this thread's event loop runs, so it shows that the thread is
    // not blocked by the load.
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(wait_until([&] { return fired; }, std::chrono::seconds(2)));
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(queue->working());
    gate.open();
    EXPECT_TRUE(wait_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(web.received("group/list_auth/").at(0).form().at("puid"), "1001");

    // The observer and the answer lambda refer to locals of this test and must go before it
    // returns. The network manager is taken away last, when no load can still be using it.
    web.set_observer(nullptr);
    QObject::disconnect(connection);
    wait_until([&] { return !queue->working(); });
    queue->stop();
    queue->set_work(40, nullptr);
    PrinterVerificationDataDriver::instance()->set_network_manager(nullptr);
}

// A verification load for amy, held by the web API, ends after she signed out and bob signed in: bob's group data,
// loaded meanwhile, stays; amy's requests are dropped and the code is read again for bob.
TEST_F(RefreshOverTheWeb, ALoadEndingAfterTheNextSignInLeavesThatSignInsData)
{
    AllDataDriverManager* queue = AllDataDriverManager::instance();
    queue->stop();
    // No tick works the queue behind the test's back.
    queue->set_tick_ms(1000000);
    queue->set_work(40, [] {
        return PrinterVerificationDataDriver::instance()->load_auth_list() == PrinterVerificationDataDriver::Load::Done
                   ? Outcome::Done
                   : Outcome::Failed;
    });
    PrinterVerificationDataDriver::instance()->set_network_manager(net.get());
    std::vector<int> answers;
    const auto connection = QObject::connect(queue, &AllDataDriverManager::signal_data_refreshed_answer_to_ui,
                                             [&](int code) { answers.push_back(code); });
    Json::Value amys(Json::objectValue);
    amys["status"] = 1;
    Json::Value request(Json::objectValue);
    request["uid"] = "2002";
    request["email"] = "cat@x.com";
    // One entry in the reply makes a kept result show as 1 and a dropped one as 0.
    amys["auth_list"].append(request);
    web.state().set_reply("group/list_auth", amys);
    Gate first_load;
    Gate second_load;
    // Atomic because the peer reads it in the observer while the test switches it to the second
    // gate.
    std::atomic<Gate*> gate{&first_load};
    web.set_observer([&](const testpeers::WebRequest& request) {
        if (request.path == "group/list_auth")
            gate.load()->wait();
    });
    auto auth_requests = [] {
        QList<PrinterAuthRequest> list;
        PrinterVerificationDataDriver::instance()->copy_auth_list(list);
        return list.size();
    };

    queue->start();
    queue->slot_data_refresh_request_from_ui(40);
    queue->process_next_request();
    ASSERT_TRUE(web.wait_for_requests(1, "group/list_auth/"));
    // The stop and the start after it stand for sign-out and the next sign-in, both while the
    // first load is still held.
    queue->stop();
    // Bob signs in; his groups come in while amy's load still runs.
    queue->start();
    GroupDataDriver::Calls calls;
    // Fixed replies give Bob a single group with id 9, so his group data does not depend on the
    // held web API.
    calls.user_groups = [](const std::string&) { return std::string("1#9,Bobs,f,0,0,0,,,1#"); };
    calls.group_members = [](int) { return std::string("1#"); };
    GroupDataDriver::instance()->set_calls(calls);
    ASSERT_TRUE(GroupDataDriver::instance()->load_groups());

    first_load.open();
    ASSERT_TRUE(wait_until([&] { return !queue->working(); }));
    // Lets events still posted to this thread run before the checks look at the result.
    QCoreApplication::processEvents();
    QList<int> ids;
    GroupDataDriver::instance()->group_ids(ids);
    EXPECT_EQ(ids, QList<int>{9}) << "the new sign-in's groups stay";
    EXPECT_EQ(auth_requests(), 0) << "what the old load read is dropped";
    EXPECT_TRUE(answers.empty());
    // The load itself succeeded, but for the wrong user: instead of an answer, its code goes back
    // into the queue.
    EXPECT_EQ(queue->queued(), std::vector<int>{40}) << "read again for the user signed in now";

    // Signed out with nobody after: everything the late load read goes.
    gate = &second_load;
    queue->process_next_request();
    ASSERT_TRUE(web.wait_for_requests(2, "group/list_auth/"));
    queue->stop();
    second_load.open();
    ASSERT_TRUE(wait_until([&] { return !queue->working(); }));
    QCoreApplication::processEvents();
    ids.clear();
    GroupDataDriver::instance()->group_ids(ids);
    // With no sign-in after the stop, Bob's group 9 goes too, and below the code is not queued
    // again.
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_EQ(auth_requests(), 0);
    EXPECT_TRUE(queue->queued().empty());

    web.set_observer(nullptr);
    QObject::disconnect(connection);
    queue->set_work(40, nullptr);
    queue->set_tick_ms(500);
    PrinterVerificationDataDriver::instance()->set_network_manager(nullptr);
}

} // namespace
