// Two clients signed in as friends against the test peers, one in this process and one in
// tests/answering_client: with no LAN address the connection goes through hole punching, and every transfer on it
// moves in whole 1025-byte relay blocks.

#include "AnsweringClient.h"
#include "CallServerPeer.h"
#include "VlContLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

TEST(RelayedConnection, CarriesBlocksFramedInWholeRelayBlocks)
{
    testpeers::CallServerPeer server(AnsweringClient::loopback_address(30));
    ASSERT_TRUE(server.start());
    server.state().add_account({"ann@ex.com", "pw", "Ann", "", "", "default.png", "1", "0", 0});
    server.state().add_account({"bob@ex.com", "pw", "Bob", "", "", "default.png", "2", "0", 0});
    server.state().make_friends("ann@ex.com", "bob@ex.com");
    // Before the library reads its configuration.
    setenv("VARBOLINTE_SERVER", server.address().c_str(), 1);

    AnsweringClient bob({"--login", "bob@ex.com", "pw", "@C++B-"}, {"VARBOLINTE_SERVER=" + server.address()});
    ASSERT_TRUE(bob.ready());

    VlContLibrary lib;
    std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
        messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
    ASSERT_EQ(VL_EXPORT(lib, DLL_LOG_in)("ann@ex.com", "pw", "127.0.0.1", "@C++A-", id.get(), info.get(),
                                         friends.get(), messages.get(), pending.get(), machines.get()),
              0);

    const VL_ContHandle h = VL_EXPORT(lib, DLL_Cont_connect)("", "@C++B-bobexcom0", "echo");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(bob.wait_line("@@ punched sock#"), "");
    EXPECT_EQ(bob.wait_line("@@ type"), "@@ type echo");

    auto send = VL_EXPORT(lib, DLL_Cont_send);
    auto recv = VL_EXPORT(lib, DLL_Cont_recv);
    long echoed_blocks = 0;
    for (int n : {1025, 1026, 2050}) {
        std::string data(n, '\0');
        for (int i = 0; i < n; ++i)
            data[i] = static_cast<char>('a' + (i + n) % 26);
        ASSERT_EQ(send(h, data.data(), n), 1) << n;
        // The peer echoes whole blocks: a 1026-byte send comes back as 2050 bytes, the tail zero-filled.
        const int blocks = (n + 1024) / 1025;
        echoed_blocks += blocks;
        std::string back(blocks * 1025, 'x');
        int received = 0;
        ASSERT_EQ(recv(h, &back[0], blocks * 1025, &received), 1) << n;
        EXPECT_EQ(received, blocks * 1025) << n;
        EXPECT_EQ(back, data + std::string(blocks * 1025 - n, '\0')) << n;
    }
    EXPECT_TRUE(VL_EXPORT(lib, DLL_Cont_close)(h));
    EXPECT_EQ(bob.wait_line("@@ echoed"), "@@ echoed " + std::to_string(echoed_blocks));
}
