// The real libVL_cont.so and libsvcbridge.so against the fake call server: the integrated login with its
// buffers and codes, the retries as the server counts them, and the logout of the hole-punching client.

#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "CClientUdpHoles.h"
#include "UdtIo.h"
#include "VlContLibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using testpeers::Scripted;

namespace {

// The tests and helpers here reach the server through this function, and the lambda is its setup:
// time limits first, then the accounts, friendship, pending request and message that the tests
// expect to find. What one test changes on the server, such as a listed machine, can be met by a
// later one, so changing an account here can affect several tests.
testpeers::CallServerPeer& peer()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& server) {
        // Every answer here comes at once: the bound only ends a failure, and must hold on a loaded machine.
        dknet::set_io_timeout_ms(15000);
        UDPHOLES::CClientUdpHoles::instance().set_answer_timeout_ms(5000);
        auto& s = server.state();
        // ann's fields come back in her info buffer in another order,
        // "1#Ann,138,Dev,default.png,0,0,7", so the 7 given here ends up last.
        s.add_account({"ann@ex.com", "pw-ann", "Ann", "138", "Dev", "default.png", "7", "0", 0});
        s.add_account({"bob@ex.com", "pw-bob", "Bob", "139", "Ops", "default.png", "8", "0", 0});
        // The closing 4 sets cid apart from the other accounts: even the right password is
        // refused, with code 4.
        s.add_account({"cid@ex.com", "pw-cid", "Cid", "", "", "default.png", "9", "0", 4});
        s.add_account({"dan@ex.com", "pw-dan", "Dan", "", "", "default.png", "10", "0", 0});
        s.add_account({"eve@ex.com", "pw-eve", "Eve", "", "", "default.png", "11", "0", 0});
        s.make_friends("ann@ex.com", "bob@ex.com");
        s.add_pending("dan@ex.com", "ann@ex.com");
        s.add_message("ann@ex.com", "hello-ann");
    });
}

// Built on the first call and then shared, so the library's own state carries over from one test
// to the next.
VlContLibrary& lib()
{
    static VlContLibrary l;
    return l;
}

// The trailing () zero-fills each array, so a buffer the library never wrote to reads as an empty
// string instead of stray memory.
struct Buffers {
    std::unique_ptr<char[]> id{new char[1025]()}, info{new char[65535]()}, friends{new char[65535]()},
        messages{new char[65535]()}, pending{new char[65535]()}, machines{new char[65535]()};
};

// Calls peer() before lib(), so the server is set up by the time the library object is first
// created. The local text becomes the front of the machine identity.
int log_in(Buffers& b, const char* email, const char* password, const char* local = "LM-")
{
    peer();
    return VL_EXPORT(lib(), DLL_LOG_in)(email, password, "127.0.0.1", local, b.id.get(), b.info.get(),
                                        b.friends.get(), b.messages.get(), b.pending.get(), b.machines.get());
}

// Counts over the whole received list, which is not cleared here. Callers therefore take the count
// before and after a call and compare the difference.
int requests_of(int command)
{
    int n = 0;
    for (const auto& r : peer().received(9013))
        if (r.command() == command)
            ++n;
    return n;
}

// Datagrams arrive on their own time, so this polls up to 200 times with 10 ms between tries,
// about two seconds, and returns at the first match. Only the front of a datagram is compared, and
// one left from an earlier test counts too.
bool datagram_seen(const std::string& prefix)
{
    for (int i = 0; i < 200; ++i) {
        for (const auto& d : peer().hole_datagrams())
            if (d.compare(0, prefix.size(), prefix) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(LoginPeer, SeededAccountSignsInWithEveryBuffer)
{
    Buffers b;
    ASSERT_EQ(log_in(b, "ann@ex.com", "pw-ann"), 0);
    EXPECT_STREQ(b.id.get(), "LM-annexcom0");
    EXPECT_STREQ(b.machines.get(), "1#");
    EXPECT_STREQ(b.info.get(), "1#Ann,138,Dev,default.png,0,0,7");
    EXPECT_NE(std::strstr(b.friends.get(), "bob@ex.com"), nullptr) << b.friends.get();
    EXPECT_STREQ(b.messages.get(), "1#hello-ann#");
    EXPECT_NE(std::strstr(b.pending.get(), "dan@ex.com"), nullptr) << b.pending.get();
    // The chosen identity is registered and the hole-punching client signed in under it.
    ASSERT_EQ(peer().state().machines_of("ann@ex.com").size(), 1u);
    EXPECT_EQ(peer().state().machines_of("ann@ex.com")[0].id, "LM-annexcom0");
    EXPECT_TRUE(datagram_seen("LOGIN#ann@ex.com#LM-annexcom0"));

    // The same machine signs in again under its listed identity; another machine is refused with 11.
    Buffers again;
    ASSERT_EQ(log_in(again, "ann@ex.com", "pw-ann"), 0);
    EXPECT_STREQ(again.id.get(), "LM-annexcom0");
    Buffers other;
    // A marker is needed because the buffer starts empty: without it, a refusal that wrote an
    // empty identity would go unnoticed.
    std::strcpy(other.id.get(), "untouched");
    EXPECT_EQ(log_in(other, "ann@ex.com", "pw-ann", "XX-"), 11);
    EXPECT_STREQ(other.id.get(), "untouched");
}

TEST(LoginPeer, RefusalsHaveTheirCodes)
{
    Buffers b;
    EXPECT_EQ(log_in(b, "bob@ex.com", "wrong"), 2);
    EXPECT_EQ(log_in(b, "nobody@ex.com", "x"), 1);
    EXPECT_EQ(log_in(b, "cid@ex.com", "pw-cid"), 4);
    // The password below is right, so the refusal can only come from this scripted answer. -5 has
    // no code of its own and falls to 12.
    peer().script(50, Scripted::reply("-5#"));
    EXPECT_EQ(log_in(b, "bob@ex.com", "pw-bob"), 12);
    // The same buffer went through all four refusals, so an empty first byte shows that none of
    // them handed out an identity.
    EXPECT_EQ(b.id[0], '\0');
    EXPECT_TRUE(peer().state().machines_of("bob@ex.com").empty());
}

TEST(LoginPeer, RetriesReachTheServer)
{
    peer();
    // svcbridge learns the server's address from a login.
    ASSERT_EQ(VL_EXPORT(lib(), DLL_login_user)("eve@ex.com", "pw-eve", "127.0.0.1"), 0);
    auto friend_list = VL_EXPORT(lib(), DLL_getFriendList);
    auto group_id = VL_EXPORT(lib(), DLL_UserGroupID);
    std::unique_ptr<char[]> reply(new char[65535]());
    int len = 0;

    int before = requests_of(23);
    // As many refusals are queued as tries are expected. A sixth try would still raise the count,
    // so the check catches too many tries as well as too few.
    for (int i = 0; i < 5; ++i)
        peer().script(23, Scripted::refuse(1));
    EXPECT_EQ(friend_list("eve@ex.com", 2, reply.get(), &len), 1);
    EXPECT_EQ(requests_of(23) - before, 5);

    before = requests_of(25);
    for (int i = 0; i < 3; ++i)
        peer().script(25, Scripted::refuse(1));
    EXPECT_EQ(group_id("eve@ex.com", reply.get(), &len), 1);
    EXPECT_EQ(requests_of(25) - before, 3);

    before = requests_of(23);
    // The buffer may still hold a refusal from the calls above, and with an empty answer that old
    // text could be taken for the new reply and start the retries again.
    std::memset(reply.get(), 0, 65535);
    peer().script(23, Scripted::reply(""));
    EXPECT_EQ(friend_list("eve@ex.com", 2, reply.get(), &len), 0);
    EXPECT_EQ(requests_of(23) - before, 1);
}

TEST(LoginPeer, LogoutSignsTheHolePunchingClientOut)
{
    Buffers b;
    ASSERT_EQ(log_in(b, "eve@ex.com", "pw-eve"), 0);
    ASSERT_EQ(peer().state().machines_of("eve@ex.com").size(), 1u);
    VL_EXPORT(lib(), DLL_userClientLogout)(b.id.get(), "", 1);
    EXPECT_TRUE(datagram_seen(std::string("LOGOUT#") + b.id.get()));
    // Friends see the machine gone, and the account signs in again under the same identity.
    bool gone = false;
    // The server handles the logout in its own time, so the list is polled for up to about two
    // seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = peer().state().machines_of("eve@ex.com").empty();
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    Buffers again;
    EXPECT_EQ(log_in(again, "eve@ex.com", "pw-eve"), 0);
    // With the machine list empty again, the choice starts over and ends at the same identity with
    // 0.
    EXPECT_STREQ(again.id.get(), b.id.get());
}

TEST(LoginStubBridge, MissingFunctionsGiveTheirCodes)
{
    // This copy of the library finds the stub svcbridge in its own folder.
    VlContLibrary stubbed(std::string(VL_STUB_DIR) + "/libVL_cont.so");
    Buffers b;
    // The stub accepts step 1 and lists no machines, so the identity is chosen and written before
    // the missing step 2 ends the login with -3. That is why the buffer below is filled despite
    // the error.
    EXPECT_EQ(VL_EXPORT(stubbed, DLL_LOG_in)("a@b.c", "p", "1", "M-", b.id.get(), b.info.get(), b.friends.get(),
                                             b.messages.get(), b.pending.get(), b.machines.get()),
              -3);
    EXPECT_STREQ(b.id.get(), "M-abc0");
    char reply[65535] = "keep";
    int len = 0;
    EXPECT_EQ(VL_EXPORT(stubbed, DLL_getFriendList)("a@b.c", 2, reply, &len), -1);
    EXPECT_STREQ(reply, "keep");
    EXPECT_EQ(VL_EXPORT(stubbed, DLL_login_user)("a", "b", "c"), -1);
    EXPECT_EQ(VL_EXPORT(stubbed, DLL_Test)(), -1);
    // This export gives no code to check; the call only has to return although the stub has no
    // logout function.
    VL_EXPORT(stubbed, DLL_userClientLogout)("M-abc0", "", 1);
}
