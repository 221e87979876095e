// The one reader of the web API's replies: the two status conventions over every kind of reply the web API (or
// the way to it) can give, members of the wrong type, and nesting that would make the parser throw.

#include "WebDataFixture.h"

#include "core/services/WebJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testpeers::WebScript;

TEST(WebReplies, StatusRulesOfBothFamilies)
{
    struct Case {
        std::string reply;
        bool group_ok;  // group/ and account/: status 1
        bool spool_ok;  // spool/: status 0 or missing
    };
    const std::vector<Case> cases = {
        {R"({"status":1})", true, false},
        {R"({"status":0})", false, true},
        {"{}", false, true},
        // A status of another type reads as 0.
        {R"({"status":"1"})", false, true},
        {R"({"status":true})", false, true},
        {R"({"status":1.0})", true, false},
        {R"({"status":1e30})", false, true},
        {R"({"status":2})", false, false},
        {"[1]", false, false},
        {"1", false, false},
        {"not json", false, false},
        {R"({"status":1)", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const QByteArray reply = QByteArray::fromStdString(c.reply);
        EXPECT_EQ(WebJson::status_is_one(reply), c.group_ok);
        EXPECT_EQ(WebJson::status_is_zero(reply), c.spool_ok);
    }
}

TEST(WebReplies, WrongTypedMembersReadAsZeroOrEmpty)
{
    const WebJson json(QByteArray(R"({"n":"12","t":34,"b":true,"a":{"x":1},"big":4294967296,"neg":-3,"s":"文"})"));
    ASSERT_TRUE(json.is_object());
    const Json::Value& root = json.root();
    EXPECT_EQ(WebJson::int_of(root, "n"), 0);
    EXPECT_EQ(WebJson::int_of(root, "b"), 0);
    EXPECT_EQ(WebJson::int_of(root, "a"), 0);
    EXPECT_EQ(WebJson::int_of(root, "big"), 0);
    EXPECT_EQ(WebJson::int_of(root, "neg"), -3);
    EXPECT_EQ(WebJson::int_of(root, "missing"), 0);
    EXPECT_EQ(WebJson::text_of(root, "t"), QString());
    EXPECT_EQ(WebJson::text_of(root, "s"), QStringLiteral("文"));
    EXPECT_EQ(WebJson::utf8_or_number_of(root, "t"), "34");
    EXPECT_TRUE(WebJson::array_of(root, "a").isArray());
    EXPECT_EQ(WebJson::array_of(root, "a").size(), 0u);
    // Members of something that is no object.
    EXPECT_EQ(WebJson::int_of(Json::Value(5), "n"), 0);
    EXPECT_EQ(WebJson::text_of(Json::Value("x"), "n"), QString());
}

TEST(WebReplies, DeepNestingIsNoReplyAndThrowsNothing)
{
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const WebJson json(deep);
    EXPECT_FALSE(json.parsed());
    EXPECT_FALSE(WebJson::status_is_zero(QByteArray("{\"status\":0,\"x\":") + deep + "}"));
}

// The same table through the network: what the web API says, an HTTP error, a cut reply, bytes that are not
// HTTP and a reply later than the time limit. Each gives the family's result; nothing throws.
class StatusOverTheWire : public WebDataTest {
protected:
    void SetUp() override
    {
        WebDataTest::SetUp();
        GroupDataDriver::Calls calls;
        calls.user_groups = [](const std::string&) { return std::string("1#"); };
        calls.group_members = [](int) { return std::string("1#"); };
        calls.send = [](const std::string&, const std::string&, const std::string&) {};
        GroupDataDriver::instance()->set_calls(calls);
    }
};

TEST_F(StatusOverTheWire, EachFamilyGivesItsResult)
{
    struct Case {
        const char* name;
        WebScript script;
        bool group_ok;
        bool spool_ok;
    };
    const std::vector<Case> cases = {
        {"status 1", WebScript::reply(200, R"({"status":1})"), true, false},
        {"status 0", WebScript::reply(200, R"({"status":0})"), false, true},
        {"no status", WebScript::reply(200, "{}"), false, true},
        {"status as text", WebScript::reply(200, R"({"status":"1"})"), false, true},
        {"not JSON", WebScript::reply(200, "<html>busy</html>"), false, false},
        {"empty", WebScript::reply(200, " "), false, false},
        {"HTTP 500 saying 0", WebScript::reply(500, R"({"status":0})"), false, false},
        {"HTTP 500 saying 1", WebScript::reply(500, R"({"status":1})"), false, false},
        {"cut", WebScript::cut(), false, false},
        {"garbage", WebScript::garbage(), false, false},
    };
    PrintQueueModel record;
    record.uuid = QStringLiteral("0123456789abcdef0123456789abcdef");
    record.status = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.script("group/add_user/", c.script);
        web.script("spool/update/", c.script);
        EXPECT_EQ(GroupDataDriver::instance()->join_group(100, "1001"), c.group_ok);
        EXPECT_EQ(PrintQueueDataDriver::instance().spool_update_status(record), c.spool_ok);
    }
}

// A short time limit of its own: the other replies come at once, and a loaded machine may miss a short one.
class SilenceOverTheWire : public StatusOverTheWire {
protected:
    void SetUp() override
    {
        time_limit_ms = 700;
        StatusOverTheWire::SetUp();
    }
};

TEST_F(SilenceOverTheWire, NoReplyWithinTheTimeLimitIsAFailure)
{
    PrintQueueModel record;
    record.uuid = QStringLiteral("0123456789abcdef0123456789abcdef");
    record.status = 2;
    web.script("group/add_user/", WebScript::silent());
    web.script("spool/update/", WebScript::silent());
    EXPECT_FALSE(GroupDataDriver::instance()->join_group(100, "1001"));
    EXPECT_FALSE(PrintQueueDataDriver::instance().spool_update_status(record));
}

} // namespace
