// VL_cont's callbacks in the facade: called on a library thread with no window built, they reach the installed
// transfer reports, and after the reports are gone they are dropped.

#include "CallbacksFixture.h"
#include "program/ContCallbacks.h"

#include <gtest/gtest.h>

namespace {

const char* const kContKey = "0123456789abcdef0123456789abcdef";

class ContCallbacksTest : public TransferListTest {
protected:
    void TearDown() override
    {
        TransferReports::uninstall(net.get());
        TransferListTest::TearDown();
    }

    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> hold(lock);
        return balloons;
    }

    std::mutex lock;
    std::vector<std::string> balloons;
};

} // namespace

TEST_F(ContCallbacksTest, LibraryThreadsReachTheInstalledReportsWithoutAWindowAndNothingAfterThemGoes)
{
    add_entry(kContKey, job(200));
    TransferReports::Services services;
    services.balloon = [this](const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        balloons.push_back(text);
    };
    TransferReports::install(std::make_unique<TransferReports>(net.get(), services));

    std::thread library([] {
        ContCallbacks::on_transfer_progress(kContKey, 4096, "4K/s", 40);
        ContCallbacks::on_link_state(kContKey, 2);
        // Nobody serves connections: the callback answers and the library goes on.
        EXPECT_EQ(ContCallbacks::on_accept(nullptr, "request"), 0);
    });
    library.join();
    std::vector<TransferRecord> now = entries();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].bytes_done(), 4096);
    EXPECT_EQ(now[0].percent(), 40);
    EXPECT_EQ(now[0].state(), TransferRecord::Interrupted);
    EXPECT_EQ(texts(), std::vector<std::string>{u8gbk("连接断开")});

    TransferReports::uninstall(net.get());
    std::thread late([] {
        ContCallbacks::on_transfer_progress(kContKey, 8192, "8K/s", 80);
        ContCallbacks::on_transfer_result(1, 200, "me", "bob", "a.txt", kContKey, 0);
        ContCallbacks::on_file_received(kContKey);
    });
    late.join();
    now = entries();
    EXPECT_EQ(now[0].bytes_done(), 4096);
    EXPECT_EQ(texts().size(), 1u);
    EXPECT_FALSE(list_saved());
}
