// The job exports' own bookkeeping, in this process: job ids, keys, and who owns a connection handed in.

#include "ConnectionList.h"
#include "VL_cont.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace vlcont;

namespace {

// Never destroyed: a job thread may still report while the process ends.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
std::map<std::string, std::vector<int>>& g_errors = *new std::map<std::string, std::vector<int>>;

void on_error(const char* key, int code)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_errors[key].push_back(code);
    g_changed.notify_all();
}

std::vector<int> wait_errors(const std::string& key)
{
    std::unique_lock<std::mutex> hold(g_lock);
    g_changed.wait_for(hold, std::chrono::seconds(30), [&] { return !g_errors[key].empty(); });
    return g_errors[key];
}

void* answer_job(int type, const char* key, VL_ContHandle connection)
{
    return DLL_FileSendorRecv("", "", "", "", "/nowhere", "/nowhere", "", "", 0, 0, type, key, connection, 0);
}

class TransferExports : public ::testing::Test {
protected:
    void SetUp() override { DLL_Set_All_CallBack(nullptr, nullptr, nullptr, &on_error); }
};

} // namespace

TEST_F(TransferExports, UnknownHandlesAndKeysStartOrReachNothing)
{
    EXPECT_EQ(answer_job(1100, "never-known", reinterpret_cast<VL_ContHandle>(~std::uintptr_t{0})), nullptr);
    EXPECT_EQ(DLL_Reconnect("", "", "", "", "", "", "", "", 0, 0, 1100, "never-known",
                            reinterpret_cast<VL_ContHandle>(~std::uintptr_t{0})),
              nullptr);
    EXPECT_EQ(DLL_Close_socket("never-known"), 1);
    EXPECT_EQ(DLL_Close_socket(nullptr), 1);
    EXPECT_EQ(DLL_Recv_add_socket("never-known", nullptr), 1);
}

// An opening job whose peer cannot be reached reports code 1; its id is no address and differs per job.
TEST_F(TransferExports, OpeningJobWithoutPeerReportsCodeOne)
{
    void* first = DLL_FileSendorRecv("", "", "", "", "/a", "/b", "", "", 0, 0, 100, "no-peer-1", nullptr, 0);
    void* second = DLL_FileSendorRecv("", "", "", "", "/a", "/b", "", "", 0, 0, 100, "no-peer-2", nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(wait_errors("no-peer-1"), std::vector<int>{1});
    EXPECT_EQ(wait_errors("no-peer-2"), std::vector<int>{1});
    // A job that has ended is no longer registered: closing its key finds nothing.
    EXPECT_EQ(DLL_Close_socket("no-peer-1"), 1);
    EXPECT_EQ(DLL_Close_socket("no-peer-2"), 1);
}

// An unlisted connection goes to the job and its handle is forgotten; a listed one stays its lister's.
// A key that could name a path, and an unmirrored type, are refused with code 3.
TEST_F(TransferExports, HandedInConnectionsAndRefusedJobs)
{
    struct Case {
        const char* key;
        int type;
        bool listed;
    };
    const std::vector<Case> cases{{"../../x", 1100, false}, {"a/b", 1200, true}, {"plain-key", 1000, false},
                                  {"plain_key2", 999, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const VL_ContHandle handle = DLL_Cont_setsocket(-1, 1);
        if (c.listed) {
            ASSERT_TRUE(DLL_add_socket_list(handle));
        }
        ASSERT_NE(answer_job(c.type, c.key, handle), nullptr);
        EXPECT_EQ(wait_errors(c.key), std::vector<int>{3});
        bool listed = false;
        const bool known = ConnectionList::instance().find(handle, &listed) != nullptr;
        EXPECT_EQ(known, c.listed);
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(DLL_Close_socket(c.key), 1);
        if (c.listed) {
            EXPECT_TRUE(DLL_Cont_close(handle));
        }
    }
}
