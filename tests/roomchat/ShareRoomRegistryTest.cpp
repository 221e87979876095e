// The share-room registry on fake services, and the process's room client and its identity.
#include "RoomChatHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace {

NetShareFile server_share(const std::string& id, const std::string& room = {})
{
    NetShareFile share(room);
    share.set_share_id(id);
    return share;
}

ShareFile local_share(const std::string& id)
{
    ShareFile share;
    share.set_share_id(id);
    return share;
}

// What the fakes record, and how the server behaves. The services keep a reference to it, so each
// test declares it ahead of its registry.
struct Calls {
    std::vector<std::string> log;
    int server_calls = 0;
    bool server_fails = false;
    std::vector<std::pair<int, int>> reloads;
};

// first answers the first successful list request and second each later one, so a test can show
// the server's state before and after the registry's changes.
ShareRoomRegistry::Services fake_services(Calls& calls, std::list<NetShareFile> first, std::list<NetShareFile> second,
                                          std::list<ShareFile> local)
{
    ShareRoomRegistry::Services services;
    services.identity = [](std::string& account, std::string& instance_id) {
        account = "me@x.com";
        instance_id = "@C++3381|ABCDEF0123456789";
        return true;
    };
    services.server_shares = [&calls, first, second](const std::string& account,
                                                     const std::string& key) -> std::optional<std::list<NetShareFile>> {
        // Logged ahead of the failure check, so a refused request still appears in the log.
        calls.log.push_back("list " + account + " " + key);
        if (calls.server_fails)
            return std::nullopt;
        // A failed request returns earlier and does not advance the counter: the first success
        // still gets first.
        return calls.server_calls++ == 0 ? first : second;
    };
    services.local_shares = [local](const std::string&) { return local; };
    services.add_followers = [&calls](ShareFile server, ShareFile wanted) {
        // The arrow points from the local share that is wanted to the server share that is brought
        // up to date.
        calls.log.push_back("followers " + server.share_id() + "<-" + wanted.share_id());
        return true;
    };
    services.upload = [&calls](const ShareFile& share, const std::string& key) {
        calls.log.push_back("upload " + share.share_id() + " " + key);
        return true;
    };
    services.delete_on_server = [&calls](const ShareFile& share) {
        calls.log.push_back("delete " + share.share_id());
        return true;
    };
    services.reload_page = [&calls](ShareRoomRegistry::Page page, int code) { calls.reloads.emplace_back(page, code); };
    services.trace = [](const std::string&) {};
    return services;
}

} // namespace

TEST(ShareRoomRegistry, ReloadMatchesLocalAndServerSharesById)
{
    Calls calls;
    // The list for the second request. Its shares have room keys, those of the first list have
    // none, so finding "room1" in the result below proves that the registry returns the newer
    // list.
    const std::list<NetShareFile> fresh{server_share("s1", "room1"), server_share("s3", "room3")};
    ShareRoomRegistry registry(fake_services(calls,
                                             {server_share("s1"), server_share("s2"), server_share("s1")},
                                             fresh, {local_share("s1"), local_share("s3")}));
    const auto own = registry.reload_shares();
    // s1 twice on the server: both brought up to date, not uploaded; s3 only here: uploaded with the machine
    // key (the instance id's second piece without its last character); s2 only on the server: deleted.
    EXPECT_EQ(calls.log, (std::vector<std::string>{
                             "list me@x.com ABCDEF012345678", "followers s1<-s1", "followers s1<-s1",
                             "upload s3 ABCDEF012345678", "delete s2", "list me@x.com ABCDEF012345678"}));
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own.front().room_key(), "room1");
    EXPECT_EQ(calls.reloads, (std::vector<std::pair<int, int>>{{ShareRoomRegistry::OwnPage, 1}}));
}

TEST(ShareRoomRegistry, AListTheServerCouldNotGiveWholeChangesNothing)
{
    // Taken for "no shares on the server", a failed list would upload every local share again.
    Calls calls;
    calls.server_fails = true;
    ShareRoomRegistry registry(fake_services(calls, {}, {}, {local_share("s1"), local_share("s3")}));
    registry.reload_shares();
    // One entry means the reload stopped at the failed list: no upload, no deletion and no second
    // request.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"list me@x.com ABCDEF012345678"}));
}

TEST(ShareRoomRegistry, RoomLookupsReadTheFriendsListFirst)
{
    Calls calls;
    NetShareFile own_entry = server_share("own", "room");
    own_entry.set_discussion_flag(5);
    NetShareFile own_only = server_share("own2", "room-own");
    own_only.set_discussion_flag(3);
    // With the first list empty and no local shares there is nothing to upload or delete; the own
    // entries come from the second list.
    ShareRoomRegistry registry(fake_services(calls, {}, {own_entry, own_only}, {}));
    registry.reload_shares();
    // Drops the reload reported by reload_shares() itself, so that the comparison below sees just
    // those caused by messages.
    calls.reloads.clear();

    NetShareFile friend_entry = server_share("friend", "room");
    friend_entry.set_discussion_flag(1);
    registry.lock_shares();
    registry.share_list().push_back(friend_entry);
    registry.unlock_shares();

    NetShareFile found("room");
    ASSERT_TRUE(registry.find_share_by_room(found));
    EXPECT_EQ(found.share_id(), "friend");
    // "room" has flag 1 in the friends' list and 5 in the own list, so 1 shows which list was
    // read. "room-own" is only in the own list and gives 3; an unknown room gives 0.
    EXPECT_EQ(registry.discussion_flag_of("room"), 1);
    EXPECT_EQ(registry.discussion_flag_of("room-own"), 3);
    EXPECT_EQ(registry.discussion_flag_of("none"), 0);

    registry.count_room_message("room");
    registry.count_room_message("room-own");
    registry.count_room_message("none");
    // Three messages, two reloads: "room" reloads the friends' page alone although it is in both
    // lists, and "none" reloads nothing.
    EXPECT_EQ(calls.reloads, (std::vector<std::pair<int, int>>{{ShareRoomRegistry::FriendsPage, 1},
                                                                {ShareRoomRegistry::OwnPage, 1}}));
    registry.lock_own_shares();
    const auto own = registry.own_share_list();
    registry.unlock_own_shares();
    EXPECT_EQ(own.front().comment_count(), 0) << "the own entry of a room in both lists is left alone";
    // found still carries the room key "room", so it can be looked up again; the lookup overwrites
    // it with the entry's present count.
    ASSERT_TRUE(registry.find_share_by_room(found));
    EXPECT_EQ(found.comment_count(), 1);

    calls.reloads.clear();
    EXPECT_FALSE(registry.set_discussion_flag_by_room("none", 1));
    EXPECT_TRUE(calls.reloads.empty());
    EXPECT_TRUE(registry.set_discussion_flag_by_room("room", 0));
    EXPECT_EQ(registry.discussion_flag_of("room"), 0);
    // Unlike a counted message, a changed flag reports two reloads for a room that is in both
    // lists.
    EXPECT_EQ(calls.reloads.size(), 2u);
}

TEST(ShareRoomRegistry, RoomSyncWithoutAServerTracesTheFailure)
{
    Calls calls;
    Traces traces;
    auto services = fake_services(calls, {}, {}, {});
    services.trace = [&](const std::string& line) { traces.add(line); };
    // A null client stands for having no connection to the message server.
    services.room_client = [] { return std::shared_ptr<ChatRoomClient>(); };
    ShareRoomRegistry registry(services);
    registry.sync_rooms({}, {});
    EXPECT_EQ(traces.count("消息请求失败"), 1);
}

TEST(ChatRoomClientInstance, AlwaysTheSignedInIdentityAndNoneAfterLogout)
{
    std::string signed_in = "me@x.com";
    // The hook captures signed_in by reference, so assigning to that string signs a user in or
    // out. Returning false means that there is no identity to build a client from.
    ChatRoomClient::set_environment_for_tests([&](ChatRoomClient::Environment& environment) {
        if (signed_in.empty())
            return false;
        environment.account = signed_in;
        environment.instance_id = "@C++3381|KEY";
        environment.endpoint.host = "127.0.0.1";
        environment.endpoint.ports = {1}; // nothing listens: the first connect fails
        environment.trace = [](const std::string&) {};
        return true;
    });
    auto first = ChatRoomClient::instance();
    ASSERT_TRUE(first);
    // The user name is the account and the instance id joined by "|"; as the id has a "|" of its
    // own, the name has three pieces.
    EXPECT_EQ(first->user_name(), "me@x.com|@C++3381|KEY");
    EXPECT_FALSE(first->is_connected());
    // The same object comes back even though it is not connected: a failed connect does not cause
    // a new client.
    EXPECT_EQ(ChatRoomClient::instance(), first);
    EXPECT_FALSE(first->enterRoom("r1")) << "the server is down";

    ChatRoomClient::destroy_instance();
    signed_in.clear();
    EXPECT_FALSE(ChatRoomClient::instance()) << "nothing makes a client while nobody is signed in";
    // The refused instance() call has left no client behind.
    EXPECT_FALSE(ChatRoomClient::exists());

    signed_in = "other@x.com";
    auto second = ChatRoomClient::instance();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->user_name(), "other@x.com|@C++3381|KEY");
    ChatRoomClient::destroy_instance();
    // The hook refers to the local signed_in, so it is taken out before that string goes out of
    // scope.
    ChatRoomClient::set_environment_for_tests(nullptr);
}

namespace {

// A room member whose server is unreachable: its handlers are driven by hand.
struct OfflineMember : RoomMember {
    OfflineMember()
        : RoomMember("me@x.com", "@C++3381|MINE", "127.0.0.1:1")
    {
    }
};

} // namespace

TEST(ChatRoomClientHandlers, RepliesAreKeptByIdAndTheFirstStays)
{
    OfflineMember me;
    me.client->on_request_result(1, R"({"type":"askResults","id":"10005","askResults":"a,1"})");
    // Same id as the reply above: this one is dropped, it neither replaces the first nor queues
    // behind it.
    me.client->on_request_result(1, R"({"type":"askResults","id":"10005","askResults":"b,1"})");
    me.client->on_request_result(1, R"({"type":"users","id":"10006","users":["x|y|z"]})");
    RoomRequestReply reply;
    ASSERT_TRUE(me.client->take_result("10005", reply));
    EXPECT_EQ(reply.value, "a,1");
    // Taking a reply removes it, so an id can be answered once. A queued second reply would have
    // shown up here as "b,1".
    EXPECT_FALSE(me.client->take_result("10005", reply));
    EXPECT_FALSE(me.client->take_result("10006", reply)) << "only the two questions' replies are kept";
}

TEST(ChatRoomClientHandlers, LinesMembersAndInvitations)
{
    OfflineMember me;
    // r1 has its discussion on and r0 has it off; the expectations below rest on this difference.
    me.add_friend_share("r1", 1);
    me.add_friend_share("r0", 0);
    // Puts the texts into the JSON unescaped, so from and room must not contain quotes or
    // backslashes.
    const auto line = [](const std::string& from, const std::string& room) {
        return "{\"from\":\"" + from + "\",\"route\":\"onChat\",\"msg\":\"hi\",\"target\":\"*\",\"rid\":\"" + room + "\"}";
    };
    // Own line: counted, not shown. Another member's line: opens the discussion (flag above 0), or goes to
    // the open window; a room whose discussion is off shows nothing but still counts.
    me.client->on_chat(1, line("me@x.com|@C++3381|MINE", "r1"));
    // The sender equals this client's own user name, account and instance id together, which marks
    // the line as its own.
    EXPECT_TRUE(me.sink.opened().empty());
    EXPECT_EQ(me.message_count("r1"), 1);
    me.client->on_chat(1, line("b@x.com|@C++3381|B", "r1"));
    ASSERT_EQ(me.sink.opened().size(), 1u);
    EXPECT_EQ(me.sink.opened()[0].first, "r1");
    // With the window marked open the next line is delivered to it, and the number of opened
    // discussions stays at one.
    me.sink.set_open_window("r1", true);
    me.client->on_chat(1, line("b@x.com|@C++3381|B", "r1"));
    EXPECT_EQ(me.sink.delivered().size(), 1u);
    EXPECT_EQ(me.sink.opened().size(), 1u);
    me.client->on_chat(1, line("b@x.com|@C++3381|B", "r0"));
    EXPECT_EQ(me.sink.opened().size(), 1u);
    // r1 counts the own line, the line that opened the discussion and the one delivered to the
    // window: three. r0 counts its single line although nothing was shown.
    EXPECT_EQ(me.message_count("r1"), 3);
    EXPECT_EQ(me.message_count("r0"), 1);

    me.client->on_add(1, R"({"route":"onAdd","rid":"r1","user":"b|i|k"})");
    // Members are kept under the user, a comma and the room: user "b|i|k" in room "r1" becomes
    // "b|i|k,r1".
    EXPECT_TRUE(me.client->has_member("b|i|k,r1"));
    EXPECT_TRUE(me.client->all_members_present({"b|i|k,r1"}));
    // Nobody is missing from an empty list, so it counts as present.
    EXPECT_TRUE(me.client->all_members_present({}));
    me.client->on_leave(1, R"({"route":"onLeave","rid":"r1","user":"b|i|k"})");
    EXPECT_FALSE(me.client->has_member("b|i|k,r1"));

    // An invitation for someone else, or to a room whose discussion is off, is ignored; one for this client
    // and a room with discussion on is followed (here the server is down, so the entry fails).
    me.client->on_invite(1, R"({"target":"other|@C++3381|X","rid":"r1"})");
    me.client->on_invite(1, R"({"target":"me@x.com|@C++3381|MINE","rid":"r0"})");
    // Counts the entry trace for any room, so it covers both ignored invitations, the one for r1
    // and the one for r0.
    EXPECT_EQ(me.traces.count("进入房间号"), 0);
    me.client->on_invite(1, R"({"target":"me@x.com|@C++3381|MINE","rid":"r1"})");
    EXPECT_EQ(me.traces.count("进入房间号r1"), 1);
    EXPECT_EQ(me.traces.count("enterRoom重连失败"), 1);
}

TEST(ChatRoomClientHandlers, NoReplyEndsTheWaitEmpty)
{
    OfflineMember me;
    // The call finds itself disconnected, tries once to reconnect and gives up with an empty
    // answer; the two traces below mark these steps.
    EXPECT_EQ(me.client->askRoomOpen("r1"), "");
    EXPECT_EQ(me.traces.count("askRoomOpen断线了"), 1);
    EXPECT_EQ(me.traces.count("askRoomOpen重连失败"), 1);
    EXPECT_FALSE(me.client->askOneRoomOpen(""));
    // This is the trace of the single-room question. The trace of askRoomOpen above does not
    // contain this text, so it cannot be counted here by mistake.
    EXPECT_EQ(me.traces.count("askOneRoomOpen断线了"), 0) << "an empty room is refused before the server";
}
