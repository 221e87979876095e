// The one friend-list rule that the sign-in and every refresh use: order, the own client's key, "?" clients,
// blank records and pending accounts.

#include "core/facade/FriendListRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Neither the kind nor the network key is set here, so the kind 2 and the key that the cases
// expect for this client do not come from this helper's calls. The key in particular has to be
// picked out of the machine records.
UserInformation_Model own_record()
{
    UserInformation_Model own;
    own.set_account("me@x.cn");
    own.set_instance_id("@C++3381|SELFx");
    own.set_state(1);
    return own;
}

// account|instance|state|kind per entry.
std::vector<std::string> rule_summary(const std::list<UserInformation_Model>& list)
{
    std::vector<std::string> lines;
    for (const UserInformation_Model& entry : list)
        lines.push_back(entry.account() + "|" + entry.instance_id() + "|" + std::to_string(entry.state()) + "|"
                        + std::to_string(entry.friend_kind()));
    return lines;
}

} // namespace

TEST(FriendListRule, Rebuilds)
{
    const std::string self = "me@x.cn|@C++3381|SELFx|1|2";
    struct Case {
        const char* name;
        std::vector<std::string> machines, friends;
        std::string pending;
        std::vector<std::string> list;
        std::string own_key; // empty: the machine records do not name this client
    };
    // In the first case the machine record that holds SELFx supplies the key OWN and adds no
    // entry. M1x and M2x, and then the online friends a and c, each end up ahead of the one
    // before, which gives c, a, M2x, M1x. In the pending text the first field of a record (x or y)
    // is no account; accounts of the first record get kind 0, those of the second kind 1.
    const Case cases[] = {
        {"order: online friends and own clients ahead in reverse, offline behind in order, pending last",
         {"@C++3381|M1x,10.0.0.2,K1", "@C++3381|SELFx,10.0.0.1,OWN", "@C++3381|M2x,10.0.0.3,K2"},
         {"a,IA,A", "b,,B", "c,IC,C", "d,,D"},
         "1#x,p@x.cn#y,u@x.cn#",
         {self, "c|IC|1|2", "a|IA|1|2", "me@x.cn|@C++3381|M2x|1|2", "me@x.cn|@C++3381|M1x|1|2", "b||0|2", "d||0|2",
          "p@x.cn||0|0", "u@x.cn||0|1"},
         "OWN"},
        {"a \"?\" client goes when its friend has another entry, else shows offline without a client",
         {},
         {"d,S?1,D", "e,S?2,E", "e,IE,E", "f,S?3,F", "f,S?4,F"},
         "",
         {self, "f||0|2", "e|IE|1|2", "d||0|2"},
         ""},
        {"blank machine records and empty pending accounts are skipped",
         {"", "@C++3381|SELFx,10.0.0.1,OWN"},
         {},
         "1#x,,p@x.cn,#y,#",
         {self, "p@x.cn||0|0"},
         "OWN"},
        {"no friend records, and a pending reply that lost its closing piece: the own record alone",
         {},
         {},
         "1#x,p@x.cn",
         {self},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RebuiltFriendList rebuilt = rebuild_friend_list(own_record(), c.machines, c.friends, c.pending);
        EXPECT_EQ(rule_summary(rebuilt.list), c.list);
        // An empty expected key stands for two results at once: the flag is false and the key text
        // is empty.
        EXPECT_EQ(rebuilt.own_key_found, !c.own_key.empty());
        EXPECT_EQ(rebuilt.own_key, c.own_key);
        // The summary does not show keys, so the own entry's key needs its own check. Calling
        // front() relies on the own record leading the list even when all inputs are empty.
        EXPECT_EQ(rebuilt.list.front().network_key(), c.own_key);
    }
}
