// The writing side of the group printers against the web API test peer, which keeps what is published: the
// publish and withdraw difference per group with its one round of notices, the sharing dialog's groups, and
// rename and remark.

#include "GroupPrinterFixture.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> accounts_of(const QList<UserInformation_Model>& list)
{
    std::vector<std::string> out;
    for (const UserInformation_Model& entry : list)
        out.push_back(entry.account());
    return out;
}

class Publishing : public GroupPrinterTest {
protected:
    // The printer HP_LaserJet of this machine with the given group (and friend) rights.
    SharePrint share(std::vector<FilePermission> rights, const std::string& code = "HP_LaserJet")
    {
        SharePrint made;
        made.set_printer_name(code);
        made.set_colour_mode(2);
        made.permissions() = std::move(rights);
        return made;
    }
    void forget_requests()
    {
        web.clear();
        notices.clear();
    }
    // "flag gid type" of each save, "gid code" of each delete.
    std::vector<std::string> saves()
    {
        std::vector<std::string> out;
        for (const auto& form : forms("group/save_print"))
            out.push_back(form.at("flag") + " " + form.at("gid") + " " + form.at("type"));
        return out;
    }
    std::vector<std::string> deletes()
    {
        std::vector<std::string> out;
        for (const auto& form : forms("group/del_print"))
            out.push_back(form.at("gid") + " " + form.at("code"));
        return out;
    }
};

TEST_F(Publishing, OneModifyOneAddAndOneRoundOfNotices)
{
    // Group 5 holds the printer with type 1.
    ASSERT_TRUE(printers->add_group_printer(record(5, "1001", "HP_LaserJet", "AMYKEY01", 1)));
    ASSERT_TRUE(printers->load_group_printers());
    forget_requests();

    printers->publish_to_groups(share({FilePermission("5", 2), FilePermission("bob@x.com", 1), FilePermission("7", 1)}));
    EXPECT_EQ(saves(), (std::vector<std::string>{"2 5 2", "1 7 1"}));
    EXPECT_TRUE(deletes().empty());
    const auto added = forms("group/save_print").at(1);
    EXPECT_EQ(added, (std::map<std::string, std::string>{{"flag", "1"}, {"uid", "1001"}, {"name", "HP_LaserJet"},
                                                         {"code", "HP_LaserJet"}, {"mid", "AMYKEY01"}, {"remark", ""},
                                                         {"type", "1"}, {"color", "2"}, {"gid", "7"}}));
    // Every online member of 5 and of 7, the own client included (once per group it shares with the user).
    EXPECT_EQ(notices, (std::vector<Notice>{{"bob@x.com", "GROUP_PRINTER,20"}, {"amy@x.com", "GROUP_PRINTER,20"},
                                            {"cat@x.com", "GROUP_PRINTER,20"}, {"amy@x.com", "GROUP_PRINTER,20"}}));
    QList<UserInformation_Model> direct, queue;
    printers->split_groups_by_type("HP_LaserJet", direct, queue);
    EXPECT_EQ(accounts_of(direct), std::vector<std::string>{"7"}) << "the reload shows what the web API holds";
    EXPECT_EQ(accounts_of(queue), std::vector<std::string>{"5"});

    // The same rights again: nothing but the reload, no notice.
    forget_requests();
    printers->publish_to_groups(share({FilePermission("5", 2), FilePermission("7", 1)}));
    EXPECT_TRUE(saves().empty());
    EXPECT_TRUE(deletes().empty());
    EXPECT_EQ(web.received("group/list_print").size(), 3u);
    EXPECT_TRUE(notices.empty());

    // Group 7 dropped: only this printer's record there goes, another own printer in 7 stays.
    ASSERT_TRUE(printers->add_group_printer(record(7, "1001", "Canon", "AMYKEY01", 2)));
    ASSERT_TRUE(printers->load_group_printers());
    forget_requests();
    printers->publish_to_groups(share({FilePermission("5", 2)}));
    EXPECT_EQ(deletes(), std::vector<std::string>{"7 HP_LaserJet"});
    EXPECT_EQ(notices, (std::vector<Notice>{{"cat@x.com", "GROUP_PRINTER,20"}, {"amy@x.com", "GROUP_PRINTER,20"}}));

    // Withdrawn from 5 and from a group that never held it.
    forget_requests();
    printers->withdraw_from_groups(share({FilePermission("8", 1), FilePermission("5", 2)}));
    EXPECT_EQ(deletes(), std::vector<std::string>{"5 HP_LaserJet"});
    EXPECT_EQ(notices, (std::vector<Notice>{{"bob@x.com", "GROUP_PRINTER,20"}, {"amy@x.com", "GROUP_PRINTER,20"}}));
    QList<GroupPrinterRecord> left = cached();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].code(), "Canon");
}

TEST_F(Publishing, AFailedCallNotifiesNobody)
{
    web.script("group/save_print", testpeers::WebScript::reply(200, R"({"status":0})"));
    printers->publish_to_groups(share({FilePermission("7", 1)}));
    EXPECT_EQ(saves().size(), 1u);
    EXPECT_EQ(web.received("group/list_print").size(), 3u) << "reloaded all the same";
    EXPECT_TRUE(notices.empty());
}

TEST_F(Publishing, TheSharingDialogCountsOnlyOwnRecords)
{
    // Bob's printer of the same model in group 5, this user's in 7 (queue) and in 8, whose role is not 1.
    printers->replace_printers({record(5, "2002", "HP_LaserJet", "BOBKEY01", 1),
                                record(5, "1001", "HP_LaserJet", "AMYKEY02", 1),
                                record(7, "1001", "HP_LaserJet", "AMYKEY01", 2),
                                record(8, "1001", "HP_LaserJet", "AMYKEY01", 1)});
    QList<UserInformation_Model> all, granted;
    QList<FilePermission> rights;
    printers->collect_share_groups("HP_LaserJet", all, granted, rights);
    EXPECT_EQ(accounts_of(all), (std::vector<std::string>{"5", "7"}));
    EXPECT_EQ(accounts_of(granted), std::vector<std::string>{"7"});
    ASSERT_EQ(rights.size(), 1);
    EXPECT_EQ(rights[0], FilePermission("7", 2));
    EXPECT_EQ(from_gbk(all[0].nickname()), QStringLiteral("Five"));

    QList<UserInformation_Model> direct, queue;
    printers->split_groups_by_type("HP_LaserJet", direct, queue);
    EXPECT_EQ(accounts_of(direct), std::vector<std::string>{"8"});
    EXPECT_EQ(accounts_of(queue), std::vector<std::string>{"7"});
}

TEST_F(Publishing, RenameAndRemarkChangeEveryOwnRecordOfTheKey)
{
    for (int gid : {5, 7})
        ASSERT_TRUE(printers->add_group_printer(record(gid, "1001", "HP_LaserJet", "AMYKEY01", 1)));
    ASSERT_TRUE(printers->add_group_printer(record(5, "1001", "Canon", "AMYKEY01", 1)));
    ASSERT_TRUE(printers->load_group_printers());
    forget_requests();

    printers->rename_group_printer("HP_LaserJet", to_gbk(QStringLiteral("前台")), "HP_LaserJet");
    auto renamed = forms("group/save_print");
    ASSERT_EQ(renamed.size(), 2u);
    for (const auto& form : renamed) {
        EXPECT_EQ(form.at("flag"), "2");
        EXPECT_EQ(form.at("code"), "HP_LaserJet");
        EXPECT_EQ(QString::fromStdString(form.at("name")), QStringLiteral("前台"));
    }
    EXPECT_EQ(notices.size(), 4u) << "both groups told, each of their online members";

    forget_requests();
    ASSERT_TRUE(printers->load_group_printers());
    for (const GroupPrinterRecord& r : cached())
        EXPECT_EQ(from_gbk(r.name()), r.code() == "Canon" ? QStringLiteral("Canon") : QStringLiteral("前台"));
    printers->rename_group_printer("x", to_gbk(QStringLiteral("前台")), "HP_LaserJet");
    EXPECT_TRUE(saves().empty()) << "an unchanged name sends nothing";

    printers->set_group_printer_remark("", "2F & 3F", "HP_LaserJet");
    auto remarks = forms("group/save_print");
    ASSERT_EQ(remarks.size(), 2u);
    EXPECT_EQ(remarks[0].at("remark"), "2F & 3F") << "the value is encoded, so \"&\" cannot start a field";
    EXPECT_EQ(remarks[1].at("gid"), "7");
    EXPECT_EQ(notices.size(), 4u);

    // No own record of the key: nothing.
    forget_requests();
    printers->rename_group_printer("", "New", "Unknown");
    EXPECT_TRUE(saves().empty());
    EXPECT_TRUE(notices.empty());
}

} // namespace
