// The login's reply loaders on golden replies: the profile, the friend list's order and its "?" instances,
// pending friends, a reply that lost its closing "#", and offline messages replayed once each.

#include "program/LoginReplies.h"
#include "qt/GbkCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tests turn reply text into the zero-filled, fixed-size buffer that the loaders read, run a
// loader, and compare the records or messages it returns. Friend list tests start from
// own_record() and flatten the result with summary(), so one vector comparison covers order,
// instance, state and name together. Text given to reply() must be shorter than kLoginReplySize,
// because the copy is not bounded here and the zeros left behind it end the string.
std::unique_ptr<char[]> reply(const std::string& text)
{
    std::unique_ptr<char[]> buffer(new char[kLoginReplySize]());
    std::memcpy(buffer.get(), text.data(), text.size());
    return buffer;
}

// The instance id matters: a machine reply entry with this same id sets own_key_found and supplies
// the network key, while entries with other ids become further rows under this account.
UserInformation_Model own_record()
{
    UserInformation_Model own;
    own.set_account("me@x.com");
    own.set_instance_id("@C++3381|OWN");
    own.set_nickname("Me");
    own.set_state(1);
    return own;
}

std::vector<std::string> summary(const std::list<UserInformation_Model>& list)
{
    std::vector<std::string> out;
    for (const UserInformation_Model& r : list)
        out.push_back(r.account() + "|" + r.instance_id() + "|" + std::to_string(r.state()) + "|"
                      + from_gbk(r.nickname()).toStdString());
    return out;
}

} // namespace

TEST(LoginReplies, ProfileFields)
{
    // A reply without the leading "1#" gives the placeholder nickname, while a bare "1#" counts as
    // a success with empty fields. In the full reply the fields at 0 to 3 are nickname, mobile,
    // department and avatar, x and y are passed over, position 6 gives web uid 1001, and "extra"
    // is ignored.
    struct Case {
        std::string reply;
        std::string nickname, mobile, department, avatar, web_uid;
    } cases[] = {
        {"Alice", u8"未获取到", "", "", "", ""},
        {"1#", "", "", "", "", ""},
        {u8"1#小爱,138,Dev,pic.png,x,y,1001,extra", u8"小爱", "138", "Dev", "pic.png", "1001"},
        {"", u8"未获取到", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        UserInformation_Model record;
        auto buffer = reply(c.reply);
        load_profile_reply(record, buffer.get());
        EXPECT_EQ(record.nickname(), to_gbk(QString::fromStdString(c.nickname)));
        EXPECT_EQ(record.mobile(), c.mobile);
        EXPECT_EQ(record.department(), c.department);
        EXPECT_EQ(record.avatar(), c.avatar);
        EXPECT_EQ(record.web_uid(), c.web_uid);
    }
}

TEST(LoginReplies, FriendListOrderInstancesAndPending)
{
    auto friends = reply("1#a@x.com,IA1,A,,,,,,,1#b@x.com,,B,,,,,,,2#a@x.com,IA2,A,,,,,,,1#c@x.com,,C#"
                         "d@x.com,S?1,D#e@x.com,S?2,E#e@x.com,IE,E#");
    // The entry with the own id gives its key to the first record instead of adding a row, and the
    // empty piece between the two "#" adds nothing.
    const std::string machines = "1#@C++3381|OWN,10.0.0.1,nk-own##@C++3381|M2,10.0.0.2,nk2#@C++3381|M3,10.0.0.3,nk3#";
    // In the pending reply the first group holds unconfirmed friends and the second unregistered
    // ones. The leading x and y are not accounts and produce no rows.
    const FriendListReplies built =
        build_friend_list(own_record(), friends.get(), machines, "1#x,p1@x.com,p2@x.com#y,u1@x.com#");
    const std::string unconfirmed = u8"未确认好友", unregistered = u8"未注册好友";
    // Entries that came with an instance id stand after the own record in the reverse of the
    // reply's order, so IA2 precedes IA1. The account's other machines follow, also reversed, then
    // friends without an instance in reply order, then the pending ones.
    const std::vector<std::string> expected = {
        "me@x.com|@C++3381|OWN|1|Me",
        "e@x.com|IE|1|E",
        // d has only a store-house instance: listed once, offline; e's is dropped for its real one.
        "d@x.com||0|D",
        "a@x.com|IA2|1|A",
        "a@x.com|IA1|1|A",
        "me@x.com|@C++3381|M3|1|Me",
        "me@x.com|@C++3381|M2|1|Me",
        "b@x.com||0|B",
        "c@x.com||0|C",
        "p1@x.com||0|" + unconfirmed,
        "p2@x.com||0|" + unconfirmed,
        "u1@x.com||0|" + unregistered,
    };
    EXPECT_EQ(summary(built.list), expected);
    EXPECT_TRUE(built.own_key_found);
    EXPECT_EQ(built.list.front().network_key(), "nk-own");
    // Position 5 is the M3 row: own record, e, d and the two instances of a come before it.
    EXPECT_EQ(std::next(built.list.begin(), 5)->network_key(), "nk3");
    EXPECT_EQ(std::next(built.list.begin(), 5)->ip(), "10.0.0.3");
    // The last row is u1, from the unregistered group, with kind 1; three back from the end is p1,
    // from the unconfirmed group, with kind 0.
    EXPECT_EQ(std::prev(built.list.end())->friend_kind(), 1);
    EXPECT_EQ(std::prev(built.list.end(), 3)->friend_kind(), 0);
}

TEST(LoginReplies, FriendRepliesThatLoadLess)
{
    struct Case {
        std::string friends, pending;
        std::vector<std::string> accounts;
    } cases[] = {
        // Without the closing "#" the last entry is taken for the closing piece.
        {"1#a@x.com,,A#b@x.com,,B", "", {"me@x.com", "a@x.com"}},
        {"-1#a@x.com,,A#", "", {"me@x.com"}},
        {"", "", {"me@x.com"}},
        {"0#a@x.com,,A#", "", {"me@x.com"}},
        {"1#", "1#x,p@x.com", {"me@x.com"}},
        {"1#", "1#x,p@x.com#y#", {"me@x.com", "p@x.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.friends + " / " + c.pending);
        auto friends = reply(c.friends);
        const FriendListReplies built = build_friend_list(own_record(), friends.get(), "1#", c.pending);
        std::vector<std::string> accounts;
        for (const UserInformation_Model& r : built.list)
            accounts.push_back(r.account());
        EXPECT_EQ(accounts, c.accounts);
        EXPECT_FALSE(built.own_key_found);
    }
}

TEST(LoginReplies, FriendTextsComeInTheLocalCodePage)
{
    // The reply arrives in UTF-8 and the record keeps its nickname and department in GBK. This
    // entry fills all ten fields, so it shows their order from account to web uid.
    auto friends = reply(u8"1#a@x.com,IA,小爱,a.png,部门,139,10.1.1.1,nk,r,77#");
    const FriendListReplies built = build_friend_list(own_record(), friends.get(), "1#", "");
    // With only one record, back() would be the own record and the checks below would compare the
    // wrong one.
    ASSERT_EQ(built.list.size(), 2u);
    const UserInformation_Model& a = built.list.back();
    EXPECT_EQ(a.nickname(), to_gbk(QString::fromUtf8(u8"小爱")));
    EXPECT_EQ(a.department(), to_gbk(QString::fromUtf8(u8"部门")));
    EXPECT_EQ(a.avatar(), "a.png");
    EXPECT_EQ(a.mobile(), "139");
    EXPECT_EQ(a.ip(), "10.1.1.1");
    EXPECT_EQ(a.network_key(), "nk");
    EXPECT_EQ(a.role_code(), "r");
    EXPECT_EQ(a.web_uid(), "77");
}

TEST(LoginReplies, OfflineMessagesEachOnce)
{
    // Repeats are dropped even when other messages stand between them, as with the last
    // add_friend, and so is the empty piece. The account goes before the fields of add_friend but
    // after the first field of join_group, whose bare form leaves that field empty. The unknown
    // kind k becomes MSGOTHER.
    const std::vector<QByteArray> messages = offline_messages(
        "me@x.com", u8"1#add_friend,x,y#add_friend,x,y##k,x,y#join_group,7,z#join_group#k,你好#add_friend,x,y#");
    const std::vector<QByteArray> expected = {
        "msg#MsgOfAddFriend,me@x.com,x,y#",
        "msg#MSGOTHER,x,y#",
        "msg#MsgOfAddGroupMember,7,me@x.com,z#",
        "msg#MsgOfAddGroupMember,,me@x.com#",
        QByteArray::fromStdString("msg#MSGOTHER," + to_gbk(QString::fromUtf8(u8"你好")) + "#"),
    };
    EXPECT_EQ(messages, expected);
    EXPECT_TRUE(offline_messages("me@x.com", "1#").empty());
    EXPECT_TRUE(offline_messages("me@x.com", "1#k,x").empty());
    // A message longer than a block is cut to 1024 bytes at a whole character.
    std::string longer = "1#k,";
    // The 600 characters take 1800 bytes in UTF-8 and 1200 in GBK, so the message exceeds 1024
    // bytes in either encoding.
    for (int i = 0; i < 600; ++i)
        longer += u8"字";
    longer += "#";
    const std::vector<QByteArray> cut = offline_messages("me@x.com", longer);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(cut[0].size(), 1024);
    EXPECT_GT(cut[0].size(), 600);
    // A character cut in half would decode to U+FFFD, the replacement character.
    EXPECT_FALSE(from_gbk(cut[0].toStdString()).contains(QChar(0xFFFD)));
}
