/*
 * Feeds scripted blocks to ClientAction through a fake connection and checks what other instances'
 * news does to the local state. Each run starts with a handshake block, followed by printer
 * announcements with code 1002 or a chat stream opened with code 10001. The effects are read from
 * the friends' printer list, the news callbacks and the connection's log. The printer list lives
 * in the fixture's manager, so it carries over from one run to the next within a test.
 */
#include "FakeConnection.h"
#include "Fixtures.h"

#include "StringArchive.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "peer/ClientAction.h"

#include <gtest/gtest.h>

namespace {

// is_int decides which of the two values is written; the other one is ignored.
struct Item {
    bool is_int;
    int number;
    std::string text;
};

// Builds one block in the order the engine reads it: the fixed word, the code, then the items. No
// count of items is written, so a short list shows only when the reader runs out.
std::string archive(int sub_code, const std::vector<Item>& items)
{
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(sub_code);
    for (const Item& item : items) {
        if (item.is_int)
            writer.write_int(item.number);
        else
            writer.write_string(item.text);
    }
    return writer.text();
}

Item num(int value) { return {true, value, {}}; }
Item str(std::string text) { return {false, 0, std::move(text)}; }

class PeerNews : public ::testing::Test {
protected:
    PeerNews()
        : net(quiet_services())
        , engine(&net, nullptr, LanSetup::none())
    {
        net.set_signed_in(true);
        net.set_my_user_info(user("me@example.com", kOwnId));
        engine.set_trace([](const std::string&) {});
        // Bob's two instances, online at the address the connections come from.
        list_friend(net, "bob@x.cn", "127.0.0.1", kBobOne);
        list_friend(net, "bob@x.cn", "127.0.0.1", kBobTwo);
    }

    // Plays one whole connection. The handshake block has the same layout as archive(): 6 is the
    // length of "duvrek" and 1000 is the code.
    std::shared_ptr<FakeConnection::Log> run(const std::vector<std::string>& blocks)
    {
        auto connection = std::make_unique<FakeConnection>();
        connection->push_text("22 serialization::archive 10 6 duvrek 1000");
        for (const std::string& text : blocks)
            connection->push_text(text);
        // The engine takes over the connection in the next step, so the shared log is fetched
        // first and stays readable afterwards.
        auto log = connection->log();
        engine.connection_handler(std::move(connection));
        return log;
    }
    std::list<UserSharePrint> printers()
    {
        net.lock_share_print_list();
        std::list<UserSharePrint> copy = net.friend_print_list();
        net.unlock_share_print_list();
        return copy;
    }

    ManageNetObj net;
    ClientAction engine;
};

TEST_F(PeerNews, AnnouncementsFillTheFriendsPrinterList)
{
    const std::string name = "HP_LaserJet";
    // listed is compared with int5 and remark with text4 of the stored entry.
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::size_t entries;
        int listed;
        std::string remark;
    };
    // Without the last two items the entry counts as listed and the printer name serves as remark.
    // The name also replaces an empty remark and one of 801 bytes, while 800 bytes are still kept.
    const std::vector<Case> cases = {
        {"short announcement", {num(1), str("bob@x.cn"), str(kBobOne), str(name)}, 1, 1, name},
        {"listed 0, remark", {num(1), str("bob@x.cn"), str(kBobOne), str(name), num(0), str("office")}, 1, 0, "office"},
        {"remark of 800 bytes", {num(1), str("bob@x.cn"), str(kBobOne), str(name), num(1), str(std::string(800, 'r'))},
         1, 1, std::string(800, 'r')},
        {"remark of 801 bytes", {num(1), str("bob@x.cn"), str(kBobOne), str(name), num(1), str(std::string(801, 'r'))},
         1, 1, name},
        {"empty remark", {num(1), str("bob@x.cn"), str(kBobOne), str(name), num(1), str("")}, 1, 1, name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same printer announced again replaces the entry.
        const auto log = run({archive(1002, c.items), archive(1002, c.items)});
        const auto list = printers();
        ASSERT_EQ(list.size(), c.entries);
        EXPECT_EQ(list.front().owner_account(), "bob@x.cn");
        EXPECT_EQ(list.front().owner_instance(), kBobOne);
        EXPECT_EQ(list.front().printer_name(), name);
        EXPECT_EQ(list.front().int5(), c.listed);
        EXPECT_EQ(list.front().int7(), 1);
        EXPECT_EQ(list.front().text4(), c.remark);
        EXPECT_TRUE(log->sent.size() == 1) << "only the handshake answer: announcements get no reply";
    }

    // The entry was announced by Bob's first instance and is withdrawn by his second, and the list
    // must still end up empty.
    run({archive(1002, {num(0), str("bob@x.cn"), str(kBobTwo), str(name)})});
    EXPECT_TRUE(printers().empty()) << "shared 0 withdraws the printer and adds nothing";
}

TEST_F(PeerNews, AnnouncementMissingAnItemClosesAndChangesNothing)
{
    // Puts one entry in place first, so the test can tell that the broken block neither removes
    // nor alters it.
    run({archive(1002, {num(1), str("bob@x.cn"), str(kBobOne), str("P1")})});
    const auto log = run({archive(1002, {num(1), str("bob@x.cn"), str(kBobOne)}),
                          archive(1002, {num(1), str("bob@x.cn"), str(kBobOne), str("P2")})});
    EXPECT_EQ(log->closes, 1);
    const auto list = printers();
    ASSERT_EQ(list.size(), 1u) << "the loop ends: the second announcement is not read";
    EXPECT_EQ(list.front().printer_name(), "P1");
}

// Gives the saved form of one message, which goes into the stream as a block of its own without
// the word and code that archive() writes.
std::string chat(const std::string& sender_key, const std::string& text, int kind = dk_Chitchat_MSG::ChatText)
{
    dk_Chitchat_MSG message;
    message.set_version(338100);
    message.set_sender_key(sender_key);
    message.set_text(text);
    message.set_kind(kind);
    return message.save();
}

TEST_F(PeerNews, ChatStreamDeliversFriendsMessagesInOrderAndDropsStrangers)
{
    net.lock_friend_list();
    net.friend_list().push_back(user("bob@x.cn", kBobOne));
    net.friend_list().push_back(user("carl@x.cn", "", 0)); // offline: no instance, never matches
    net.unlock_friend_list();
    int reloads = 0;
    ClientAction::NewsCalls calls;
    // Only the ShareNotice message leads here, once and with code 0. It is also delivered like a
    // chat text.
    calls.reload_friend_shares = [&](int code) {
        EXPECT_EQ(code, 0);
        ++reloads;
    };
    std::vector<std::string> delivered;
    calls.deliver_chat = [&](dk_Chitchat_MSG message) {
        delivered.push_back(message.sender_key() + " " + message.text());
    };
    engine.set_news_calls(calls);

    // A sender key is the account followed directly by the instance id, with no separator.
    const std::string bob = "bob@x.cn" + kBobOne;
    // Mallory uses an instance id that belongs to Bob, so the id alone must not be enough. Carl's
    // key equals his account plus his empty instance, and is still dropped because he is offline.
    // "after" is never read, since the block before it ends the stream.
    const auto log = run({archive(10001, {}), chat(bob, "hello"), chat("mallory@x.cn" + kBobTwo, "spam"),
                          chat("carl@x.cn", "offline"), chat(bob, "second"),
                          chat(bob, "share", dk_Chitchat_MSG::ShareNotice), "not a message", chat(bob, "after")});

    EXPECT_EQ(delivered, (std::vector<std::string>{bob + " hello", bob + " second", bob + " share"}));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(log->closes, 1) << "a block that is no message ends the stream and closes";
}

} // namespace
