// A transfer on a relayed connection: two clients signed in as friends against the test peers, one in this
// process and one in tests/answering_client; with no LAN address the job's connection goes through hole
// punching, and its 6144-byte blocks travel as whole 1025-byte relay blocks.

#include "AnsweringClient.h"
#include "CallServerPeer.h"
#include "VlContLibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Never destroyed: a job thread may still report while the process ends.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
std::vector<std::string>& g_finished = *new std::vector<std::string>;

void on_finished(int status, int type, const char*, const char*, const char*, const char* key, int)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_finished.push_back(std::to_string(status) + " " + std::to_string(type) + " " + key);
    g_changed.notify_all();
}

std::string wait_finished(std::size_t count)
{
    std::unique_lock<std::mutex> hold(g_lock);
    g_changed.wait_for(hold, std::chrono::seconds(60), [&] { return g_finished.size() >= count; });
    return g_finished.size() >= count ? g_finished[count - 1] : std::string();
}

std::string bytes_of(std::size_t size, int seed)
{
    std::string b(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) + i / 997) % 256);
    return b;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(RelayedTransfer, FileMovesBothWaysOverAPunchedLink)
{
    testpeers::CallServerPeer server(AnsweringClient::loopback_address(31));
    ASSERT_TRUE(server.start());
    server.state().add_account({"ann@ex.com", "pw", "Ann", "", "", "default.png", "1", "0", 0});
    server.state().add_account({"bob@ex.com", "pw", "Bob", "", "", "default.png", "2", "0", 0});
    server.state().make_friends("ann@ex.com", "bob@ex.com");
    setenv("VARBOLINTE_SERVER", server.address().c_str(), 1);

    char folder[] = "/tmp/vlrelayXXXXXX";
    const std::string dir = ::mkdtemp(folder);
    const std::string share = dir + "/share";
    ::mkdir(share.c_str(), 0700);
    ::mkdir((share + "/in").c_str(), 0700);
    ::mkdir((dir + "/got").c_str(), 0700);
    ::mkdir((dir + "/app").c_str(), 0700);
    std::ofstream(dir + "/up.bin", std::ios::binary) << bytes_of(12000, 1);
    std::ofstream(share + "/down.bin", std::ios::binary) << bytes_of(2 * 6112 + 5, 2);

    AnsweringClient bob({"--login", "bob@ex.com", "pw", "@C++B-", "--root", share, "--app", dir + "/app"},
                        {"VARBOLINTE_SERVER=" + server.address()});
    ASSERT_TRUE(bob.ready());

    VlContLibrary lib;
    std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
        messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
    ASSERT_EQ(VL_EXPORT(lib, DLL_LOG_in)("ann@ex.com", "pw", "127.0.0.1", "@C++A-", id.get(), info.get(),
                                         friends.get(), messages.get(), pending.get(), machines.get()),
              0);
    VL_EXPORT(lib, DLL_Set_All_CallBack)(&on_finished, nullptr, nullptr, nullptr);
    VL_EXPORT(lib, DLL_SetAppPath)((dir + "/app").c_str());

    ASSERT_NE(VL_EXPORT(lib, DLL_FileSendorRecv)("127.0.0.1", id.get(), "", "@C++B-bobexcom0",
                                                 (dir + "/up.bin").c_str(), (share + "/in").c_str(), "", "", 0, 0,
                                                 100, "relay-up", nullptr, 0),
              nullptr);
    EXPECT_NE(bob.wait_line("@@ punched sock#", 60000), "");
    EXPECT_EQ(bob.wait_line("@@ finished", 60000), "@@ finished 1 1100 relay-up");
    EXPECT_EQ(wait_finished(1), "1 100 relay-up");
    EXPECT_EQ(read_file(share + "/in/up.bin"), read_file(dir + "/up.bin"));
    VL_EXPORT(lib, DLL_Close_socket)("relay-up");

    ASSERT_NE(VL_EXPORT(lib, DLL_FileSendorRecv)("127.0.0.1", id.get(), "", "@C++B-bobexcom0",
                                                 (dir + "/got").c_str(), (share + "/down.bin").c_str(), "", "", 0,
                                                 0, 200, "relay-down", nullptr, 0),
              nullptr);
    EXPECT_EQ(bob.wait_line("@@ finished", 60000), "@@ finished 1 1200 relay-down");
    EXPECT_EQ(wait_finished(2), "1 200 relay-down");
    EXPECT_EQ(read_file(dir + "/got/down.bin"), read_file(share + "/down.bin"));
    VL_EXPORT(lib, DLL_Close_socket)("relay-down");

    // A file outside bob's share: he closes the link before anything is sent, which ends the job refused, as
    // on the LAN, and not as a broken link.
    std::ofstream(dir + "/outside.bin", std::ios::binary) << bytes_of(5000, 3);
    ASSERT_NE(VL_EXPORT(lib, DLL_FileSendorRecv)("127.0.0.1", id.get(), "", "@C++B-bobexcom0",
                                                 (dir + "/got").c_str(), (dir + "/outside.bin").c_str(), "", "", 0,
                                                 0, 200, "relay-refused", nullptr, 0),
              nullptr);
    EXPECT_EQ(wait_finished(3), "4 200 relay-refused");
    struct stat st {};
    EXPECT_NE(::stat((dir + "/got/outside.bin").c_str(), &st), 0);
    VL_EXPORT(lib, DLL_Close_socket)("relay-refused");
    std::system(("rm -rf '" + dir + "'").c_str());
}
