// Looks at disks from threads of their own, with looks that the test holds as a disk that does not answer
// would: one held past its bound keeps its disk not answering, without a second look, until it returns; a caller
// that meets another's look within its bound waits for it and then looks itself; a cancel ends a wait at once.

#include "storehouse/SyncDiskLook.h"
#include "../support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace {

// A look held until the test opens the gate; what it owns it shares with the look, which may outlive the test.
struct Gate {
    std::mutex lock;
    std::condition_variable opened_cv;
    bool opened = false;
    std::atomic<int> entered{0};

    std::function<void()> held_look(std::shared_ptr<Gate> self)
    {
        return [self] {
            ++self->entered;
            std::unique_lock<std::mutex> hold(self->lock);
            self->opened_cv.wait(hold, [&] { return self->opened; });
        };
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            opened = true;
        }
        opened_cv.notify_all();
    }
};

bool settles(const std::function<bool()>& done)
{
    return wait_until(done, std::chrono::seconds(20), WaitEvents::skip);
}

TEST(SyncDiskLooks, ALateLookKeepsItsDiskSilentUntilItReturns)
{
    SyncDiskLooks looks(200);
    auto gate = std::make_shared<Gate>();
    EXPECT_FALSE(looks.look("late-disk", gate->held_look(gate)));
    EXPECT_TRUE(SyncDiskLooks::waiting("late-disk"));
    // No second look while the first waits, and no wait for it.
    auto again = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(looks.look("late-disk", [again] { *again = true; }));
    EXPECT_FALSE(*again);
    EXPECT_EQ(gate->entered, 1);
    // Another disk is looked at as usual.
    EXPECT_TRUE(looks.look("other-disk", [] {}));

    gate->open();
    ASSERT_TRUE(settles([] { return !SyncDiskLooks::waiting("late-disk"); }));
    EXPECT_TRUE(looks.look("late-disk", [again] { *again = true; }));
    EXPECT_TRUE(*again);
}

TEST(SyncDiskLooks, ACallerMeetingAnothersLookWaitsForItAndLooksItself)
{
    auto gate = std::make_shared<Gate>();
    auto second_ran = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> second_asking{false};
    auto first = std::async(std::launch::async, [&] { return SyncDiskLooks(60000).look("shared-disk", gate->held_look(gate)); });
    ASSERT_TRUE(settles([&] { return gate->entered == 1; }));
    auto second = std::async(std::launch::async, [&] {
        second_asking = true;
        return SyncDiskLooks(60000).look("shared-disk", [second_ran] { *second_ran = true; });
    });
    ASSERT_TRUE(settles([&] { return second_asking.load(); }));
    gate->open();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(*second_ran);
    EXPECT_FALSE(SyncDiskLooks::waiting("shared-disk"));
}

TEST(SyncDiskLooks, ACancelEndsTheWaitAtOnce)
{
    auto gate = std::make_shared<Gate>();
    SyncDiskLooks looks(600000);
    auto waited = std::async(std::launch::async, [&] { return looks.look("cancelled-disk", gate->held_look(gate)); });
    ASSERT_TRUE(settles([&] { return gate->entered == 1; }));
    looks.cancel();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(looks.look("cancelled-disk-2", [] {}));
    gate->open();
    EXPECT_TRUE(settles([] { return !SyncDiskLooks::waiting("cancelled-disk"); }));
}

} // namespace

// Disks that take their time, as one that spins up does: a caller that waits most of its bound for another's
// look still has a whole bound for its own.
TEST(SyncDiskLooks, ACallerWaitingForAnothersLateLookHasAWholeBoundForItsOwn)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kBoundMs = 4000;
    // A look that returns at a time: a disk that answers after a while.
    auto until = [](std::shared_ptr<std::atomic<Clock::rep>> at) {
        return [at] {
            std::mutex lock;
            std::condition_variable never;
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                const Clock::rep when = at->load();
                if (when != 0 && Clock::now().time_since_epoch().count() >= when)
                    return;
                never.wait_for(hold, std::chrono::milliseconds(20));
            }
        };
    };
    auto first_returns = std::make_shared<std::atomic<Clock::rep>>(0);
    auto first_entered = std::make_shared<std::atomic<bool>>(false);
    auto first = std::async(std::launch::async, [&] {
        return SyncDiskLooks(60000).look("spinning-disk", [first_entered, wait = until(first_returns)] {
            *first_entered = true;
            wait();
        });
    });
    ASSERT_TRUE(settles([&] { return first_entered->load(); }));
    const Clock::time_point asked = Clock::now();
    // The first returns 70% into the second's bound; the second's own look then takes 45% of one.
    first_returns->store((asked + std::chrono::milliseconds(kBoundMs * 7 / 10)).time_since_epoch().count());
    auto own_takes = std::make_shared<std::atomic<Clock::rep>>(0);
    const bool answered = SyncDiskLooks(kBoundMs).look("spinning-disk", [own_takes, wait = until(own_takes)]() mutable {
        own_takes->store((Clock::now() + std::chrono::milliseconds(kBoundMs * 45 / 100)).time_since_epoch().count());
        wait();
    });
    EXPECT_TRUE(answered) << "after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count() << " ms";
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(settles([] { return !SyncDiskLooks::waiting("spinning-disk"); }));
}
