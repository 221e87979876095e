/*
 * Drives the HTTP calls of WebCall against a local WebPeer and checks both ends: the WebReply
 * handed to the caller and the requests the peer recorded. Fixture tests load a seed, start the
 * peer, then send forms or GET queries under a shared set of limits. Failures are staged by
 * scripting an answer for a path before the call that should meet it. Paths are scripted and
 * looked up without the outer slashes that the calls may carry.
 */
#include "WebPeer.h"
#include "qt/WebCall.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A parse failure is reported with EXPECT because gtest's ASSERT macros need a function returning
// void. The caller then goes on with whatever root holds, so later checks may fail as well.
Json::Value parse(const QByteArray& body)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The reader takes a begin and an end pointer, so this copy has to live until parse returns.
    const std::string text = body.toStdString();
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
    return root;
}

// gtest builds a new fixture for each test, so seeded state, recorded requests and changed limits
// do not carry over from one test to another.
class WebApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a peer
        // that did not start.
        ASSERT_TRUE(peer.state().load_seed(VL_DEMO_SEED, &error)) << error;
        ASSERT_TRUE(peer.start(&error)) << error;
        limits.timeout_ms = 3000;
    }
    QUrl url(const QString& path) const { return WebCall::address(QString::fromStdString(peer.base_url()), path); }
    // Reads limits at the moment of the call, so a test changes the next request by assigning to
    // limits first.
    WebReply post(const QString& path, const WebCall::Fields& fields)
    {
        return WebCall::post_form(url(path), WebCall::form_body(fields), limits);
    }

    testpeers::WebPeer peer;
    WebCall::Limits limits;
};

} // namespace

TEST(WebCallText, AddressJoinAndPercentEncodedForms)
{
    // Two slashes meet here and none in the next case; both must give exactly one, and the
    // trailing slash of the path stays.
    EXPECT_EQ(WebCall::address("http://h:1/", "/spool/add/").toString(), "http://h:1/spool/add/");
    EXPECT_EQ(WebCall::address("http://h:1", "Pub/published/").toString(), "http://h:1/Pub/published/");
    // A space becomes %20 and a plus %2B, since form decoders commonly read a bare plus as a
    // space. Fields keep their order, and an empty value still sends its key, as in "e=".
    EXPECT_EQ(WebCall::form_body({{"email", "a+b&c=d@x.com"}, {"nick", "\xE4\xB8\xAD \x01"}, {"e", ""}}),
              "email=a%2Bb%26c%3Dd%40x.com&nick=%E4%B8%AD%20%01&e=");
}

TEST_F(WebApi, FormValuesArriveAsTheyWereGiven)
{
    const QByteArray gbk_name("\xD6\xD0\xCE\xC4"); // GBK bytes stay bytes
    const WebReply reply = post("/User/cadd", {{"email", "a+b&c=d@x.com"}, {"nick", gbk_name}, {"password", "p w"}});
    EXPECT_TRUE(reply.ok()) << reply.error.toStdString();
    const auto requests = peer.received("User/cadd");
    // Fatal, because requests[0] below would be out of range on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    const auto form = requests[0].form();
    EXPECT_EQ(form.at("email"), "a+b&c=d@x.com");
    EXPECT_EQ(form.at("nick"), gbk_name.toStdString());
    EXPECT_EQ(form.at("password"), "p w");
}

TEST_F(WebApi, EveryWaitHasALimit)
{
    // Short, so that the silent peer costs the test little time.
    limits.timeout_ms = 200;
    peer.script("SoftRecord/record", testpeers::WebScript::silent());
    WebReply reply = post("SoftRecord/record", {{"ver", "1"}});
    EXPECT_TRUE(reply.timed_out);
    EXPECT_FALSE(reply.ok());
    EXPECT_TRUE(reply.body.isEmpty());

    // The long wait is restored so that size alone decides: 5000 bytes against a limit of 1000.
    limits.timeout_ms = 3000;
    limits.max_reply_bytes = 1000;
    peer.script("Pub/published", testpeers::WebScript::reply(200, std::string(5000, 'x')));
    reply = post("Pub/published/", {{"email", ""}});
    EXPECT_TRUE(reply.too_large);
    EXPECT_FALSE(reply.ok());
    EXPECT_TRUE(reply.body.isEmpty());

    // Raised to 1048576 bytes so that the failures below cannot come from the size limit.
    limits.max_reply_bytes = 1 << 20;
    peer.script("spool/select", testpeers::WebScript::cut());
    reply = post("spool/select/", {{"email", "alice@example.com"}});
    EXPECT_FALSE(reply.ok());

    // Qt sends a request again a few times when the answer is no HTTP at all: garbage every time.
    for (int i = 0; i < 8; ++i)
        peer.script("spool/select", testpeers::WebScript::garbage());
    reply = post("spool/select/", {{"email", "alice@example.com"}});
    EXPECT_FALSE(reply.ok());
    EXPECT_FALSE(reply.finished);
    EXPECT_TRUE(reply.body.isEmpty());
    peer.clear();

    peer.script("login_fail", testpeers::WebScript::reply(500));
    reply = WebCall::get(url("login_fail/?ver=338100&code=11"), limits);
    // A 500 is still a complete HTTP answer: finished is true while ok() is false, unlike the
    // garbage case above, where both are false.
    EXPECT_TRUE(reply.finished);
    EXPECT_EQ(reply.http_status, 500);
    EXPECT_FALSE(reply.ok());

    // 50 ms is well inside the 3000 ms limit, so a late answer still counts as good.
    peer.script("login_fail", testpeers::WebScript::delay(50));
    reply = WebCall::get(url("login_fail/?ver=338100&code=11"), limits);
    EXPECT_TRUE(reply.ok());
}

TEST_F(WebApi, WorkerThreadsWaitForTheirOwnReplies)
{
    // Spool and failure reports are sent from connection and login threads, not only the GUI thread.
    std::vector<WebReply> replies(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([this, i, &replies] {
            // Each thread writes only its own element of a vector that is never resized, and
            // limits is only read meanwhile, so no lock is needed here. The index is captured by
            // value because the loop goes on changing it.
            replies[i] = WebCall::post_form(url("SoftRecord/pub_record"),
                                            WebCall::form_body({{"num", QByteArray::number(i)}}), limits);
        });
    }
    // Joining first makes the replies complete and visible to this thread before they are checked.
    for (std::thread& thread : threads)
        thread.join();
    for (const WebReply& reply : replies)
        EXPECT_TRUE(reply.ok()) << reply.error.toStdString();
    EXPECT_EQ(peer.received("SoftRecord/pub_record").size(), 3u);
}

TEST_F(WebApi, RoutesAnswerFromTheSeedAndKeepState)
{
    // Version check: the running release is what is published.
    Json::Value published = parse(post("Pub/published/", {{"email", "alice@example.com"}, {"ver", "338100"}}).body);
    EXPECT_EQ(published["standAloneVersion"][0]["ver"]["Build"].asInt(), 8);

    for (const char* route : {"/SoftRecord/record", "/SoftRecord/pub_record", "/SoftRecord/lan_record",
                              "/SoftRecord/utime", "/BugReport/bug_log", "/BugReport/soft_bug", "/User/invate"}) {
        // Names the route in a failure message, as the assertions are the same for each one.
        SCOPED_TRACE(route);
        const WebReply reply = post(route, {{"x", "1"}});
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(parse(reply.body)["status"].asInt(), 1);
    }
    EXPECT_TRUE(WebCall::get(url("/signup/?ver=338100&email=x%40y.z&mac=%40C%2B%2B3381%7CK"), limits).ok());
    const auto signups = peer.received("signup");
    ASSERT_EQ(signups.size(), 1u);
    EXPECT_EQ(signups[0].method, "GET");
    // The query's %40C%2B%2B3381%7CK comes back decoded, so form() covers GET parameters as well
    // as posted bodies.
    EXPECT_EQ(signups[0].form().at("mac"), "@C++3381|K");

    peer.state().add_notice("通知", "http://example.test/1");
    Json::Value notices = parse(WebCall::get(url("SoftAd/getAdList"), limits).body);
    ASSERT_EQ(notices["data"].size(), 2u);
    EXPECT_EQ(notices["data"][0]["title"].asString(), "欢迎使用 Varbolinte") << "the seed's notice";
    EXPECT_EQ(notices["data"][1]["title"].asString(), "通知");

    // Spool records: added by the sender, updated by the receiver, read back by both.
    post("spool/add/", {{"uuid", "u1"}, {"origin_email", "bob@example.com"}, {"accept_email", "alice@example.com"},
                        {"printer_name", "HP"}, {"page_num", "3"}, {"status", "1"}});
    // On this route 0 means updated and 1 an unknown uuid; the group routes below answer the other
    // way round, with 1 for success.
    EXPECT_EQ(parse(post("spool/update/", {{"uuid", "u1"}, {"status", "2"}}).body)["status"].asInt(), 0);
    EXPECT_EQ(parse(post("spool/update/", {{"uuid", "nope"}, {"status", "2"}}).body)["status"].asInt(), 1);
    // Alice is the accept_email of u1, so the record is listed under accept and origin stays
    // empty. Its status is 2 from the update, not the 1 it was added with.
    Json::Value alice = parse(post("spool/select/", {{"email", "alice@example.com"}, {"mac", "K"}}).body);
    ASSERT_EQ(alice["accept"].size(), 1u);
    EXPECT_EQ(alice["accept"][0]["status"].asInt(), 2);
    EXPECT_EQ(alice["accept"][0]["page_num"].asInt(), 3);
    EXPECT_EQ(alice["origin"].size(), 0u);

    // Groups: the seed's first group is gid 100, as the call server numbers it, with its founder and members
    // by web user id.
    EXPECT_EQ(peer.state().group_members(100), (std::vector<std::string>{"1001", "1002", "1003"}));
    EXPECT_EQ(parse(post("group/add_user/", {{"gid", "100"}, {"uid", "2001"}}).body)["status"].asInt(), 1);
    EXPECT_EQ(parse(post("group/add_user/", {{"gid", "99"}, {"uid", "2001"}}).body)["status"].asInt(), 0);
    post("group/save_print/", {{"flag", "1"}, {"uid", "1001"}, {"name", "HP"}, {"code", "c1"}, {"mid", "m1"},
                               {"remark", ""}, {"type", "1"}, {"color", "0"}, {"gid", "100"}});
    // Member 1002 asks, and sees the printer that 1001 saved to the group.
    Json::Value printers = parse(post("group/list_print/", {{"gid", "100"}, {"uid", "1002"}}).body);
    ASSERT_EQ(printers["print_list"].size(), 1u);
    EXPECT_EQ(printers["print_list"][0]["name"].asString(), "HP");
    Json::Value verify = parse(post("group/print_verify/", {{"puid", "1001"}, {"code", "c1"}, {"mid", "m1"}, {"uid", "1002"}}).body);
    EXPECT_EQ(verify["status"].asInt(), 1);
    EXPECT_EQ(parse(post("group/del_print/", {{"gid", "100"}, {"uid", "1001"}, {"code", "c1"}, {"mid", "m1"}}).body)["status"].asInt(), 1);
    EXPECT_EQ(parse(post("account/my_issue/", {{"uid", "1001"}}).body)["status"].asInt(), 1);

    // Every request was recorded, in order.
    EXPECT_TRUE(peer.wait_for_requests(peer.received().size()));
    EXPECT_EQ(peer.received().front().path, "Pub/published");
}
