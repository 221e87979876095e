// Calls made before any login have no server address: they fail at once, sending nothing anywhere.

#include "svcbridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

TEST(ColdStart, CallsBeforeLoginFailPromptlyWithTheirConnectResult)
{
    std::unique_ptr<char[]> reply(new char[65535]());
    int len = -7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Client_getuserinfo("a@x", reply.get(), &len), 1);
    EXPECT_EQ(Client_GetUserMsg("a@x", reply.get(), &len), 0);
    EXPECT_EQ(Client_GetShares("a@x", reply.get(), &len, 0), 1);
    EXPECT_EQ(Client_AddStoreHouseSyncFolderFollower("a@x", "i", "p", "b@x,+1", 0, reply.get(), &len), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(reply[0], '\0');
    EXPECT_EQ(len, 0); // set to 0 by the sync-folder call before it tried
}
