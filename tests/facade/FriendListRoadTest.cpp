// The friend list through the program's real VL_cont and svcbridge against the call-server test peer: the
// integrated login registers this client, then the facade rebuilds the network manager's friend list from the
// server's friend, machine and pending-friend replies.

#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "DynamicLibrary.h"
#include "FacadeFixture.h"

#include <cstdlib>
#include <list>
#include <memory>

namespace {

// The test calls this again to add and read machines, so those calls must reach the same server
// state. In these accounts bob's "8" comes back as the web uid and "3" as the role code. cid gets
// no machine and so appears offline; dan has only asked to be a friend.
testpeers::CallServerPeer& peer()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& server) {
        auto& s = server.state();
        s.add_account({"ann@ex.com", "pw-ann", "Ann", "138", "Dev", "default.png", "7", "0", 0});
        s.add_account({"bob@ex.com", "pw-bob", u8"小波", "139", "Ops", "bob.png", "8", "3", 0});
        s.add_account({"cid@ex.com", "pw-cid", "Cid", "", "", "default.png", "9", "0", 0});
        s.add_account({"dan@ex.com", "pw-dan", "Dan", "", "", "default.png", "10", "0", 0});
        s.make_friends("ann@ex.com", "bob@ex.com");
        s.make_friends("ann@ex.com", "cid@ex.com");
        s.add_pending("dan@ex.com", "ann@ex.com");
        s.add_machine("bob@ex.com", {"@C++3381|BOBMACHINEx", "10.9.9.9", "BOBKEY", true});
    });
}

} // namespace

TEST(FriendListRoad, RebuiltFromTheServerThroughTheRealLibraries)
{
    // Brings the server up before the library is loaded and the login needs it.
    peer();
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    ASSERT_TRUE(library.loaded()) << library.error();
    const SYSTEM_DK facade(library);

    // The trailing () fills the buffers with zeros, so each one reads as an empty text until the
    // login writes to it.
    std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
        messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
    ASSERT_EQ(facade.log_in("ann@ex.com", "pw-ann", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                            messages.get(), pending.get(), machines.get()),
              0);
    // The login hands out this id, so the expected lines below are built from it.
    const std::string own_instance = id.get();
    ASSERT_FALSE(own_instance.empty());
    // Another client of the same account, signed in on another machine after this one.
    peer().state().add_machine("ann@ex.com", {"@C++3381|ANNOTHERx", "10.0.0.5", "ANNKEY2", true});

    ManageNetObj net(quiet_services());
    UserInformation_Model own;
    own.set_account("ann@ex.com");
    own.set_instance_id(own_instance);
    own.set_state(1);
    // The manager must know its own user before the list is built; no network key is set here.
    net.set_my_user_info(own);

    ASSERT_TRUE(facade.get_friend_list("ann@ex.com", 1, net));
    std::list<UserInformation_Model> list;
    net.copy_friend_list(list);
    std::vector<std::string> lines;
    for (const UserInformation_Model& entry : list)
        lines.push_back(entry.account() + "|" + entry.instance_id() + "|" + std::to_string(entry.state()) + "|" +
                        std::to_string(entry.friend_kind()));
    // Each line is account, instance, state and kind. The instance ids contain a bar themselves,
    // so bob's line has four values, not five. ann appears twice, once per machine, this client
    // first. cid has no instance and state 0, and dan, still pending, comes last with kind 0.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ann@ex.com|" + own_instance + "|1|2",
                         "bob@ex.com|@C++3381|BOBMACHINEx|1|2",
                         "ann@ex.com|@C++3381|ANNOTHERx|1|2",
                         "cid@ex.com||0|2",
                         "dan@ex.com||0|0",
                     }));
    // Stops the test on a short list, as the iterators below would run past its end.
    ASSERT_EQ(list.size(), 5u);
    const UserInformation_Model& bob = *std::next(list.begin());
    EXPECT_EQ(bob.nickname(), gbk(u8"小波"));
    EXPECT_EQ(bob.ip(), "10.9.9.9");
    EXPECT_EQ(bob.network_key(), "BOBKEY");
    EXPECT_EQ(bob.role_code(), "3");
    EXPECT_EQ(bob.web_uid(), "8");
    EXPECT_EQ(std::next(list.begin(), 2)->network_key(), "ANNKEY2");
    // Picks this client's own entry among ann's two machines. Its key was not given to the manager
    // above, so it must match the server's.
    for (const testpeers::Machine& machine : peer().state().machines_of("ann@ex.com")) {
        if (machine.id == own_instance) {
            EXPECT_EQ(net.my_user_info_copy().network_key(), machine.netkey);
        }
    }
    // A pending friend carries this fixed text as nickname, not the server's "Dan".
    EXPECT_EQ(list.back().nickname(), gbk(u8"未确认好友"));

    // The profile of a user known only by account, through the same road.
    UserInformation_Model profile;
    // Only the account is filled in, so the values below can come only from the refresh.
    profile.set_account("bob@ex.com");
    ASSERT_TRUE(profile.refresh_from_server(facade));
    EXPECT_EQ(profile.nickname(), gbk(u8"小波"));
    EXPECT_EQ(profile.avatar(), "bob.png");
    EXPECT_EQ(profile.web_uid(), "8");
}
