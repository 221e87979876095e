// Every export against the fake call server: the bytes that went out (12-byte headers, preludes, payload
// layouts, picture heads), the rendezvous datagrams, the reply and its length, and the result.

#include "CClientUdpHoles.h"
#include "PeerFixture.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Rows leave their trailing fields (datagrams, length) at the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using testpeers::Scripted;

namespace {

// In lower case, since the login calls lower-case the address they are given and the expected
// bytes are built from this one.
const std::string E = "a@example.com";
const std::string F = "friend@example.com";
const std::string E50 = "abcdefghij@abcdefghij.abcdefghij.abcdefghij.abcdef"; // exactly 50 bytes

// The port of the file server is the peer's choice: kFileServer stands for it.
constexpr int kFileServer = -1;

// One message as the peer records it. A call's messages are compared with the expected ones in the
// order of arrival, header and payload apart.
struct Wire {
    int port;
    std::string header;
    std::string payload;
};

// The length in the header is taken from the payload, so a row cannot contradict itself: req(51,
// acct(E)) expects header(51, 1, 50).
Wire req(int command, const std::string& payload)
{
    return {9013, header(command, 1, static_cast<int>(payload.size())), payload};
}

// Announces how many requests follow it: prelude(2) stands before the two of the first login step,
// prelude(4) before the four lists of the second. Its payload repeats the 12 bytes of its header.
Wire prelude(int n)
{
    return {9013, header(153, n, 12), header(153, n, 12)};
}

// The 50-byte account field that opens most payloads and is the whole payload of many requests.
std::string acct(const std::string& email)
{
    return Bytes(50).s(0, email);
}

// One call with what the peer answers and what it must have received. With no scripts the peer
// answers from its own state.
struct Row {
    std::string name;
    std::function<int(char* reply, int* len)> call;
    std::vector<std::pair<int, Scripted>> scripts;
    std::vector<Wire> wire;
    int result = 0;
    std::string reply;
    // Left empty, datagrams are not checked at all; it does not claim that none were sent.
    std::vector<std::string> datagrams;
    int len = -2; // -2: the reply's length
};

// One follower in a batch: 50 bytes of address, two bytes that align the number to four, and the
// right at 52, which makes 56.
std::string follower_entry(const std::string& email, int right)
{
    return Bytes(56).s(0, email).i(52, right);
}

// Builds the whole table. The lambdas capture nothing and run later, inside the test, so what they
// do to the peer happens after the test has cleared it.
std::vector<Row> rows()
{
    const Scripted ok = Scripted::reply("1#ok");
    std::vector<Row> r;
    // Users and login.
    r.push_back({"getuserinfo", [](char* b, int* l) { return Client_getuserinfo(E.c_str(), b, l); },
                 {{51, Scripted::reply("1#Nick,138,Dept,a.png,0,0,77")}}, {req(51, acct(E))}, 0,
                 "1#Nick,138,Dept,a.png,0,0,77"});
    // An address of exactly 50 bytes fills its field with no room for a terminator, so the
    // receiver has to go by the width of the field.
    r.push_back({"email_of_50_bytes_has_no_terminator",
                 [](char* b, int* l) { return Client_getuserinfo(E50.c_str(), b, l); }, {{51, ok}},
                 {req(51, E50)}, 0, "1#ok"});
    // The 51st character is dropped and the field after it stays untouched: the bytes equal those
    // of the row above.
    r.push_back({"email_of_51_bytes_is_cut",
                 [](char* b, int* l) { return Client_getuserinfo((E50 + "Z").c_str(), b, l); }, {{51, ok}},
                 {req(51, E50)}, 0, "1#ok"});
    // The fields start at 0, 50, 70 and 90, which gives name and number 20 bytes each and the
    // department the last 50 of the 140.
    r.push_back({"updateuserinfo",
                 [](char* b, int* l) { return Client_updateuserinfo(E.c_str(), "Nick", "138", "Dept", b, l); },
                 {{52, ok}}, {req(52, Bytes(140).s(0, E).s(50, "Nick").s(70, "138").s(90, "Dept"))}, 0, "1#ok"});
    r.push_back({"SelectUserMac", [](char* b, int* l) { return Client_SelectUserMac(E.c_str(), b, l, 0); },
                 {{32, ok}}, {req(32, acct(E))}, 0, "1#ok"});
    // An empty address is replaced by "ee" before it is sent.
    r.push_back({"SelectUserMac_empty_email_sends_ee", [](char* b, int* l) { return Client_SelectUserMac("", b, l, 0); },
                 {{32, ok}}, {req(32, acct("ee"))}, 0, "1#ok"});
    // The last argument selects the command, 32 for 0 and 68 for 1; the payload is the same.
    r.push_back({"SelectUserMac_flag_sends_68", [](char* b, int* l) { return Client_SelectUserMac(E.c_str(), b, l, 1); },
                 {{68, ok}}, {req(68, acct(E))}, 0, "1#ok"});
    r.push_back({"GetUserMsg", [](char* b, int* l) { return Client_GetUserMsg(E.c_str(), b, l); }, {{39, ok}},
                 {req(39, acct(E))}, 0, "1#ok"});
    // Not scripted: the peer does not know this account and says so with "1#0".
    r.push_back({"IsHaveEmail_from_state", [](char* b, int* l) { return Client_IsHaveEmail(F.c_str(), b, l); }, {},
                 {req(41, acct(F))}, 0, "1#0"});
    r.push_back({"GetUserUndeterminedFriends",
                 [](char* b, int* l) { return Client_GetUserUndeterminedFriends(E.c_str(), b, l); }, {},
                 {req(66, acct(E))}, 0, "1#x#y#"});
    // The address is lower-cased in the caller's own buffer, so it must be writable. This export
    // returns 1 where most rows expect 0, and the three datagrams must arrive in this order.
    r.push_back({"userlogin_createlist_lower_cases_and_logs_in_the_hole_client",
                 [](char* b, int* l) {
                     char email[1025] = "A@Example.COM";
                     const int result = userlogin_createlist(email, "@C++3381|KEYA", b, l);
                     EXPECT_STREQ(email, "a@example.com");
                     return result;
                 },
                 {{34, ok}}, {req(34, Bytes(150).s(0, E).s(50, "@C++3381|KEYA"))}, 1, "1#ok",
                 {"LOGIN#a@example.com#@C++3381|KEYA", "LOGINSERVER#a@example.com#@C++3381|KEYA",
                  "USERLIST#a@example.com"}});
    // A refusal is not an error of the call: the result is 0 and the caller finds "-2#" in the
    // text.
    r.push_back({"UserLogin",
                 [](char* b, int* l) { return Client_UserLogin(E.c_str(), "0123456789abcdef", "10.0.0.2", b, l); },
                 {{50, Scripted::refuse(2)}},
                 {req(50, Bytes(150).s(0, E).s(50, "0123456789abcdef").s(100, "10.0.0.2"))}, 0, "-2#"});
    // Both requests share one prelude. "-3#" from the login does not stop the step, so the machine
    // list is still fetched into its own buffer.
    r.push_back({"step1_login_and_machine_list",
                 [](char* b, int* l) {
                     std::unique_ptr<char[]> machines(new char[65535]());
                     int machines_len = -1;
                     const int result = Client_UserLogin_Integrate_step1(E.c_str(), "pw", "10.0.0.2", b, l,
                                                                         machines.get(), &machines_len);
                     EXPECT_STREQ(machines.get(), "1#m1,ip,nk#");
                     // "1#m1,ip,nk#" has 11 characters; the terminator is not counted.
                     EXPECT_EQ(machines_len, 11);
                     return result;
                 },
                 {{50, Scripted::reply("-3#")}, {32, Scripted::reply("1#m1,ip,nk#")}},
                 {prelude(2), req(50, Bytes(150).s(0, E).s(50, "pw").s(100, "10.0.0.2")), req(32, acct(E))}, 0,
                 "-3#"});
    // "-1#" does stop it: the result is 2 and command 32 is not sent, although the prelude has
    // already announced two requests. The buffer for the machines keeps its old text.
    r.push_back({"step1_refusal_returns_2_without_machine_list",
                 [](char* b, int* l) {
                     char machines[64] = "untouched";
                     int machines_len = -1;
                     const int result =
                         Client_UserLogin_Integrate_step1(E.c_str(), "pw", "ip", b, l, machines, &machines_len);
                     EXPECT_STREQ(machines, "untouched");
                     return result;
                 },
                 {{50, Scripted::reply("-1#")}},
                 {prelude(2), req(50, Bytes(150).s(0, E).s(50, "pw").s(100, "ip"))}, 2, "-1#"});
    // The registration with 34 goes out before the prelude, which is why the prelude counts four
    // and not five. Each list must end up in its own buffer.
    r.push_back({"step2_registers_logs_in_and_fetches_four_lists",
                 [](char* b, int* l) {
                     char email[1025] = "A@example.com";
                     std::unique_ptr<char[]> friends(new char[65535]()), msgs(new char[65535]()),
                         pending(new char[65535]());
                     int fl = 0, ml = 0, pl = 0;
                     const int result = Client_UserLogin_Integrate_step2(email, "mid", b, l, friends.get(), &fl,
                                                                         msgs.get(), &ml, pending.get(), &pl);
                     EXPECT_STREQ(friends.get(), "1#f");
                     EXPECT_STREQ(msgs.get(), "1#m");
                     EXPECT_STREQ(pending.get(), "1#p");
                     EXPECT_EQ(pl, 3);
                     return result;
                 },
                 {{34, ok},
                  {51, Scripted::reply("1#info")},
                  {23, Scripted::reply("1#f")},
                  {39, Scripted::reply("1#m")},
                  {66, Scripted::reply("1#p")}},
                 {req(34, Bytes(150).s(0, E).s(50, "mid")), prelude(4), req(51, acct(E)), req(23, acct(E)),
                  req(39, acct(E)), req(66, acct(E))},
                 0, "1#info",
                 {"LOGIN#a@example.com#mid", "LOGINSERVER#a@example.com#mid", "USERLIST#a@example.com"}});
    // The older form uses another prelude: count 1, a length of 5, and only the first five bytes
    // of the header as payload. Commands 23 and 32 are not scripted, so their buffers are not
    // compared.
    r.push_back({"older_single_call_login",
                 [](char* b, int* l) {
                     char email[1025] = "a@example.com";
                     std::unique_ptr<char[]> r2(new char[65535]()), r3(new char[65535]()), r4(new char[65535]()),
                         r5(new char[65535]());
                     int l2 = 0, l3 = 0, l4 = 0, l5 = 0;
                     // The last two arguments may be null, as this call shows.
                     const int result = Client_UserLogin_Integrate(email, "pw", "ip", "mid", b, l, r2.get(), &l2,
                                                                   r3.get(), &l3, r4.get(), &l4, r5.get(), &l5,
                                                                   nullptr, nullptr);
                     EXPECT_STREQ(r2.get(), "1#info");
                     EXPECT_STREQ(r5.get(), "1#msgs");
                     return result;
                 },
                 {{50, Scripted::reply("1#welcome")}, {34, ok}, {51, Scripted::reply("1#info")},
                  {39, Scripted::reply("1#msgs")}},
                 {{9013, header(153, 1, 5), header(153, 1, 5).substr(0, 5)},
                  req(50, Bytes(150).s(0, E).s(50, "pw").s(100, "ip")),
                  req(34, Bytes(150).s(0, E).s(50, "mid")),
                  req(51, acct(E)),
                  req(23, acct(E)),
                  req(32, acct(E)),
                  req(39, acct(E))},
                 0, "1#welcome",
                 {"LOGIN#a@example.com#mid", "LOGINSERVER#a@example.com#mid", "USERLIST#a@example.com"}});
    // Friends and groups.
    r.push_back({"FriendList_type1_sends_24", [](char* b, int* l) { return SelectUserFriendList(E.c_str(), 1, b, l); },
                 {{24, ok}}, {prelude(1), req(24, acct(E))}, 0, "1#ok"});
    // The type picks the command: 1 sends 24, 2 sends 23, and the next row shows 3 sending 0.
    r.push_back({"FriendList_type2_sends_23", [](char* b, int* l) { return SelectUserFriendList(E.c_str(), 2, b, l); },
                 {{23, ok}}, {prelude(1), req(23, acct(E))}, 0, "1#ok"});
    r.push_back({"FriendList_type3_sends_0", [](char* b, int* l) { return SelectUserFriendList(E.c_str(), 3, b, l); },
                 {{0, ok}}, {prelude(1), req(0, acct(E))}, 0, "1#ok"});
    // The friend's machine list is asked for first. "1#" names no machine, so the request goes to
    // the server as 67, with the text at offset 100 of 300 bytes.
    r.push_back({"friend_request_without_machines_goes_to_server",
                 [](char* b, int* l) { return user_add_group_friend(E.c_str(), F.c_str(), 1, b, l, "hello"); },
                 {{32, Scripted::reply("1#")}, {67, ok}},
                 {req(32, acct(F)), req(67, Bytes(300).s(0, E).s(50, F).s(100, "hello"))}, 0, "1#ok"});
    // With machines online the server gets no 67; each machine gets a datagram instead. An entry
    // counts once a # closes it, so "tail" is ignored. The datagram ends after the second address
    // and does not carry "hello".
    r.push_back({"friend_request_to_online_machines_goes_to_each",
                 [](char* b, int* l) { return user_add_group_friend(E.c_str(), F.c_str(), 1, b, l, "hello"); },
                 {{32, Scripted::reply("1#m1,x#m2,y#tail")}}, {req(32, acct(F))}, 0, "1#",
                 {"PEERMSG#m1,x#MsgOfAddFriend,a@example.com,friend@example.com,",
                  "PEERMSG#m2,y#MsgOfAddFriend,a@example.com,friend@example.com,"}});
    // A refused machine list ends the call: its text is handed to the caller and nothing more is
    // sent.
    r.push_back({"friend_request_with_refused_machine_list",
                 [](char* b, int* l) { return user_add_group_friend(E.c_str(), F.c_str(), 1, b, l, "hello"); },
                 {{32, Scripted::reply("-1#")}}, {req(32, acct(F))}, 0, "-1#"});
    // From here on the operation number alone picks the command, 2 giving 18 and 3 giving 35, and
    // no machine list is asked for.
    r.push_back({"friend_operation_2_sends_18",
                 [](char* b, int* l) { return user_add_group_friend(E.c_str(), F.c_str(), 2, b, l, ""); },
                 {{18, ok}}, {req(18, Bytes(100).s(0, E).s(50, F))}, 0, "1#ok"});
    r.push_back({"friend_operation_3_sends_35",
                 [](char* b, int* l) { return user_add_group_friend(E.c_str(), F.c_str(), 3, b, l, ""); },
                 {{35, ok}}, {req(35, Bytes(100).s(0, E).s(50, F))}, 0, "1#ok"});
    // A number with no meaning to the call still sends a request, as command 0.
    r.push_back({"friend_operation_other_sends_0",
                 [](char* b, int* l) { return user_add_group_friend(E.c_str(), F.c_str(), 9, b, l, ""); },
                 {{0, ok}}, {req(0, Bytes(100).s(0, E).s(50, F))}, 0, "1#ok"});
    // A request has room for eight names, 50 + 8 * 50 = 450 bytes, so nine names take two. The
    // last comma adds no empty name. The replies are joined without their "1#".
    r.push_back({"batch_friends_send_every_item_in_eights",
                 [](char* b, int* l) {
                     return user_add_batch_friends(E.c_str(), "b1,b2,b3,b4,b5,b6,b7,b8,b9,", "", b, l);
                 },
                 {{56, Scripted::reply("1#first;")}, {56, Scripted::reply("1#second")}},
                 {req(56, Bytes(450).s(0, E).s(50, "b1").s(100, "b2").s(150, "b3").s(200, "b4").s(250, "b5")
                              .s(300, "b6").s(350, "b7").s(400, "b8")),
                  req(56, Bytes(450).s(0, E).s(50, "b9"))},
                 0, "first;second"});
    r.push_back({"SelectUserGroupID", [](char* b, int* l) { return SelectUserGroupID(E.c_str(), b, l); }, {{25, ok}},
                 {req(25, acct(E))}, 0, "1#ok"});
    // The number goes out with its lowest byte first, so 0x01020304 becomes 04 03 02 01.
    r.push_back({"SelectGroupMembers_sends_four_bytes", [](char* b, int* l) { return SelectGroupMembers(0x01020304, b, l); },
                 {{33, ok}}, {req(33, std::string("\x04\x03\x02\x01", 4))}, 0, "1#ok"});
    r.push_back({"SelectGroupMembersFromEmail",
                 [](char* b, int* l) { return Client_SelectGroupMembersFromEmail(E.c_str(), b, l); }, {{48, ok}},
                 {req(48, acct(E))}, 0, "1#ok"});
    // Not scripted: the peer has no such account and answers "-1#". The number at 100 comes after
    // two 50-byte fields.
    r.push_back({"creategroup_for_no_account", [](char* b, int* l) { return creategroup(F.c_str(), "Studio", 9, b, l); },
                 {}, {req(7, Bytes(104).s(0, F).s(50, "Studio").i(100, 9))}, 0, "-1#"});
    // Checked before connecting, hence no expected messages. The call writes "-5#" itself; # and
    // comma are the separators of the reply texts, and the next row tests the comma.
    r.push_back({"creategroup_refuses_hash_without_connection",
                 [](char* b, int* l) { return creategroup(E.c_str(), "a#b", 9, b, l); }, {}, {}, 0, "-5#"});
    r.push_back({"creategroup_refuses_comma_without_connection",
                 [](char* b, int* l) { return creategroup(E.c_str(), "a,b", 9, b, l); }, {}, {}, 0, "-5#"});
    // Takes the same course as a friend request: ask for the machines, and with none online send
    // to the server. The 120 bytes are fields of 50, 20 and 50, and the invitation text is not
    // among them.
    r.push_back({"addgroupmember_falls_back_to_8",
                 [](char* b, int* l) { return addgroupmember(E.c_str(), "join us", "g12", F.c_str(), b, l); },
                 {{32, Scripted::reply("1#")}, {8, ok}},
                 {req(32, acct(F)), req(8, Bytes(120).s(0, E).s(50, "g12").s(70, F))}, 0, "1#ok"});
    // Here the invitation text does travel, as the last part of the datagram.
    r.push_back({"addgroupmember_online_member",
                 [](char* b, int* l) { return addgroupmember(E.c_str(), "join us", "g12", F.c_str(), b, l); },
                 {{32, Scripted::reply("1#m1,x#")}}, {req(32, acct(F))}, 0, "1#",
                 {"PEERMSG#m1,x#MsgOfAddGroupMember,g12,friend@example.com,join us"}});
    // The group hears of it after the server has answered exactly "1#". The final number in the
    // datagram tells the events apart: 1 for joining, 2 for refusing, 3 for deleting the group.
    r.push_back({"agree_join_group_tells_the_group_on_exact_success",
                 [](char* b, int* l) { return agree_join_group(E.c_str(), 77, b, l); }, {{16, Scripted::reply("1#")}},
                 {req(16, Bytes(56).s(0, E).i(52, 77))}, 0, "1#", {"GROUPMSG#77#a@example.com#1"}});
    // Told without waiting for the server, so a reply of "1#ok" does not hold the datagram back.
    r.push_back({"refuse_join_group_tells_the_group_first",
                 [](char* b, int* l) { return refuse_join_group(E.c_str(), 77, b, l); }, {{9, ok}},
                 {req(9, Bytes(56).s(0, E).i(52, 77))}, 0, "1#ok", {"GROUPMSG#77#a@example.com#2"}});
    r.push_back({"DeleteGroup_tells_the_group_first", [](char* b, int* l) { return Client_DeleteGroup(E.c_str(), 77, b, l); },
                 {{49, ok}}, {req(49, Bytes(56).s(0, E).i(52, 77))}, 0, "1#ok", {"GROUPMSG#77#a@example.com#3"}});
    r.push_back({"UpdateGroupInfo", [](char* b, int* l) { return Client_UpdateGroupInfo(E.c_str(), 5, "Name", b, l); },
                 {{38, ok}}, {req(38, Bytes(108).s(0, E).i(52, 5).s(56, "Name"))}, 0, "1#ok"});
    // Shares.
    const std::string share = Bytes(916).s(0, "sid").s(45, "/home/a/x").s(305, "1MB").s(330, E).s(380, "MK")
                                  .s(480, "long text").i(912, 2);
    // The 916-byte record starts its fields at 0 for the id, 45 path, 305 size, 330 owner, 380
    // machine, 480 text and 912 for the number. Creating a store house sends the same record under
    // command 81.
    r.push_back({"UploadShare",
                 [](char* b, int* l) {
                     return Client_UploadShare(E.c_str(), "MK", "sid", "/home/a/x", "1MB", "long text", 2, b, l);
                 },
                 {{69, ok}}, {req(69, share)}, 0, "1#ok"});
    // The full 916-byte record again, with just the id and the owner filled in.
    r.push_back({"DeleteShare_sends_only_id_and_owner",
                 [](char* b, int* l) { return Client_DeleteShare(E.c_str(), "sid", b, l); }, {{70, ok}},
                 {req(70, Bytes(916).s(0, "sid").s(330, E))}, 0, "1#ok"});
    // A request takes five followers after its 96 bytes of head, 96 + 5 * 56 = 376, so the sixth
    // needs a second one. "+1" is read as 1. The two replies come back as one text, "AB".
    r.push_back({"AddShareFollower_six_followers_in_two_batches",
                 [](char* b, int* l) {
                     return Client_AddShareFollower(E.c_str(), "sid", "f1,+1#f2,2#f3,-1#f4,+1#f5,0#f6,+2", b, l);
                 },
                 {{71, Scripted::reply("1#A")}, {71, Scripted::reply("1#B")}},
                 {req(71, Bytes(376).s(0, E).s(50, "sid").s(96, follower_entry("f1", 1)).s(152, follower_entry("f2", 2))
                              .s(208, follower_entry("f3", -1)).s(264, follower_entry("f4", 1))
                              .s(320, follower_entry("f5", 0))),
                  req(71, Bytes(376).s(0, E).s(50, "sid").s(96, follower_entry("f6", 2)))},
                 0, "AB"});
    r.push_back({"GetShares", [](char* b, int* l) { return Client_GetShares(E.c_str(), b, l, 1); }, {{72, ok}},
                 {prelude(1), req(72, Bytes(56).s(0, E).i(52, 1))}, 0, "1#ok"});
    // The numbers start at 96, the next multiple of four after a 45-byte id at 50.
    r.push_back({"GetShareComments",
                 [](char* b, int* l) { return Client_GetShareComments(E.c_str(), "sid", b, l, 1, 2, 3, 4); },
                 {{73, ok}},
                 {prelude(1), req(73, Bytes(112).s(0, E).s(50, "sid").i(96, 1).i(100, 2).i(104, 3).i(108, 4))}, 0,
                 "1#ok"});
    // Unlike the request above, the id here may take all 50 bytes from offset 50, so an id of that
    // length arrives uncut. The request is 112 bytes all the same.
    r.push_back({"GetShareFollower_has_a_50_byte_id_field",
                 [](char* b, int* l) { return Client_GetShareFollower(E.c_str(), E50.c_str(), b, l); }, {{80, ok}},
                 {prelude(1), req(80, Bytes(112).s(0, E).s(50, E50))}, 0, "1#ok"});
    r.push_back({"SetShareDiscussion", [](char* b, int* l) { return Client_SetShareDiscussion(E.c_str(), "sid", 1, b, l); },
                 {{86, ok}}, {req(86, Bytes(100).s(0, E).s(50, "sid").i(96, 1))}, 0, "1#ok"});
    // Store houses and sync folders.
    r.push_back({"CreateStoreHouse",
                 [](char* b, int* l) {
                     return Client_CreateStoreHouse(E.c_str(), "MK", "sid", "/home/a/x", "1MB", "long text", 2, b, l);
                 },
                 {{81, ok}}, {req(81, share)}, 0, "1#ok"});
    // Uses the share record too, with the machine field at 380 and the number at 912 not set.
    r.push_back({"UpdateStoreHouse",
                 [](char* b, int* l) { return Client_UpdateStoreHouse(E.c_str(), "hid", "/p", "2GB", "t430", b, l); },
                 {{82, ok}}, {req(82, Bytes(916).s(0, "hid").s(45, "/p").s(305, "2GB").s(330, E).s(480, "t430"))}, 0,
                 "1#ok"});
    // Sent in batches like share followers, so the reply loses its "1#" even when one request is
    // enough.
    r.push_back({"AddStoreHouseFollower",
                 [](char* b, int* l) { return Client_AddStoreHouseFollower(E.c_str(), "hid", "f1,+1", b, l); },
                 {{83, ok}}, {req(83, Bytes(376).s(0, E).s(50, "hid").s(96, follower_entry("f1", 1)))}, 0, "ok"});
    r.push_back({"SelectStoreHouse", [](char* b, int* l) { return Client_SelectStoreHouse(E.c_str(), b, l, 2); },
                 {{84, ok}}, {prelude(1), req(84, Bytes(56).s(0, E).i(52, 2))}, 0, "1#ok"});
    r.push_back({"SelectStoreHouseFollower",
                 [](char* b, int* l) { return Client_SelectStoreHouseFollower(E.c_str(), "hid", b, l); }, {{85, ok}},
                 {prelude(1), req(85, Bytes(112).s(0, E).s(50, "hid"))}, 0, "1#ok"});
    // The order of the arguments is not the order on the wire: "id6" goes to 455 and "path5" to
    // 500. Swapping them would still give a message of the right length, which is why each value
    // here names its position.
    r.push_back({"CreateStoreSyncFolder_puts_the_sixth_argument_before_the_fifth",
                 [](char* b, int* l) {
                     return Client_CreateStoreSyncFolder(E.c_str(), "MK", "id3", "path4", "path5", "id6", 1, b, l);
                 },
                 {{87, ok}},
                 {req(87, Bytes(764).s(0, E).s(50, "MK").s(150, "id3").s(195, "path4").s(455, "id6").s(500, "path5")
                              .i(760, 1))},
                 0, "1#ok"});
    // The head is larger here, so the followers start at 356; room for five gives 356 + 5 * 56 =
    // 636 bytes. The # at the end adds no empty follower.
    r.push_back({"SyncFolderFollower_batches_of_88",
                 [](char* b, int* l) {
                     return Client_AddStoreHouseSyncFolderFollower(E.c_str(), "id", "path", "f1,+1#f2,-1#", 0, b, l);
                 },
                 {{88, ok}},
                 {req(88, Bytes(636).s(0, E).s(50, "id").s(95, "path").s(356, follower_entry("f1", 1))
                              .s(412, follower_entry("f2", -1)))},
                 0, "ok"});
    // With the flag set there is no batching: one request under 97, the follower places left
    // unused, and the reply kept with its "1#".
    r.push_back({"SyncFolderFollower_flag_sends_one_97",
                 [](char* b, int* l) {
                     return Client_AddStoreHouseSyncFolderFollower(E.c_str(), "id", "path", "f1,+1", 1, b, l);
                 },
                 {{97, ok}}, {req(97, Bytes(636).s(0, E).s(50, "id").s(95, "path"))}, 0, "1#ok"});
    r.push_back({"SelectStoreHouseSyncFolder",
                 [](char* b, int* l) { return Client_SelectStoreHouseSyncFolder(E.c_str(), b, l, 0); }, {{89, ok}},
                 {prelude(1), req(89, Bytes(56).s(0, E).i(52, 0))}, 0, "1#ok"});
    // The query borrows the share record and fills in id, path and owner.
    r.push_back({"SelectStoreHouseSyncFolderFollower",
                 [](char* b, int* l) { return Client_SelectStoreHouseSyncFolderFollower(E.c_str(), "id", "path", b, l); },
                 {{96, ok}}, {prelude(1), req(96, Bytes(916).s(0, "id").s(45, "path").s(330, E))}, 0, "1#ok"});
    // Messages, pictures and the test call.
    r.push_back({"SendPeerMsg", [](char*, int*) { return Client_SendPeerMsg("m1,x", "hello#there"); }, {}, {}, 0, "",
                 {"PEERMSG#m1,x#hello#there"}, 0});
    // The outcome is 1 once there were machines to send to. It starts at 7 so that both results, 1
    // here and 0 in the next row, are seen to be written.
    r.push_back({"SendPeerEmailMsg_sends_to_every_machine",
                 [](char*, int*) {
                     int outcome = 7;
                     Client_SendPeerEmailMsg(F.c_str(), "hi", &outcome);
                     EXPECT_EQ(outcome, 1);
                     return 0;
                 },
                 {{32, Scripted::reply("1#m1,a#m2,b#")}}, {req(32, acct(F))}, 0, "",
                 {"PEERMSG#m1,a#hi", "PEERMSG#m2,b#hi"}, 0});
    r.push_back({"SendPeerEmailMsg_without_machines",
                 [](char*, int*) {
                     int outcome = 7;
                     Client_SendPeerEmailMsg(F.c_str(), "hi", &outcome);
                     EXPECT_EQ(outcome, 0);
                     return 0;
                 },
                 {{32, Scripted::reply("1#")}}, {req(32, acct(F))}, 0, "", {}, 0});
    // Logging out is a single datagram with the name and the number; no connection to the call
    // server is made.
    r.push_back({"DBuserlogout", [](char*, int*) { return DBuserlogout("own", nullptr, nullptr, nullptr, 3); }, {}, {},
                 0, "", {"LOGOUT#own#3"}, 0});
    // Offline files, on a socket to the file server that the rendezvous names.
    const std::string upload_head = Bytes(64).i(0, 57).i(4, 1).s(12, E);
    // Two messages on one connection: a 64-byte head, then 344 bytes of details that have no
    // header of their own. The size is given in two halves, low 0 and high 1, which is 1 *
    // 4294967296 + 0, and it travels as decimal text at 321. The caller owns the open socket
    // afterwards.
    r.push_back({"UploadOfflineFile_accepted_leaves_the_socket_open",
                 [](char*, int*) {
                     int s = -1;
                     const int result = Client_UploadOfflineFile(E.c_str(), F.c_str(), "report.pdf", 0, 1, 9, &s);
                     EXPECT_GE(s, 0);
                     EXPECT_EQ(ClientCloseSock(s), 0);
                     return result;
                 },
                 {},
                 {{kFileServer, upload_head, ""},
                  {kFileServer, "", Bytes(344).i(0, 57).i(4, 9).s(8, F).s(58, "report.pdf").s(321, "4294967296")}},
                 0, "", {}, 0});
    // The answer to the head must be two characters long, as "OK" is. The refusal has three, so
    // the call returns 3, sends no details and leaves the caller's socket value alone.
    r.push_back({"UploadOfflineFile_first_reply_not_two_characters_returns_3",
                 [](char*, int*) {
                     int s = -7;
                     const int result = Client_UploadOfflineFile(E.c_str(), F.c_str(), "f", 5, 0, 0, &s);
                     EXPECT_EQ(s, -7);
                     return result;
                 },
                 {{57, Scripted::refuse(3)}}, {{kFileServer, upload_head, ""}}, 3, "", {}, 0});
    // The head is accepted and the refusal comes in answer to the details, so both messages are
    // expected and the result is 4.
    r.push_back({"UploadOfflineFile_over_quota_returns_4",
                 [](char*, int*) {
                     int s = -7;
                     return Client_UploadOfflineFile(E.c_str(), F.c_str(), "f", 5, 0, 0, &s);
                 },
                 {{57, Scripted::reply("OK")}, {57, Scripted::refuse(4)}},
                 {{kFileServer, upload_head, ""},
                  {kFileServer, "", Bytes(344).i(0, 57).s(8, F).s(58, "f").s(321, "5")}},
                 4, "", {}, 0});
    // A connection that breaks before the first answer gives 2, distinct from the 3 of an answer
    // that is wrong.
    r.push_back({"UploadOfflineFile_cut_returns_2",
                 [](char*, int*) {
                     int s = -7;
                     return Client_UploadOfflineFile(E.c_str(), F.c_str(), "f", 5, 0, 0, &s);
                 },
                 {{57, Scripted::cut()}}, {{kFileServer, upload_head, ""}}, 2, "", {}, 0});
    // Stores the file and connects at the time the row runs. The socket is the caller's
    // throughout, so it is closed here whatever the result.
    const auto download = [](char*, int*) {
        peer().state().store_file("2026/abc.pdf", "stored");
        UDTSOCKET s = UDT::INVALID_SOCK;
        EXPECT_EQ(UDPHOLES::CClientUdpHoles::instance().ConnectToFileServer(s), 0);
        int socket = s;
        const int result = Client_DownloadOfflineFile(nullptr, "2026/abc.pdf", nullptr, &socket);
        ClientCloseSock(socket);
        return result;
    };
    // The 12 at offset 8 is the length of the name: "2026/abc.pdf" has 12 characters.
    const std::string download_head = Bytes(64).i(0, 64).i(4, 1).i(8, 12).s(12, "2026/abc.pdf");
    r.push_back({"DownloadOfflineFile_on_the_callers_socket", download, {}, {{kFileServer, download_head, ""}}, 0, "",
                 {}, 0});
    // A reply of two letters is still not the expected one, so the call returns 3.
    r.push_back({"DownloadOfflineFile_other_reply_returns_3", download, {{64, Scripted::reply("no")}},
                 {{kFileServer, download_head, ""}}, 3, "", {}, 0});
    // The length is passed along with the data, so the zero byte in the middle must not end it.
    // The picture goes to port 9015, after a head that gives its size at offset 8.
    r.push_back({"UploadPictures_sends_head_and_data",
                 [](char* b, int* l) { return Client_UploadPictures(E.c_str(), "PNG\0xyz", 7, b, l); }, {},
                 {{9015, Bytes(64).i(0, 53).i(4, 1).i(8, 7).s(12, E), std::string("PNG\0xyz", 7)}}, 0,
                 "1#a@example.com.png"});
    // A null pointer is accepted together with size 0; the head goes out and no data follows.
    r.push_back({"UploadPictures_of_nothing_sends_the_head_only",
                 [](char* b, int* l) { return Client_UploadPictures(E.c_str(), nullptr, 0, b, l); }, {},
                 {{9015, Bytes(64).i(0, 53).i(4, 1).s(12, E), ""}}, 0, "1#a@example.com.png"});
    // The payload is "12#", two line feeds and a ten-character address, 15 bytes. The literal is
    // split because "ab" right after \x0a would be read as more hex digits.
    r.push_back({"GetUserPictures_sends_12_and_getuserinfo",
                 [](char* b, int* l) { return Client_GetUserPictures("abcde@x.cn", b, l); }, {},
                 {{9012, header(0, 1, 15), std::string("12#\x0a\x0a" "abcde@x.cn", 15)}}, 1, "-1#"});
    // Takes no arguments and sends fixed values; the reply is not handed out, so the caller's text
    // stays empty.
    r.push_back({"Client_Test_sets_the_test_share_discussion", [](char*, int*) { return Client_Test(); }, {{86, ok}},
                 {req(86, Bytes(100).s(0, "test@varbolinte.com").s(50, "xxxx-xxxxxx-xxxxx-xxxx-0058").i(96, 0))}, 0,
                 "", {}, 0});
    return r;
}

// GoogleTest finds this by the type of its argument and prints the row's name; otherwise a failure
// would show the raw bytes of the object.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class CallTable : public ::testing::TestWithParam<Row> {};

// Queues the row's replies, makes the call, and compares the result and the text before what the
// peer recorded.
TEST_P(CallTable, SendsTheseBytesAndReadsTheReply)
{
    const Row& row = GetParam();
    // One peer serves all rows, so replies and records of the previous row are dropped first.
    peer().clear();
    for (const auto& s : row.scripts)
        peer().script(s.first, s.second);
    // Exactly the caller's 65535 bytes: ASan reports any write past them.
    std::unique_ptr<char[]> reply(new char[65535]());
    int len = 0;
    EXPECT_EQ(row.call(reply.get(), &len), row.result);
    // The call can return while the peer is still recording, so the messages are read once it is
    // idle.
    ASSERT_TRUE(peer().wait_idle());
    EXPECT_EQ(std::string(reply.get()), row.reply);
    // A row gives its own length where the call does not set one; otherwise the length must match
    // the text without its terminator.
    EXPECT_EQ(len, row.len == -2 ? static_cast<int>(row.reply.size()) : row.len);

    const auto got = peer().received();
    // Stops the test here on a difference, because the loop uses one index for both lists.
    ASSERT_EQ(got.size(), row.wire.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        // The file server's port is known only while the peer runs, so its place in the table is
        // filled in now.
        EXPECT_EQ(got[i].port, row.wire[i].port == kFileServer ? peer().file_server_port() : row.wire[i].port);
        // Compared as hex text, so that a failure shows the differing bytes of binary data.
        EXPECT_EQ(hex(got[i].header), hex(row.wire[i].header));
        EXPECT_EQ(hex(got[i].payload), hex(row.wire[i].payload));
    }
    // Datagrams arrive on their own time, apart from the connections, so this waits for as many as
    // the row names and compares them in order.
    if (!row.datagrams.empty()) {
        EXPECT_EQ(wait_datagrams(row.datagrams.size()), row.datagrams);
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Exports, CallTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
