// The Pomelo wire and the room-chat texts, byte for byte.
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/ChatRoomLink.h"
#include "messaging/rooms/ChatRoomRecords.h"
#include "messaging/rooms/PomeloCodec.h"

#include <gtest/gtest.h>

using namespace pomelo;

namespace {
// Takes ints so that values from 0x80 up can be listed without a narrowing error where char is
// signed, and builds by push_back so that a 0x00 stays in the string instead of ending it.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}
} // namespace

TEST(PomeloCodec, VarintsAsPomeloWritesThem)
{
    // Seven bits go in each byte, low group first, with the high bit set on all but the last. 300
    // is 2 * 128 + 44, so 0x2C with the high bit gives 0xAC, then 0x02. The values sit on both
    // sides of the points where a byte is added.
    const struct {
        std::uint32_t value;
        std::string wire;
    } cases[] = {
        {1, bytes({0x01})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {300, bytes({0xAC, 0x02})},
        {16384, bytes({0x80, 0x80, 0x01})},
        {0xFFFFFFFFu, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& c : cases) {
        std::string out;
        append_varint(out, c.value);
        EXPECT_EQ(out, c.wire) << c.value;
        // The read starts at pos and must leave it just past the varint, because the caller goes
        // on from there.
        std::size_t pos = 0;
        std::uint32_t back = 0;
        ASSERT_TRUE(read_varint(c.wire, pos, back));
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(pos, c.wire.size());
    }
    std::size_t pos = 0;
    std::uint32_t value = 0;
    EXPECT_FALSE(read_varint(bytes({0x80, 0x80}), pos, value)) << "runs past the end";
    pos = 0;
    // Four bytes carry 28 bits, which leaves four for the fifth: 0x0F is its largest value, and
    // 0x1F sets a 33rd bit.
    EXPECT_FALSE(read_varint(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x1F}), pos, value)) << "beyond 32 bits";
}

TEST(PomeloCodec, RequestsWithRouteTextOrDictionaryCode)
{
    Message request;
    request.type = Request;
    request.id = 300;
    request.route = "chat.chatHandler.send";
    request.body = "{}";
    // The flag byte holds the type shifted left by one, with the lowest bit set when the route is
    // a code. A text route follows the id behind a length byte, here 21; a code takes two bytes,
    // high byte first.
    EXPECT_EQ(encode_message(request, {}), bytes({0x00, 0xAC, 0x02, 21}) + "chat.chatHandler.send{}");
    EXPECT_EQ(encode_message(request, {{"chat.chatHandler.send", 0x0102}}), bytes({0x01, 0xAC, 0x02, 0x01, 0x02}) + "{}");

    Message back;
    // Decoding takes the dictionary the other way round, from code to route.
    ASSERT_TRUE(decode_message(bytes({0x01, 0xAC, 0x02, 0x01, 0x02}) + "{}", {{0x0102, "chat.chatHandler.send"}}, back));
    EXPECT_EQ(back.type, Request);
    EXPECT_EQ(back.id, 300u);
    EXPECT_EQ(back.route, "chat.chatHandler.send");
    EXPECT_EQ(back.body, "{}");
}

TEST(PomeloCodec, ResponsesAndPushesDecoded)
{
    Message m;
    // 0x04 is type 2 shifted left. A response carries no route, so the body starts right after the
    // id.
    ASSERT_TRUE(decode_message(bytes({0x04, 0x80, 0x01}) + "{\"a\":1}", {}, m));
    EXPECT_EQ(m.type, Response);
    EXPECT_EQ(m.id, 128u);
    EXPECT_EQ(m.body, "{\"a\":1}");

    // A push has no id, so the route length comes directly after the flag byte.
    ASSERT_TRUE(decode_message(bytes({0x06, 6}) + "onChat{}", {}, m));
    EXPECT_EQ(m.type, Push);
    EXPECT_EQ(m.route, "onChat");

    ASSERT_TRUE(decode_message(bytes({0x07, 0x00, 0x05}) + "{}", {{5, "onAdd"}}, m));
    EXPECT_EQ(m.route, "onAdd");

    EXPECT_FALSE(decode_message(bytes({0x07, 0x00, 0x09}) + "{}", {{5, "onAdd"}}, m)) << "code not in the dictionary";
    EXPECT_FALSE(decode_message(bytes({0x06, 20}) + "onChat", {}, m)) << "route longer than the message";
    // 0x0E shifted right by one is 7.
    EXPECT_FALSE(decode_message(bytes({0x0E}), {}, m)) << "type 7";
    EXPECT_FALSE(decode_message({}, {}, m));
}

TEST(PomeloCodec, PackagesSplitAcrossReadsAndCoalescedInOne)
{
    const std::string stream = encode_package(Handshake, "{\"code\":200}") + encode_package(Heartbeat, {})
        + encode_package(Data, bytes({0x04, 0x01}) + "{}");
    EXPECT_EQ(stream.substr(0, 4), bytes({0x01, 0x00, 0x00, 12}));
    // The stream is 16 + 4 + 8 = 28 bytes. Pieces of 1 and 3 split even the four-byte header,
    // while the full size delivers three packages in one feed.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(5), stream.size()}) {
        PackageReader reader(1024);
        std::vector<Package> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
            Package p;
            // One feed can complete several packages, so next is called until it has no more to
            // give.
            while (reader.next(p))
                got.push_back(p);
        }
        // Stops the test here on a wrong count, since the lines below index into got.
        ASSERT_EQ(got.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(got[0].type, Handshake);
        EXPECT_EQ(got[0].body, "{\"code\":200}");
        EXPECT_EQ(got[1].type, Heartbeat);
        EXPECT_TRUE(got[1].body.empty());
        EXPECT_EQ(got[2].type, Data);
        // next returns false both when it needs more bytes and when the stream is bad; failed
        // tells the two apart.
        EXPECT_FALSE(reader.failed());
    }
}

TEST(PomeloCodec, LengthFieldAndItsLimits)
{
    // The length is three bytes, high byte first, and counts the body without the header. A body
    // over the limit yields an empty string, not even a header.
    EXPECT_EQ(encode_package(Data, std::string(0x010203, 'x')).substr(0, 4), bytes({0x04, 0x01, 0x02, 0x03}));
    EXPECT_EQ(encode_package(Data, std::string(kLengthLimit, 'x')).size(), kLengthLimit + 4);
    EXPECT_TRUE(encode_package(Data, std::string(kLengthLimit + 1, 'x')).empty());

    PackageReader reader(1000);
    // 0x03E9 is one over the reader's limit of 1000. The header alone is enough to refuse it,
    // before any body arrives.
    reader.feed(bytes({0x04, 0x00, 0x03, 0xE9}).data(), 4); // 1001 bytes announced
    Package p;
    EXPECT_FALSE(reader.next(p));
    EXPECT_TRUE(reader.failed());

    PackageReader unknown(1000);
    // The length is zero here, so only the type can be the reason for the failure.
    unknown.feed(bytes({0x09, 0x00, 0x00, 0x00}).data(), 4);
    EXPECT_FALSE(unknown.next(p));
    EXPECT_TRUE(unknown.failed());
}

TEST(RoomChatTexts, RequestBodiesInKeyOrderAndInvalidTextLeftOut)
{
    EXPECT_EQ(ChatRoomLink::body_json({{"username", "a@x.com|@C++3381|ABC"}, {"rid", ""}}),
              "{\"username\": \"a@x.com|@C++3381|ABC\", \"rid\": \"\"}");
    // The pair with the invalid value is dropped together with its key, whereas an empty value, as
    // in rid above, is kept.
    EXPECT_EQ(ChatRoomLink::body_json({{"rid", "r1"}, {"content", "\xff\xfe"}, {"from", "u"}, {"target", "*"}}),
              "{\"rid\": \"r1\", \"from\": \"u\", \"target\": \"*\"}");
}

TEST(RoomChatTexts, ChatTextConvertedAndCutAtAWholeCharacter)
{
    // "中" in the 8-bit code page is D6 D0; in UTF-8 E4 B8 AD.
    EXPECT_EQ(ChatRoomClient::chat_wire_text("\xD6\xD0" "a"), "\xE4\xB8\xAD" "a");
    std::string long_text;
    for (int i = 0; i < 400; ++i)
        long_text += "\xD6\xD0";
    // 400 characters become 1200 bytes of UTF-8. The cut comes after the 341st, as one more would
    // end at 1026.
    const std::string wire = ChatRoomClient::chat_wire_text(long_text);
    EXPECT_EQ(wire.size(), 1023u) << "341 whole characters of 3 bytes";
    EXPECT_EQ(wire.substr(wire.size() - 3), "\xE4\xB8\xAD");
}

TEST(RoomChatTexts, RepliesAndPushesParsed)
{
    // value keeps the list as received and results splits it at each '#'. open_items then keeps
    // the names flagged 1, without the flag: r2 has 0 and r3 has none, so only r1 is left.
    const auto ask = parse_room_reply(R"({"type":"askResults","id":"10000","askResults":"r1,1#r2,0#r3"})");
    EXPECT_EQ(ask.id, "10000");
    EXPECT_EQ(ask.value, "r1,1#r2,0#r3");
    EXPECT_EQ(ask.results, (std::vector<std::string>{"r1,1", "r2,0", "r3"}));
    EXPECT_EQ(open_items(ask.value), (std::vector<std::string>{"r1"}));

    // Each user is reduced to the part before the first bar, and the parts are joined with commas.
    const auto users = parse_room_reply(R"({"type":"users","users":["a|@C++1|K","b|@C++1|L"]})");
    EXPECT_EQ(users.value, "a,b");

    // The sender is split at the first bar only, so the instance id keeps its own bar. msg is
    // converted back to the 8-bit code page, the reverse of chat_wire_text. An ordinary literal is
    // needed because a raw one would not turn the \x escapes into bytes.
    const auto line = parse_room_line(
        "{\"from\":\"a@x.com|@C++3381|KEY\",\"route\":\"onChat\",\"msg\":\"\xE4\xB8\xAD\",\"target\":\"*\",\"rid\":\"r1\"}");
    EXPECT_EQ(line.sender_account, "a@x.com");
    EXPECT_EQ(line.sender_instance_id, "@C++3381|KEY");
    EXPECT_EQ(line.msg, "\xD6\xD0");
    EXPECT_EQ(line.rid, "r1");

    // With two parts instead of three, both sender fields stay empty rather than one being filled.
    const auto two = parse_room_line(R"({"from":"a|b","msg":"x"})");
    EXPECT_TRUE(two.sender_account.empty());
    EXPECT_TRUE(two.sender_instance_id.empty());

    // A long line is parsed whole, not cut at 1024 bytes.
    std::string text(3000, 'y');
    EXPECT_EQ(parse_room_line("{\"msg\":\"" + text + "\",\"rid\":\"r\"}").msg, text);

    // Unparsable text gives a record with empty fields.
    EXPECT_TRUE(parse_room_line("not json").rid.empty());
    std::string deep(100, '[');
    EXPECT_TRUE(parse_room_reply(deep).type.empty()) << "nesting is bounded";
    // Unlike the sender of a line, the target is kept whole.
    const auto invite = parse_invite_event(R"({"target":"b|@C++1|L","rid":"r9"})");
    EXPECT_EQ(invite.target, "b|@C++1|L");
    EXPECT_EQ(invite.rid, "r9");
}

TEST(RoomChatTexts, EndpointFromTheConfiguration)
{
    // Without a port the two defaults apply, in this order; a given port or comma-separated list
    // replaces them.
    EXPECT_EQ(ChatRoomEndpoint::parse("chat.example").ports, (std::vector<int>{3333, 9035}));
    const auto one = ChatRoomEndpoint::parse("127.0.0.1:3014");
    EXPECT_EQ(one.host, "127.0.0.1");
    EXPECT_EQ(one.ports, (std::vector<int>{3014}));
    EXPECT_EQ(ChatRoomEndpoint::parse("h:1,2").ports, (std::vector<int>{1, 2}));
}
