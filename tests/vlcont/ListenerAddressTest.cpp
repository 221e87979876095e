// The listening server bound to an address this machine does not have (a documentation address; nothing is
// sent): its trace names that cause, not a port in use, which would send whoever reads it the wrong way.

#include "Listener.h"
#include "Trace.h"
#include "VL_cont.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex lines_mutex;
std::condition_variable lines_changed;
std::vector<std::string> lines;

int on_accept(VL_ContHandle, const char*) { return 0; }

} // namespace

TEST(ListenerAddress, AnAddressNotOnThisMachineIsNamedAsTheCause)
{
    // Before the library first reads its configuration; this program reads it nowhere else.
    setenv("VARBOLINTE_BIND", "192.0.2.77", 1);
    // Notified under the lock: the listener's thread is detached, and the waiter must be the last to touch
    // the condition before the program ends.
    vlcont::set_trace_sink([](const std::string& line) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.push_back(line);
        lines_changed.notify_all();
    });
    ASSERT_TRUE(DLL_Cont_listening(&on_accept, 9765));
    std::unique_lock<std::mutex> lock(lines_mutex);
    std::string failure;
    ASSERT_TRUE(lines_changed.wait_for(lock, std::chrono::seconds(60), [&] {
        for (const std::string& line : lines)
            if (line.rfind("端口9765", 0) == 0)
                failure = line;
        return !failure.empty();
    }));
    EXPECT_EQ(failure.find("已经被占用"), std::string::npos) << failure;
    EXPECT_EQ(failure.rfind("端口9765无法监听：bind 192.0.2.77:9765: ", 0), 0u) << failure;
    EXPECT_NE(failure.find("Cannot assign requested address"), std::string::npos) << failure;
    lock.unlock();
    vlcont::set_trace_sink(nullptr);
}
