// The group data: group and member replies of the call server, lookups, the preset group of "vl.gs" joined
// through the web API test peer, and who gets the "GROUP_PRINTER" notices.

#include "WebDataFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Runs the group data driver against canned replies and checks what it stores, finds and sends.
// The fixture plugs its own functions into the driver: they answer from group_reply and
// member_replies and append outgoing notices to sent, so a test sets the replies, loads, and then
// compares lookups or the exact order of sends. Joining a group goes through the web API peer
// instead, whose observer switches the canned reply once the add request arrives. The last tests
// need no driver and check conversions of single values and records.
struct Sent {
    std::string account, instance, text;
    bool operator==(const Sent& other) const
    {
        return account == other.account && instance == other.instance && text == other.text;
    }
};

// The call server's side as the facade would hand it over, and the relay's sends.
class GroupData : public WebDataTest {
protected:
    // The functions read the fixture's fields when called, so assigning group_reply or
    // member_replies takes effect at the next load. They hold this fixture's address and are valid
    // only while its test runs.
    void SetUp() override
    {
        WebDataTest::SetUp();
        GroupDataDriver::Calls calls;
        calls.user_groups = [this](const std::string& uid) {
            asked_uid = uid;
            return group_reply;
        };
        // A group without an entry answers "-1#", the failure form, rather than the empty success
        // "1#".
        calls.group_members = [this](int gid) {
            auto it = member_replies.find(gid);
            return it == member_replies.end() ? std::string("-1#") : it->second;
        };
        calls.send = [this](const std::string& account, const std::string& instance, const std::string& text) {
            sent.push_back({account, instance, text});
        };
        driver->set_calls(calls);
    }
    // Takes the position in the driver's list, not a group id, and keeps the driver's member order
    // so that tests can check the sorting.
    std::vector<std::string> member_accounts(int index)
    {
        QList<GroupRecord> groups;
        driver->groups(groups);
        std::vector<std::string> accounts;
        for (const UserInformation_Model& member : groups.at(index).members())
            accounts.push_back(member.account());
        return accounts;
    }

    GroupDataDriver* driver = GroupDataDriver::instance();
    std::string group_reply = "1#";
    std::map<int, std::string> member_replies;
    std::string asked_uid;
    std::vector<Sent> sent;
};

TEST_F(GroupData, GroupReplies)
{
    QList<GroupRecord> groups;
    ASSERT_TRUE(GroupDataDriver::parse_groups("1#", groups));
    EXPECT_TRUE(groups.isEmpty()) << "\"1#\" is an empty success";
    EXPECT_FALSE(GroupDataDriver::parse_groups("-1#", groups));
    EXPECT_FALSE(GroupDataDriver::parse_groups("", groups));
    // Each record ends with "#": the first has nine fields, the second stops after six, and
    // "12,Tail" has no closing "#" and is dropped. "x9" gives gid 0, not 9.
    ASSERT_TRUE(GroupDataDriver::parse_groups("1#7,Studio,f,1,2,3,t7,t8,1#x9,Bad,f,a,,3z#12,Tail", groups));
    ASSERT_EQ(groups.size(), 2) << "text after the last \"#\" is no record";
    EXPECT_EQ(groups[0].gid(), 7);
    EXPECT_EQ(groups[0].name(), "Studio");
    EXPECT_EQ(groups[0].role(), 1);
    EXPECT_EQ(groups[1].gid(), 0) << "numbers that are not numbers read 0";
    EXPECT_EQ(groups[1].name(), "Bad");
    EXPECT_EQ(groups[1].role(), 0) << "missing fields keep their defaults";

    // A failed list keeps the groups read before; "1#" empties them.
    group_reply = "1#7,Studio,f,0,0,0,,,1#";
    member_replies[7] = "1#amy@x.com,@C++3381|AMYKEY01Z,Amy,a.png,Dept,139,127.0.0.1,nk,r,1001#";
    ASSERT_TRUE(driver->load_groups());
    EXPECT_EQ(asked_uid, "1001") << "the groups are asked by the web user id";
    group_reply = "-1#";
    EXPECT_FALSE(driver->load_groups());
    QList<int> ids;
    driver->group_ids(ids);
    EXPECT_EQ(ids, QList<int>{7});
    group_reply = "1#";
    EXPECT_TRUE(driver->load_groups());
    // The list starts with a value of its own, so that a list left alone can be told from one that
    // was emptied.
    ids = {3};
    driver->group_ids(ids);
    EXPECT_EQ(ids, QList<int>{3}) << "no groups: the list given is left alone";
}

TEST_F(GroupData, OnlineMembersFirstAndLookups)
{
    group_reply = "1#7,Studio,f,0,0,0,,,1#8,Lab,f,0,0,0,,,0#";
    member_replies[7] = "1#a@x.com,,A-off,,,,,,,2001#b@x.com,@C++3381|BKEY,B,b.png,Dept,139,10.0.0.2,nk,r,2002#"
                        "c@x.com,@C++3381|CKEY,C,c.png,,,,,,2003,extra#";
    member_replies[8] = "1#b@x.com,@C++3381|BKEY2,B-in-lab,,,,,,,2002#";
    ASSERT_TRUE(driver->load_groups());
    // The reply lists a, b, c, but the driver holds c, b, a: the offline member is last and the
    // online ones come in reverse of the reply.
    EXPECT_EQ(member_accounts(0), (std::vector<std::string>{"c@x.com", "b@x.com", "a@x.com"}));

    UserInformation_Model found;
    driver->find_member_by_email("b@x.com", found);
    EXPECT_EQ(found.nickname(), "B") << "the first group's record";
    EXPECT_EQ(found.state(), 1);
    EXPECT_EQ(found.department(), "Dept");
    EXPECT_EQ(found.mobile(), "139");
    EXPECT_EQ(found.ip(), "10.0.0.2");
    EXPECT_EQ(found.web_uid(), "2002");
    UserInformation_Model by_uid;
    driver->find_member_by_uid("2003", by_uid);
    EXPECT_EQ(by_uid.account(), "c@x.com");
    EXPECT_EQ(by_uid.web_uid(), "2003") << "fields beyond the tenth are ignored";
    UserInformation_Model none;
    // A lookup that finds nothing must leave the caller's record untouched, which the preset
    // account shows.
    none.set_account("kept");
    driver->find_member_by_email("nobody@x.com", none);
    EXPECT_EQ(none.account(), "kept");

    QList<UserInformation_Model> owners;
    // The key matched here is the web uid: "2002" is b in both groups, and the copies come back in
    // group order.
    driver->collect_members_by_key("2002", owners);
    ASSERT_EQ(owners.size(), 2);
    EXPECT_EQ(owners[1].nickname(), "B-in-lab");

    // Every online membership gets the notice: b twice, c once, offline a never.
    bool reload = false;
    // Group id -1 addresses the members of all groups. With reload false the groups already held
    // are used.
    driver->notify_members(-1, "GROUP_PRINTER,20", &reload);
    EXPECT_EQ(sent, (std::vector<Sent>{{"c@x.com", "@C++3381|CKEY", "GROUP_PRINTER,20"},
                                       {"b@x.com", "@C++3381|BKEY", "GROUP_PRINTER,20"},
                                       {"b@x.com", "@C++3381|BKEY2", "GROUP_PRINTER,20"}}));
    sent.clear();
    // The first argument is a member's web uid, not a group id: "2003" below reaches c alone,
    // though b is online in the same group.
    driver->notify_group("2001", "GROUP_PRINTER,40", &reload);
    EXPECT_TRUE(sent.empty()) << "an offline member gets nothing";
    reload = true;
    driver->notify_group("2003", "GROUP_PRINTER,40", &reload);
    EXPECT_FALSE(reload) << "one successful read ends the reloading";
    EXPECT_EQ(sent, (std::vector<Sent>{{"c@x.com", "@C++3381|CKEY", "GROUP_PRINTER,40"}}));
}

TEST_F(GroupData, PresetGroupFile)
{
    // Group 12345 at the web API has bob; once amy is added the call server lists it with both.
    web.state().add_group(12345, {"2002"});
    const std::string joined_group = "1#12345,Preset,f,0,0,0,,,0#";
    // Dan has no instance id, so he is listed as a member but must not appear among the notices.
    member_replies[12345] = "1#amy@x.com,@C++3381|AMYKEY01Z,Amy,,,,,,,1001#bob@x.com,@C++3381|BOBKEY,Bob,,,,,,,2002#"
                            "dan@x.com,,Dan,,,,,,,2004#";
    struct Case {
        const char* name;
        const char* content;  // null: no file
        bool joins;
    };
    // The whole content has to be a number, apart from a line end: "12345abc" is not read as
    // 12345. Contents that do not join must cause no add request at all, not merely a refused one.
    const std::vector<Case> cases = {
        {"12345", "12345", true},     {"with a line end", "12345\n", true}, {"9999", "9999", false},
        {"0", "0", false},            {"abc", "abc", false},                 {"12345abc", "12345abc", false},
        {"empty", "", false},         {"missing", nullptr, false},
        {"a long file", "123456789012345678901234567890123456789012345678901234567890", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh start: a joining case leaves group_reply listing the group and
        // the user added at the web API. With the old reply the next case would count as already
        // joined and send no request.
        web.clear();
        sent.clear();
        group_reply = "1#";
        driver->clear();
        web.state().add_group(12345, {"2002"});
        QTemporaryDir folder;
        // The file is closed at the end of this block, so its bytes are on disk before the driver
        // reads them.
        if (c.content != nullptr) {
            QFile file(folder.filePath("vl.gs"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        // The web API's add makes the call server list the group.
        web.set_observer([&](const testpeers::WebRequest& request) {
            if (request.path == "group/add_user")
                group_reply = joined_group;
        });
        int joined = 0;
        // The result is true even when nothing is joined; only the number written to joined tells
        // the cases apart.
        EXPECT_TRUE(driver->join_group_from_file(&joined, folder.path()));
        web.set_observer(nullptr);
        const auto adds = web.received("group/add_user/");
        if (!c.joins) {
            EXPECT_TRUE(adds.empty());
            EXPECT_EQ(joined, 0);
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(adds.size(), 1u);
        EXPECT_EQ(adds[0].body, "gid=12345&uid=1001");
        EXPECT_EQ(joined, 12345);
        EXPECT_EQ(web.state().group_members(12345), (std::vector<std::string>{"2002", "1001"}));
        // Every online member hears of it, the user's own client included.
        EXPECT_EQ(sent, (std::vector<Sent>{{"bob@x.com", "@C++3381|BOBKEY", "GROUP_PRINTER,10"},
                                           {"amy@x.com", "@C++3381|AMYKEY01Z", "GROUP_PRINTER,10"}}));
    }

    // Already in the group: nothing is joined.
    group_reply = joined_group;
    // The group list now holds 12345 before the file is read, so the same content that joined
    // above leads to no request and joined stays 0.
    QTemporaryDir folder;
    QFile file(folder.filePath("vl.gs"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    // This file object lives on to the end of the test, so it must be closed here for the driver
    // to see the buffered text.
    file.close();
    web.clear();
    int joined = 0;
    EXPECT_TRUE(driver->join_group_from_file(&joined, folder.path()));
    EXPECT_TRUE(web.received("group/add_user/").empty());
    EXPECT_EQ(joined, 0);
}

TEST_F(GroupData, AFailedJoinSendsNoNotice)
{
    // The HTTP status is 200 and only the status 0 in the body marks the failure, so the driver
    // has to look into the reply.
    web.script("group/add_user/", testpeers::WebScript::reply(200, R"({"status":0})"));
    EXPECT_FALSE(driver->join_group(12345, "1001"));
    EXPECT_FALSE(driver->join_group(777, "1001")) << "a group the web API does not know";
    EXPECT_TRUE(sent.empty());
}

TEST(GroupRecords, AsContactAndDecimals)
{
    // Two fields are enough for a record. As a contact, the group's id serves as both account and
    // web uid.
    const GroupRecord group = GroupRecord::from_fields({"42", "打印组"});
    const UserInformation_Model contact = group.as_contact();
    EXPECT_EQ(contact.account(), "42");
    EXPECT_EQ(contact.web_uid(), "42");
    EXPECT_EQ(contact.nickname(), "打印组");
    EXPECT_EQ(contact.avatar(), "images/printer/group_in_printer.png");
    // The text must be a decimal as a whole and fit an int: "1.5" gives 0, not 1, and 99999999999,
    // above 2147483647, gives 0 instead of a wrapped value. A result of 0 therefore does not tell
    // a real zero from bad input.
    for (const auto& c : std::vector<std::pair<std::string, int>>{
             {"12", 12}, {"-3", -3}, {"", 0}, {"x", 0}, {"1.5", 0}, {"99999999999", 0}, {"-", 0}, {" 7", 0}})
        EXPECT_EQ(decimal_or_zero(c.first), c.second) << c.first;
}

} // namespace

namespace {

TEST(OwnRecord, MachineKeyOfTheInstanceId)
{
    // The key is the text after the bar without its last character: "AMYKEY01Z" gives "AMYKEY01",
    // and the single "k" of "v|k" leaves nothing. Without a bar the key is empty.
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"@C++3381|AMYKEY01Z", "AMYKEY01"}, {"no bar", ""}, {"", ""}, {"v|k", ""}}) {
        UserInformation_Model own;
        own.set_instance_id(c.first);
        EXPECT_EQ(own.web_uid_key(), c.second) << c.first;
    }
    UserInformation_Model own;
    // Dropping the last character would leave 2999, so the expected 1024 shows the upper limit on
    // the key's length.
    own.set_instance_id("v|" + std::string(3000, 'k'));
    EXPECT_EQ(own.web_uid_key().size(), 1024u);
}

} // namespace
