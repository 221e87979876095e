// The reading side of the group printers: the records of "group/list_print/" and when the cache is replaced,
// the permission question of "group/print_verify/", the page entries, and the install through DKprinter, at
// sign-in automatically for the preset group.

#include "GroupPrinterFixture.h"

#include "PrinterCommand.h"
#include "print/PrinterInstallArgument.h"
#include "printing/AllDataDriverManager.h"

#include <gtest/gtest.h>

namespace {

using testpeers::WebScript;

// Flattens the records to "gid:code" in cache order, for example "5:HP_LaserJet 7:Epson", so one
// comparison covers group, key and order.
std::string codes(const QList<GroupPrinterRecord>& list)
{
    std::string out;
    for (const GroupPrinterRecord& record : list)
        out += (out.empty() ? "" : " ") + std::to_string(record.gid()) + ":" + record.code();
    return out;
}

// Scripts the reply to one list request. A load sends one request per cached group, so the first
// call answers group 5, the second group 7 and the third group 8.
void reply_list(testpeers::WebPeer& web, const std::string& json)
{
    web.script("group/list_print", WebScript::reply(200, json));
}

// The stages build on each other: each one starts from the cache the stage before it left, so
// their order matters.
TEST_F(GroupPrinterTest, RecordsOfTheListAndWhenTheCacheIsReplaced)
{
    // Groups 5, 7 and 8 are asked in turn, each with the own web user id.
    reply_list(web, R"({"status":1,"print_list":[)"
                    R"({"puid":2002,"name":"办公室","code":"HP_LaserJet","mid":"BOBKEY01","remark":"二楼","type":2,)"
                    R"("color":2,"auth":-1,"auth_type":1,"issue":"你是谁"},)"
                    R"({"puid":"2002","name":"Canon","code":"Canon_MG","mid":"BOBKEY01","type":"1"}]})");
    // Group 7 sends an empty list and group 8 sends no list at all. Neither adds a record, so only
    // group 5's two remain below.
    reply_list(web, R"({"status":1,"print_list":[]})");
    reply_list(web, R"({"status":1})");
    ASSERT_TRUE(printers->load_group_printers());
    const auto asked = forms("group/list_print");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], (std::map<std::string, std::string>{{"gid", "5"}, {"uid", "1001"}}));
    EXPECT_EQ(asked[2].at("gid"), "8");

    QList<GroupPrinterRecord> list = cached();
    ASSERT_EQ(list.size(), 2);
    const GroupPrinterRecord& hp = list[0];
    EXPECT_EQ(hp.gid(), 5);
    EXPECT_EQ(hp.puid(), "2002") << "a numeric user id reads as its text";
    EXPECT_EQ(from_gbk(hp.name()), QStringLiteral("办公室"));
    EXPECT_EQ(from_gbk(hp.remark()), QStringLiteral("二楼"));
    EXPECT_EQ(hp.type(), 2);
    EXPECT_EQ(hp.color(), 2);
    EXPECT_EQ(hp.auth(), -1);
    EXPECT_EQ(hp.auth_type(), 1);
    EXPECT_EQ(from_gbk(hp.issue()), QStringLiteral("你是谁"));
    const GroupPrinterRecord& canon = list[1];
    EXPECT_EQ(canon.type(), 0) << "a number sent as text is no number";
    EXPECT_EQ(canon.auth(), 0) << "missing members read 0 and empty";
    EXPECT_EQ(canon.auth_type(), 0);
    EXPECT_EQ(canon.issue(), "");
    EXPECT_EQ(canon.remark(), "");

    const PrinterRowData row = hp.to_row();
    EXPECT_EQ(row.kind, 4);
    // The row takes its driver key from the record's code and its owner instance from the bare
    // machine key, without the "@C++3381|" and "Z" that surround it in the member data.
    EXPECT_EQ(row.driver_key, "HP_LaserJet");
    EXPECT_EQ(row.owner_instance, "BOBKEY01");
    EXPECT_EQ(row.puid(), "2002");
    EXPECT_EQ(row.verification_required, 1);

    // One group fails, another answers: the failed group keeps what it had, the answered ones are replaced.
    web.clear();
    // These replies go to groups 5, 7 and 8 in turn. One good answer, here group 7's, is enough
    // for the load to return true; group 5's HTTP error leaves its two records in place, and group
    // 8 had none to keep.
    web.script("group/list_print", WebScript::reply(500, ""));
    reply_list(web, R"({"status":1,"print_list":[{"puid":"2003","code":"Epson","mid":"CATKEY01"}]})");
    reply_list(web, R"({"status":0})");
    ASSERT_TRUE(printers->load_group_printers());
    EXPECT_EQ(codes(cached()), "5:HP_LaserJet 5:Canon_MG 7:Epson");

    // Every group answers with nothing: the printers withdrawn everywhere are gone.
    web.clear();
    // Unlike a failure, an empty list is an answer, so it removes Epson and both of group 5's
    // records.
    for (int i = 0; i < 3; ++i)
        reply_list(web, R"({"status":1,"print_list":[]})");
    ASSERT_TRUE(printers->load_group_printers());
    EXPECT_TRUE(cached().isEmpty());

    // No group answers: false, and the list stays.
    printers->replace_printers({record(7, "2003", "Epson", "CATKEY01")});
    web.clear();
    // Three ways of not answering: text that is no JSON, an HTTP error, and a status sent as the
    // text "1" where the number 1 is expected.
    for (const WebScript& reply : {WebScript::reply(200, "not json"), WebScript::reply(500, ""),
                                   WebScript::reply(200, R"({"status":"1"})")})
        web.script("group/list_print", reply);
    EXPECT_FALSE(printers->load_group_printers());
    EXPECT_EQ(codes(cached()), "7:Epson");

    // The user left his last group: nothing is asked and his group printers are gone.
    GroupDataDriver::Calls calls;
    // The bare "1#" is a successful reply with no groups in it, so load_groups succeeds and leaves
    // an empty list.
    calls.user_groups = [](const std::string&) { return std::string("1#"); };
    groups->set_calls(calls);
    ASSERT_TRUE(groups->load_groups());
    web.clear();
    // With no group to ask, the load still counts as a success. That is what separates this case
    // from the one before, where nobody answered and the cache was kept.
    EXPECT_TRUE(printers->load_group_printers());
    EXPECT_TRUE(forms("group/list_print").empty());
    EXPECT_TRUE(cached().isEmpty());
}

TEST_F(GroupPrinterTest, TheRefreshQueueLoadsGroupPrintersForCode20)
{
    AllDataDriverManager* queue = AllDataDriverManager::instance();
    std::vector<int> answers;
    // The lambda writes to the local answers, while the queue is a shared instance that outlives
    // the test. The connection is therefore kept so that it can be cut at the end.
    const auto connection = QObject::connect(queue, &AllDataDriverManager::signal_data_refreshed_answer_to_ui,
                                             [&](int code) { answers.push_back(code); });
    // Only group 5's reply is scripted. Groups 7 and 8 get the peer's own answer, and no printer
    // has been published there.
    reply_list(web, R"({"status":1,"print_list":[{"puid":"2002","code":"HP_LaserJet","mid":"BOBKEY01"}]})");
    queue->slot_data_refresh_request_from_ui(20);
    queue->process_next_request();
    // The answer may arrive after process_next_request returns, so the test waits for it before it
    // reads the cache.
    EXPECT_TRUE(wait_until([&] { return answers == std::vector<int>{20}; }));
    EXPECT_EQ(codes(cached()), "5:HP_LaserJet");
    // Sign-out empties the group printers with the other caches.
    queue->clear_all();
    EXPECT_TRUE(cached().isEmpty());
    QObject::disconnect(connection);
}

TEST_F(GroupPrinterTest, PrintVerifyOutputs)
{
    // Text and type are output parameters. They start as "untouched" and -5, so the table can tell
    // a value that was written from one that was left alone.
    struct Case {
        WebScript reply;
        bool result;
        std::string text;
        int type;
    };
    // Status 1 gives true, text "0" and the type from the reply, or 0 when it is missing. JSON
    // without status 1 gives false and text "1" and leaves the type at -5. A reply that cannot be
    // read, or an HTTP error, changes neither output.
    const Case cases[] = {
        {WebScript::reply(200, R"({"status":1,"type":2})"), true, "0", 2},
        {WebScript::reply(200, R"({"status":1})"), true, "0", 0},
        {WebScript::reply(200, R"({"status":0,"type":1})"), false, "1", -5},
        {WebScript::reply(200, R"({})"), false, "1", -5},
        {WebScript::reply(200, "not json"), false, "untouched", -5},
        {WebScript::reply(500, ""), false, "untouched", -5},
    };
    for (const Case& c : cases) {
        web.script("group/print_verify", c.reply);
        std::string text = "untouched";
        int type = -5;
        EXPECT_EQ(printers->print_verify("1001", "HP_LaserJet", "AMYKEY01", "2002", text, type), c.result);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(type, c.type);
    }
    // All seven cases send the same form, so checking the first is enough. The first argument goes
    // out as puid, the printer's owner, and the fourth as uid, the user who wants to print.
    EXPECT_EQ(forms("group/print_verify").front(),
              (std::map<std::string, std::string>{{"puid", "1001"}, {"code", "HP_LaserJet"}, {"mid", "AMYKEY01"},
                                                  {"uid", "2002"}}));
}

TEST_F(GroupPrinterTest, PageEntriesAndOwnGroups)
{
    // The groups are copied out, changed and put back as a whole. The member list is a copy as
    // well, so it has to be set on the group again or the change would be lost.
    groups->replace_groups([this] {
        QList<GroupRecord> list;
        groups->groups(list);
        // Bob's client has gone offline since the last load: no instance.
        QList<UserInformation_Model> members = list[0].members();
        for (UserInformation_Model& member : members) {
            if (member.account() == "bob@x.com")
                member.set_instance_id("");
        }
        list[0].set_members(members);
        return list;
    }());
    // The records mix other users' printers, this machine's own (user 1001 on AMYKEY01), a
    // publisher in no member list (9999) and the same user on a second machine (AMYKEY02).
    printers->replace_printers({record(5, "2002", "HP_LaserJet", "BOBKEY01"), record(5, "1001", "Mine", "AMYKEY01"),
                                record(7, "2003", "Epson", "CATKEY01"), record(7, "9999", "Ghost", "GHOSTKEY"),
                                record(7, "1001", "Mine", "AMYKEY01"), record(8, "1001", "Other", "AMYKEY02")});
    QList<PrinterGroupEntry> entries;
    printers->collect_page_entries(entries);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].gid, 5);
    EXPECT_EQ(entries[0].name, "Five");
    ASSERT_EQ(entries[0].printers.size(), 1) << "this machine's printers are not offered to itself";
    // A publisher found among the group's members is shown by account with "%" appended, the same
    // form the install argument uses.
    EXPECT_EQ(entries[0].printers[0].owner_account, "bob@x.com%");
    EXPECT_EQ(entries[0].printers[0].state, 3) << "a member without a running client";
    ASSERT_EQ(entries[1].printers.size(), 2);
    EXPECT_EQ(entries[1].printers[0].owner_account, "cat@x.com%");
    // Cat's member entry has an instance, so her printer gets state 2, where bob's, with the
    // instance emptied above, got 3.
    EXPECT_EQ(entries[1].printers[0].state, 2);
    EXPECT_EQ(entries[1].printers[1].owner_account, "9999") << "an unknown publisher keeps his id";
    EXPECT_EQ(entries[1].printers[1].state, 3);
    ASSERT_EQ(entries[2].printers.size(), 1) << "the same user's other machine is another machine";

    // The list starts with 42 to show that the call replaces its content and does not append.
    // Group 8 is in the result although its record belongs to AMYKEY02, so own printers are
    // matched by user id here and not by machine.
    QList<int> ids{42};
    printers->own_printer_group_ids(ids);
    EXPECT_EQ(ids, (QList<int>{5, 7, 8}));
}

TEST_F(GroupPrinterTest, LocalPrintersAndTheInstallArgument)
{
    // Two of the four queues drop out: "raw" has an empty driver name, and "old" has a driver that
    // begins with "Duvrekprinter#". The fields of each entry are read by position.
    queues = {{"Office", "HP LaserJet 1020", "Office", 1},
              {"raw", "", "raw", 1},
              {"old", "Duvrekprinter#a#b", "old", 2},
              {"VLDuvrek_1", "VLprinter#bob@x.com%#Canon MG", "VLDuvrek#bob@x.com%#Canon", 2}};
    QList<PrinterRowData> local;
    printers->local_printers(local);
    ASSERT_EQ(local.size(), 2);
    // Blanks in the driver name become "_" to form the key, so "HP LaserJet 1020" gives
    // "HP_LaserJet_1020".
    EXPECT_EQ(local[0].driver_key, "HP_LaserJet_1020");
    EXPECT_EQ(local[0].printer_name, "Office");
    EXPECT_EQ(local[1].driver_key, "VLprinter#bob@x.com%#Canon_MG");
    // The displayed name comes from the entry's third field, not from the queue name "VLDuvrek_1".
    EXPECT_EQ(local[1].printer_name, "VLDuvrek#bob@x.com%#Canon");
    EXPECT_EQ(local[1].colour_mode, 2);

    // Every field of the argument comes back whole from DKprinter's decoder, whatever it holds.
    struct Case {
        std::string account, code, name;
        int colour;
    };
    // The second case puts the format's own separators "#", ":" and "/" into the values, along
    // with a blank and a literal "%41", which must not be decoded into "A".
    for (const Case& c : {Case{"bob@x.com%", "HP_LaserJet", "Office 2", 1},
                          Case{"b@x.com%", "K:1", to_gbk(QStringLiteral("打印机 #3:/x%41")), 2}}) {
        const std::string argument = printer_install_argument(c.account, c.code, c.colour, c.name, "/opt/v l");
        // The first blank in the argument has to be the one inside "v l". A blank left unencoded
        // in the account, key or name would come earlier and break the equality.
        EXPECT_EQ(argument.find(' '), argument.rfind("v l") + 1) << "the only blank is the folder's";
        const PrinterCommand command = parse_printer_command(argument);
        ASSERT_EQ(command.action, PrinterCommand::Action::install);
        EXPECT_EQ(command.refusal, "");
        // The folder comes back with a closing slash, although it was passed without one.
        EXPECT_EQ(command.folder, "/opt/v l/");
        // Only colour 1 decodes to false; the 2 of the second case gives true.
        EXPECT_EQ(command.colour, c.colour != 1);
        EXPECT_EQ(command.driver_suffix, "#" + c.account + "#" + c.code);
        // The name goes in as GBK and comes out as UTF-8, hence the conversion before comparing.
        EXPECT_EQ(command.printer_suffix, "#" + c.account + "#" + from_gbk(c.name).toStdString());
    }
    // An account holding "#" is refused by DKprinter as a whole, never split into other fields.
    const PrinterCommand split = parse_printer_command(printer_install_argument("a#b%", "K", 1, "N", "/p"));
    // The action is still recognised; the command is turned down through a non-empty refusal,
    // which a caller has to check as well as the action.
    EXPECT_EQ(split.action, PrinterCommand::Action::install);
    EXPECT_NE(split.refusal, "");
    // The exact text fixes the encoding: "@" becomes %40, "%" becomes %25 and a blank %20, while
    // "_" stays. The folder follows the colon unencoded.
    EXPECT_EQ(printer_install_argument("bob@x.com%", "HP_LaserJet", 2, "Office 2", "/opt/vl"),
              "INSTALL#bob%40x.com%25#HP_LaserJet#2#Office%202:/opt/vl/");
}

// The sign-in's automatic install for the preset group 5, whose printers come from the scripted list.
TEST_F(GroupPrinterTest, AutomaticInstallTable)
{
    // The object is left open on purpose, so that each case can append its own auth fields and the
    // closing brace. The string mine below is already complete.
    const std::string hp = R"({"puid":"2002","name":"Office 2","code":"HP_LaserJet","mid":"BOBKEY01","color":2,)";
    const std::string mine = R"({"puid":"1001","name":"Mine","code":"Mine","mid":"AMYKEY01"})";
    struct Case {
        const char* what;
        int gid;
        std::string list; // group 5's print_list
        bool result;
        bool launched;
        bool asked;
    };
    // The result says whether exactly one printer of another machine was found in the preset
    // group, not whether it was installed. A launch needs auth 1, or auth -1 with auth_type 0;
    // auth -1 with auth_type 1 sends an answer to the owner instead; auth 0 and 2 do neither but
    // still return true.
    const Case cases[] = {
        {"approved", 5, hp + R"("auth":1,"auth_type":1})", true, true, false},
        {"no request, question asked", 5, hp + R"("auth":-1,"auth_type":1})", true, false, true},
        {"no request, no question", 5, hp + R"("auth":-1,"auth_type":0})", true, true, false},
        {"under review", 5, hp + R"("auth":0,"auth_type":1})", true, false, false},
        {"refused", 5, hp + R"("auth":2,"auth_type":1})", true, false, false},
        {"two printers", 5, hp + R"("auth":1},)" + hp + R"("auth":1,"code":"Other"})", false, false, false},
        {"none", 5, "", false, false, false},
        {"only this machine's", 5, mine, false, false, false},
        {"no preset group", 0, hp + R"("auth":1})", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        web.clear();
        launches.clear();
        notices.clear();
        // The scripted reply goes to group 5, the first one asked, and replaces its cached
        // records, so no case sees the printers of the case before.
        reply_list(web, R"({"status":1,"print_list":[)" + c.list + "]}");
        EXPECT_EQ(printers->auto_install_group_printer(c.gid), c.result);
        EXPECT_FALSE(web.received("group/list_print").empty()) << "the printers are read first";
        // The count is asserted, not just expected, because the lines below read the first
        // element.
        ASSERT_EQ(launches.size(), c.launched ? 1u : 0u);
        if (c.launched) {
            EXPECT_EQ(launches[0].program, "/opt/vl/DKprinter");
            // The account is bob's, found through the puid 2002 among group 5's members, and the 2
            // after the key is the record's color.
            EXPECT_EQ(launches[0].arguments,
                      std::vector<std::string>{"INSTALL#bob%40x.com%25#HP_LaserJet#2#Office%202:/opt/vl/"});
        }
        // The request carries this user as uid and the printer's owner as puid. The answer is a
        // fixed polite sentence, since nobody is there to type one at sign-in.
        const auto answers = forms("group/go_auth");
        ASSERT_EQ(answers.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(answers[0].at("uid"), "1001");
            EXPECT_EQ(answers[0].at("puid"), "2002");
            EXPECT_EQ(QString::fromStdString(answers[0].at("answer")), QStringLiteral("请通过验证，谢谢了"));
            EXPECT_EQ(notices, (std::vector<Notice>{{"bob@x.com", "GROUP_PRINTER,40"}})) << "the owner is told";
        }
    }

    // Installed already (the print service reports the driver with a blank where the key has "_"): nothing.
    queues = {{"VLDuvrek_1", "VLprinter#bob@x.com%#HP LaserJet", "VLDuvrek#bob@x.com%#Office 2", 2}};
    launches.clear();
    reply_list(web, R"({"status":1,"print_list":[)" + hp + R"("auth":1}]})");
    // Already installed counts as success, so the result is true with no launch, even though auth
    // 1 would otherwise start one.
    EXPECT_TRUE(printers->auto_install_group_printer(5));
    EXPECT_TRUE(launches.empty());

    // A publisher who is no member of a cached group: nothing is started.
    EXPECT_FALSE(printers->install_group_printer(record(5, "7777", "X", "XKEY")));
    // User id 7777 has no entry in group 5, so there is no account to name as the printer's owner.
    // The call reports false and launches stays empty.
    EXPECT_TRUE(launches.empty());
}

} // namespace
