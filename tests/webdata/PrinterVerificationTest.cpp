// The printer verification data: the owner's setting, a member's answer, the owner's request list and
// decision, and the notices of each step, against the web API test peer, which keeps the verification state
// and answers "group/print_verify/" by it.

#include "GroupPrinterFixture.h"

#include <gtest/gtest.h>

namespace {

using testpeers::WebScript;

// Switches one test between two signed-in accounts, so the same driver objects play the printer's
// owner and then the member who asks. What the web API peer has stored must survive the switch;
// the tests read lists again after it.
class Verification : public GroupPrinterTest {
protected:
    // Uid and key match those the tests pass to record(), so a record made with "1001" and
    // "AMYKEY01" counts as Amy's own printer.
    void as_amy() { sign_in_as("amy@x.com", "AMYKEY01", "1001"); }
    void as_bob() { sign_in_as("bob@x.com", "BOBKEY01", "2002"); }
};

TEST_F(Verification, TheQuestionAndAnswerRoad)
{
    // Bob publishes his printer to group 5, then asks a question of the members who want it.
    as_bob();
    // The printer is added and then read back, because saving the setting later tells the groups
    // of the printers held in the driver's list.
    ASSERT_TRUE(printers->add_group_printer(record(5, "2002", "HP_LaserJet", "BOBKEY01", 2)));
    ASSERT_TRUE(printers->load_group_printers());
    PrinterIssueModel setting;
    setting.set_auth(1);
    setting.set_issue(to_gbk(QStringLiteral("你是谁？")));
    // The notices are compared as a whole list further on, so those of the publishing step must go
    // first.
    notices.clear();
    ASSERT_TRUE(verification->save_my_issue(setting));
    const auto saved = forms("account/my_issue");
    ASSERT_EQ(saved.size(), 2u) << "saved, then read back";
    // Flag 2 writes the setting and flag 1 reads it, so one save makes two posts to the same path,
    // in this order.
    EXPECT_EQ(saved[0].at("flag"), "2");
    EXPECT_EQ(saved[0].at("uid"), "2002");
    EXPECT_EQ(saved[0].at("auth"), "1");
    EXPECT_EQ(saved[1].at("flag"), "1");
    EXPECT_EQ(verification->my_issue().auth(), 1);
    EXPECT_EQ(from_gbk(verification->my_issue().issue()), QStringLiteral("你是谁？"));
    // Every member of group 5 is told, the saving owner included, because each of them shows the
    // printer with its setting.
    EXPECT_EQ(notices, (std::vector<Notice>{{"bob@x.com", "GROUP_PRINTER,20"}, {"amy@x.com", "GROUP_PRINTER,20"}}));
    // Amy may not print before she has answered.
    EXPECT_EQ(printers->group_print_right("amy@x.com", "HP_LaserJet"), 0);

    // Amy reads the printer with the question and answers it; Bob is told.
    as_amy();
    ASSERT_TRUE(printers->load_group_printers());
    QList<GroupPrinterRecord> seen = cached();
    ASSERT_EQ(seen.size(), 1);
    // auth is the member's own state while auth_type is the owner's setting. Here auth runs from
    // -1 (not answered) over 0 (under review) to 1 (approved).
    EXPECT_EQ(seen[0].auth(), -1);
    EXPECT_EQ(seen[0].auth_type(), 1);
    EXPECT_EQ(from_gbk(seen[0].issue()), QStringLiteral("你是谁？"));
    notices.clear();
    // The answer mixes Chinese text in GBK with an ampersand, which would cut the form field short
    // if it were sent unescaped.
    ASSERT_TRUE(verification->go_auth("2002", to_gbk(QStringLiteral("我是Amy & 朋友"))));
    // An answer concerns the owner alone, so the rest of the group gets no notice, and the code is
    // 40 instead of 20.
    EXPECT_EQ(notices, (std::vector<Notice>{{"bob@x.com", "GROUP_PRINTER,40"}}));
    ASSERT_TRUE(printers->load_group_printers());
    EXPECT_EQ(cached().at(0).auth(), 0) << "under review";

    // Bob reads the request and agrees; the list is read again before Amy is told.
    as_bob();
    ASSERT_TRUE(verification->fetch_auth_list());
    QList<PrinterAuthRequest> requests;
    verification->copy_auth_list(requests);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].uid(), "1001");
    EXPECT_EQ(requests[0].email(), "amy@x.com");
    EXPECT_EQ(from_gbk(requests[0].answer()), QStringLiteral("我是Amy & 朋友"));
    EXPECT_FALSE(requests[0].time().empty());
    // Dropping the requests logged so far lets the order check below start at the decision.
    web.clear();
    notices.clear();
    PrinterAuthRequest decision;
    decision.set_uid("1001");
    // 1 agrees and 2 refuses; the refusal further down reuses this object with only verify
    // changed.
    decision.set_verify(1);
    ASSERT_TRUE(verification->deal_auth(decision));
    std::vector<std::string> order;
    for (const testpeers::WebRequest& request : web.received())
        order.push_back(request.path);
    EXPECT_EQ(order, (std::vector<std::string>{"group/deal_auth", "group/list_auth"}));
    // The decision holds only uid and verify; puid, the owner, is filled in from the signed-in
    // user.
    EXPECT_EQ(forms("group/deal_auth").at(0),
              (std::map<std::string, std::string>{{"puid", "2002"}, {"uid", "1001"}, {"verify", "1"}}));
    EXPECT_EQ(notices, (std::vector<Notice>{{"amy@x.com", "GROUP_PRINTER,20"}}));
    // requests still holds Amy's entry from the first copy, so an empty list also shows that
    // copy_auth_list replaces what it is given and does not append.
    verification->copy_auth_list(requests);
    EXPECT_TRUE(requests.isEmpty()) << "decided requests are no longer listed";

    // Amy's next job is allowed, into Bob's queue (type 2); her printer reads approved.
    EXPECT_EQ(printers->group_print_right("amy@x.com", "HP_LaserJet"), FilePermission::kBrowseOnly);
    // The right needs both a member of the printer's group and a printer of that name; the next
    // check keeps Amy and changes only the name.
    EXPECT_EQ(printers->group_print_right("cat@x.com", "HP_LaserJet"), 0) << "no member of group 5";
    EXPECT_EQ(printers->group_print_right("amy@x.com", "Other"), 0);
    as_amy();
    // This is the member's side of the same decision: each result names the owner in puid, where
    // the owner's list names the asker in uid.
    ASSERT_TRUE(verification->my_auth());
    QList<PrinterAuthResult> mine;
    verification->copy_my_auth_list(mine);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].puid(), "2002");
    EXPECT_EQ(mine[0].verify(), 1);
    ASSERT_TRUE(printers->load_group_printers());
    EXPECT_EQ(cached().at(0).auth(), 1);

    // Refused later: printing stops.
    as_bob();
    decision.set_verify(2);
    // Amy's request has already left the list, so a decision can be changed without a listed
    // request to go with it.
    ASSERT_TRUE(verification->deal_auth(decision));
    // No printer list is read between the refusal and this check, so the refusal takes effect
    // without one.
    EXPECT_EQ(printers->group_print_right("amy@x.com", "HP_LaserJet"), 0);
}

TEST_F(Verification, TheOwnersSettingIsReadOnlyFromAnAnswerThatHoldsIt)
{
    // Before the first read the setting is (-1, empty) and is sent so.
    EXPECT_EQ(verification->my_issue().auth(), -1);
    struct Case {
        const char* body;
        bool read;
        int auth;
    };
    // The order matters, because each case starts from the setting the one before left. The first
    // and last bodies are equal, yet the kept value is -1 at first and 0 after the sixth case. A
    // text "1" for auth is refused, while a missing status is accepted as long as auth is a
    // number.
    const Case cases[] = {
        {R"({"status":1})", false, -1},
        {R"({"status":0,"msg":"error"})", false, -1},
        {R"({"status":1,"auth":"1","issue":"q"})", false, -1},
        {"not json", false, -1},
        {R"({"status":1,"auth":1,"issue":"q"})", true, 1},
        {R"({"auth":0})", true, 0},
        {R"({"status":1})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        web.script("account/my_issue", WebScript::reply(200, c.body));
        EXPECT_EQ(verification->fetch_my_issue(), c.read);
        EXPECT_EQ(verification->my_issue().auth(), c.auth) << "a failed read keeps the setting";
    }
    const auto first = forms("account/my_issue").at(0);
    // Even a plain read posts the whole setting held at that moment, so the very first one carries
    // -1 and an empty issue.
    EXPECT_EQ(first, (std::map<std::string, std::string>{{"flag", "1"}, {"uid", "1001"}, {"auth", "-1"}, {"issue", ""}}));
    // The fifth case stored "q" and the sixth came without an issue, so a good read replaces both
    // values and does not merge them.
    EXPECT_EQ(verification->my_issue().issue(), "") << "the last good read had no issue";

    // A save the web API refuses changes nothing and tells nobody.
    printers->replace_printers({record(5, "1001", "HP_LaserJet", "AMYKEY01")});
    web.script("account/my_issue", WebScript::reply(200, R"({"status":0})"));
    PrinterIssueModel setting;
    setting.set_auth(1);
    EXPECT_FALSE(verification->save_my_issue(setting));
    EXPECT_TRUE(notices.empty());
    // Sign-out forgets the setting.
    verification->clear();
    // The last good read left 0, so -1 can only come from clear().
    EXPECT_EQ(verification->my_issue().auth(), -1);
}

TEST_F(Verification, SavingTellsEachGroupOfTheOwnPrintersOnce)
{
    // Amy's three records cover groups 5 and 7, with 5 twice, and the Epson belongs to someone
    // else. That gives two rounds of notices, group 5 (bob, amy) and then group 7 (cat, amy).
    // Repeats are removed by group and not by member, so Amy is told twice.
    printers->replace_printers({record(5, "1001", "HP_LaserJet", "AMYKEY01"), record(7, "1001", "HP_LaserJet", "AMYKEY01"),
                                record(5, "1001", "Canon", "AMYKEY01"), record(7, "2003", "Epson", "CATKEY01")});
    PrinterIssueModel setting;
    setting.set_auth(0);
    ASSERT_TRUE(verification->save_my_issue(setting));
    EXPECT_EQ(notices, (std::vector<Notice>{{"bob@x.com", "GROUP_PRINTER,20"}, {"amy@x.com", "GROUP_PRINTER,20"},
                                            {"cat@x.com", "GROUP_PRINTER,20"}, {"amy@x.com", "GROUP_PRINTER,20"}}));
}

TEST_F(Verification, RequestListReplies)
{
    PrinterAuthRequest old;
    old.set_uid("9");
    // A list with one stale entry is put in first, so that a read has something to replace.
    verification->set_auth_list({old});
    struct Case {
        const char* body;
        bool ok;
        int count;
    };
    // The bare 7 in the first list is skipped and the numeric uid becomes text. A refused reply
    // keeps the one entry, and an accepted reply without a list empties it.
    const Case cases[] = {
        {R"({"status":1,"auth_list":[{"uid":2003,"email":"cat@x.com","nick":"Cat","answer":"a","time":"t"},7]})", true, 1},
        {R"({"status":0,"auth_list":[]})", false, 1},
        {R"({"status":1})", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        web.script("group/list_auth", WebScript::reply(200, c.body));
        EXPECT_EQ(verification->fetch_auth_list(), c.ok);
        QList<PrinterAuthRequest> list;
        verification->copy_auth_list(list);
        EXPECT_EQ(list.size(), c.count);
        // The stale list also held one entry, so the count alone would not show that the new one
        // took its place.
        if (c.count == 1 && c.ok) {
            EXPECT_EQ(list[0].uid(), "2003");
        }
    }
    // A refused answer or decision sends no notice.
    web.script("group/go_auth", WebScript::reply(200, R"({"status":0})"));
    EXPECT_FALSE(verification->go_auth("2002", "x"));
    web.script("group/deal_auth", WebScript::reply(200, R"({"status":0})"));
    PrinterAuthRequest decision;
    decision.set_uid("2002");
    decision.set_verify(2);
    EXPECT_FALSE(verification->deal_auth(decision));
    EXPECT_TRUE(notices.empty());
    // The three reads are those of the cases above; an accepted decision would have added a
    // fourth.
    EXPECT_EQ(web.received("group/list_auth").size(), 3u) << "no re-read after a refused decision";
}

} // namespace
