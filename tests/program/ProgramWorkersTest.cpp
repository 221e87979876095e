// The program's worker threads: a quit asks the ones still running to stop, takes no more and finishes once they
// have ended, waiting off the program's thread; a sign-out does the same and takes work again afterwards. The
// program runs without a window, under QCoreApplication.

#include "../support/WaitUntil.h"
#include "HeadlessProgram.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

namespace {

class ProgramWorkersTest : public HeadlessProgramTest {
protected:
    void SetUp() override
    {
        HeadlessProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        ProgramControl::WindowSteps stages;
        stages.finish = [this] { ++finished; };
        program->attach_window(nullptr, stages);
    }

    // A worker that ends only once its owner refuses new work, and notes that it ended.
    std::function<void()> held_until_stopped(ProgramWorkers& owner, const std::string& name)
    {
        return [this, &owner, name] {
            ++started;
            // Bounded: a stop that never comes fails the test below rather than hanging it.
            wait_until([&] { return owner.stopped(); }, std::chrono::seconds(60), WaitEvents::skip);
            std::lock_guard<std::mutex> lock(mutex);
            ended.push_back(name);
        };
    }

    std::atomic<int> started{0};
    int finished = 0;
    std::mutex mutex;
    std::vector<std::string> ended;
};

TEST_F(ProgramWorkersTest, AQuitAsksRunningWorkersToStopAndFinishesAfterThem)
{
    ASSERT_TRUE(program->workers().start(held_until_stopped(program->workers(), "program")));
    ASSERT_TRUE(program->dispatch_workers().start(held_until_stopped(program->dispatch_workers(), "dispatcher")));
    ASSERT_TRUE(wait_until([&] { return started == 2; }));
    EXPECT_EQ(program->workers().running() + program->dispatch_workers().running(), 2);

    EXPECT_TRUE(program->quit());
    EXPECT_EQ(finished, 0) << "the quit waited for its workers on the program's thread";
    EXPECT_TRUE(program->pipe_path().isEmpty()) << "the pipe's socket went with the quit";
    ASSERT_TRUE(wait_until([&] { return finished == 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(ended, (std::vector<std::string>{"dispatcher", "program"})) << "the finish came after both ended";
    }
    EXPECT_EQ(program->workers().running(), 0);

    // Nothing starts after the quit, and a second quit does nothing.
    EXPECT_FALSE(program->dispatch_workers().start([] {}));
    EXPECT_FALSE(program->workers().start([] {}));
    EXPECT_FALSE(program->quit());
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
}

TEST_F(ProgramWorkersTest, SigtermAndSigintEndAProgramWithoutAWindowThroughItsQuit)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        finished = 0;
        program.reset();
        HeadlessProgramTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ProgramControl::WindowSteps stages;
        stages.finish = [this] { ++finished; };
        program->attach_window(nullptr, stages);
        ASSERT_TRUE(program->quit_on_signals());

        QTimer::singleShot(0, program.get(), [number] { std::raise(number); });
        ASSERT_TRUE(wait_until([&] { return finished == 1; })) << "the signal ran the program's quit";
        EXPECT_TRUE(program->quitting());
        EXPECT_TRUE(program->pipe_path().isEmpty()) << "the pipe's socket went with the quit";
    }
}

TEST_F(ProgramWorkersTest, ASignOutStopsRunningWorkersAndTakesWorkAgain)
{
    int settled = 0;
    QObject::connect(program.get(), &Program::sign_out_settled, [&] { ++settled; });
    ASSERT_TRUE(program->dispatch_workers().start(held_until_stopped(program->dispatch_workers(), "dispatcher")));
    ASSERT_TRUE(wait_until([&] { return started == 1; }));
    program->sign_out(false);
    EXPECT_TRUE(program->sign_out_settling());
    EXPECT_FALSE(program->dispatch_workers().start([] {})) << "a sign-out takes no new work until it settled";
    ASSERT_TRUE(wait_until([&] { return settled == 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(ended, std::vector<std::string>{"dispatcher"});
    }
    EXPECT_FALSE(program->sign_out_settling());
    std::atomic<bool> ran{false};
    ASSERT_TRUE(program->dispatch_workers().start([&] { ran = true; }));
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
    EXPECT_EQ(finished, 0) << "a sign-out is no quit";
}

// Many short workers at once: each is counted until it ends, and the ended ones are joined as new ones start.
TEST_F(ProgramWorkersTest, ShortWorkersAreCountedAndReaped)
{
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(program->workers().start([&] { ++done; }));
    ASSERT_TRUE(wait_until([&] { return done == 50 && program->workers().running() == 0; }));
    program->stop_workers(true);
    EXPECT_TRUE(program->workers().start([] {}));
}

// A teardown frees what the workers use: one that is still stuck at its limit ends the process instead of being
// freed under it, and one that ends in time is joined.
TEST(ProgramWorkersDeathTest, ATeardownEndsTheProcessWhenAWorkerOutlivesItsLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ProgramWorkers stuck("stuck");
            std::mutex never;
            never.lock();
            stuck.start([&never] { std::lock_guard<std::mutex> hold(never); });
            stuck.stop(ProgramWorkers::Clock::now() + std::chrono::milliseconds(50));
        },
        "stuck: 1 worker\\(s\\) still run at the teardown's limit");

    ProgramWorkers quick("quick");
    std::atomic<bool> ended{false};
    ASSERT_TRUE(quick.start([&ended] { ended = true; }));
    quick.stop(ProgramWorkers::Clock::now() + std::chrono::seconds(30));
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(quick.running(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
