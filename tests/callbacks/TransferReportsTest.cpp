// VL_cont's transfer reports: the result balloons and their texts, quiet results, and how results, progress and
// link states move the transfer list.

#include "CallbacksFixture.h"

#include <gtest/gtest.h>

namespace {

// Stands for a job's key as the reports and the list carry it. The test of named failures cuts it
// to 30 characters and appends the status digit, which gives every round a key of its own.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// Both texts are kept as the bytes the balloon service was handed, so expectations on Chinese text
// go through from_gbk first.
struct ReportBalloon {
    std::string title;
    std::string text;
};

class TransferReportsTest : public TransferListTest {
protected:
    void SetUp() override
    {
        TransferListTest::SetUp();
        TransferReports::Services services;
        services.balloon = [this](const std::string& title, const std::string& text) {
            balloons.push_back({title, text});
        };
        // The entry is the list's own, taken by reference, so the changes made here are what the
        // tests later read from the list. The text also differs from the "0K/s" a link state
        // leaves, which shows which way an entry was broken off.
        services.interrupt = [this](TransferRecord& entry) {
            interrupted.push_back(entry.key());
            // What TransferRecord::mark_interrupted leaves, without a library to close a connection in.
            entry.set_state(TransferRecord::Interrupted);
            entry.set_speed_text(u8gbk("传输中断"));
        };
        reports = std::make_unique<TransferReports>(net.get(), services);
    }
    void TearDown() override
    {
        // The reports object was built on the raw pointer from net.get(), so it has to go before
        // the base class tears down what it set up.
        reports.reset();
        TransferListTest::TearDown();
    }

    std::unique_ptr<TransferReports> reports;
    std::vector<ReportBalloon> balloons;
    std::vector<std::string> interrupted;
};

} // namespace

TEST(TransferResultText, FollowsTheTableAndCutsTheJobKeyOnlyFromSentBackFiles)
{
    struct Case {
        int type;
        bool ok;
        const char* name; // UTF-8
        const char* expected; // UTF-8; empty: no balloon
    };
    // The name behind the marker has its own "_" and "-", so a cut at either single character
    // would lose part of it. Cutting after the whole "-_-" leaves "my_file-b.doc".
    const std::string keyed = kKey + "-_-my_file-b.doc";
    const std::vector<Case> cases = {
        {100, true, "a.txt", "文件《a.txt》发送成功"},
        {100, false, "a.txt", "文件《a.txt》发送失败"},
        {101, true, keyed.c_str(), "修改文件《my_file-b.doc》成功"},
        {101, false, keyed.c_str(), "修改文件《my_file-b.doc》失败"},
        {101, true, "plain-name.doc", "修改文件《plain-name.doc》成功"},
        // Only the part after the last marker stays.
        {101, true, "a-_-b-_-c.doc", "修改文件《c.doc》成功"},
        {200, true, "报告.doc", "文件《报告.doc》下载完成"},
        {200, false, "a.txt", "文件《a.txt》下载失败"},
        {201, true, "a.txt", "打开文件《a.txt》（可以修改）"},
        {201, false, "a.txt", "打开文件《a.txt》失败"},
        {202, true, "a.txt", "打开文件《a.txt》（不可以修改）"},
        {202, false, "a.txt", "打开文件《a.txt》失败"},
        // Other kinds keep the marker.
        {100, true, "k-_-a.txt", "文件《k-_-a.txt》发送成功"},
        {1100, true, "a.txt", "鲍勃发送给我的文件《a.txt》接受完成"},
        {1100, false, "a.txt", "鲍勃发送给我的文件《a.txt》接受失败"},
        {1101, true, keyed.c_str(), "鲍勃修改了文件《my_file-b.doc》"},
        {1101, false, keyed.c_str(), ""},
        {1200, true, "a.txt", ""},
        {0, false, "a.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.ok ? " ok " : " failed ") + c.name);
        // The friend's name is passed for each row, yet it belongs only in the texts of types 1100
        // and 1101; a row of another type fails if it turns up there.
        const std::string text = TransferReports::result_text(c.ok, c.type, u8gbk("鲍勃"), u8gbk(c.name));
        EXPECT_EQ(from_gbk(text), QString::fromUtf8(c.expected));
    }
}

TEST_F(TransferReportsTest, AFailedDownloadShowsItsBalloonAndInterruptsItsEntry)
{
    add_entry(kKey, job(200));
    reports->transfer_result(false, 200, "me@example.com", "bob@example.com", "a.txt", kKey, 0);

    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(from_gbk(balloons[0].title), QStringLiteral("文件操作"));
    EXPECT_EQ(from_gbk(balloons[0].text), QStringLiteral("文件《a.txt》下载失败"));
    EXPECT_EQ(interrupted, std::vector<std::string>{kKey});
    // add_entry changes the list in memory only, so finding a row here means that transfer_result
    // wrote the list itself.
    const std::vector<TransferRecord> saved = saved_entries();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].state(), TransferRecord::Interrupted);
    EXPECT_EQ(from_gbk(saved[0].speed_text()), QStringLiteral("传输中断"));
}

TEST_F(TransferReportsTest, ASuccessMarksOnlyTheFirstEntryOfTheKeyDoneAndSavesTheList)
{
    // The row of another key comes first, so the search has to pass index 0, stop at index 1 and
    // leave the duplicate at index 2 alone.
    add_entry("other", job(100));
    add_entry(kKey, job(100));
    add_entry(kKey, job(100));
    reports->transfer_result(true, 100, "", "", "a.txt", kKey, 0);

    const std::vector<TransferRecord> now = entries();
    EXPECT_EQ(now[0].state(), TransferRecord::Running);
    EXPECT_EQ(now[1].state(), TransferRecord::Done);
    EXPECT_FALSE(now[1].time_text().empty()) << "the finish time";
    EXPECT_EQ(now[2].state(), TransferRecord::Running) << "only the first match";
    EXPECT_TRUE(interrupted.empty());
    // Reading the list back counts running entries as broken off; the finished one stays finished.
    const std::vector<TransferRecord> saved = saved_entries();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1].state(), TransferRecord::Done);
    EXPECT_NE(saved[2].state(), TransferRecord::Done);
}

TEST_F(TransferReportsTest, AQuietResultUpdatesTheEntryWithoutABalloon)
{
    add_entry(kKey, job(101));
    // A successful 101 does have a text, so it is the last argument, 1 for quiet, that keeps the
    // balloon away here.
    reports->transfer_result(true, 101, "", "", kKey + "-_-b.doc", kKey, 1);
    EXPECT_TRUE(balloons.empty());
    EXPECT_EQ(entries()[0].state(), TransferRecord::Done);

    // Without a text there is no balloon either, quiet or not; the entry still moves.
    reports->transfer_result(false, 1101, "", "bob", "b.doc", kKey, 0);
    EXPECT_TRUE(balloons.empty());
    // The entry was Done and was added as type 101, while this report says 1101. It is still found
    // by its key, and a finished state does not shield it from a later failure, unlike a deleted
    // one.
    EXPECT_EQ(entries()[0].state(), TransferRecord::Interrupted);
}

TEST_F(TransferReportsTest, AResultForAnUnknownKeyStillShowsItsBalloonAndWritesNothing)
{
    add_entry("other", job(100));
    reports->transfer_result(true, 100, "", "", "a.txt", kKey, 0);
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(entries()[0].state(), TransferRecord::Running);
    // The list is written only when a report has moved an entry; the balloon does not depend on a
    // match.
    EXPECT_FALSE(list_saved());
}

TEST_F(TransferReportsTest, AFriendsJobThatWasNeverListedHereShowsNoBalloon)
{
    // A friend's download of an item of another kind than asked for ends at once and leaves no row here: its
    // reason is the friend's to read. A listed one still says it.
    for (const bool listed : {false, true}) {
        // The unlisted round must come first: the row and the saved list of the listed round stay
        // for the rest of the test.
        SCOPED_TRACE(listed ? "listed" : "never listed");
        balloons.clear();
        if (listed)
            add_entry(kKey, job(1200));
        // Status 2 is a failure with a known cause. Type 1200 has no result text of its own, so
        // the balloon of the listed round comes from that cause.
        reports->transfer_result(2, 1200, "me@example.com", "alice@example.com", "Pictures", kKey, 0);
        EXPECT_EQ(balloons.size(), listed ? 1u : 0u);
        EXPECT_EQ(list_saved(), listed);
    }
}

TEST_F(TransferReportsTest, ProgressSetsSpeedPercentAndBytesWithoutSaving)
{
    add_entry("other", job(200));
    add_entry(kKey, job(200));
    // The byte count is far above 4294967295, the most 32 bits hold, so it arrives whole only if
    // it stays 64 bits wide on the way.
    reports->transfer_progress(kKey, 123456789012LL, "1.5M/s", 42);
    reports->transfer_progress("unknown", 1, "9K/s", 1);

    const std::vector<TransferRecord> now = entries();
    EXPECT_EQ(now[0].percent(), 0);
    EXPECT_EQ(now[1].speed_text(), "1.5M/s");
    EXPECT_EQ(now[1].percent(), 42);
    EXPECT_EQ(now[1].bytes_done(), 123456789012LL);
    EXPECT_TRUE(balloons.empty());
    EXPECT_FALSE(list_saved());
}

TEST_F(TransferReportsTest, ALinkStateBreaksTheEntryAndShowsItsText)
{
    const std::vector<std::pair<int, const char*>> cases = {
        {1, "连接失败"}, {2, "连接断开"}, {3, "连接异常"}, {4, "断线重连失败"}, {0, ""}, {5, ""}};
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        // Each round starts from an empty list, because a report moves the first entry of its key
        // and now[0] would otherwise be the one an earlier round had already broken.
        net->lock_transfer_list();
        net->transfer_list().clear();
        net->unlock_transfer_list();
        // The speed starts at a value other than zero, so the "0K/s" expected below must have been
        // written by link_state.
        add_entry(kKey, job(200), "800K/s");
        balloons.clear();
        reports->link_state(kKey, code);

        const std::vector<TransferRecord> now = entries();
        EXPECT_EQ(now[0].state(), TransferRecord::Interrupted);
        EXPECT_EQ(now[0].speed_text(), "0K/s");
        // Codes 0 and 5 have no text and raise no balloon, but the entry has been broken off all
        // the same.
        if (*text == '\0') {
            EXPECT_TRUE(balloons.empty());
        } else {
            ASSERT_EQ(balloons.size(), 1u);
            EXPECT_EQ(from_gbk(balloons[0].title), QStringLiteral("文件操作"));
            EXPECT_EQ(from_gbk(balloons[0].text), QString::fromUtf8(text));
        }
    }
    // An unknown key changes nothing but still tells the user; the list is never saved here.
    balloons.clear();
    reports->link_state("unknown", 2);
    EXPECT_EQ(balloons.size(), 1u);
    // Nothing resets the saved list between rounds, so this covers the six codes above as well as
    // the unknown key.
    EXPECT_FALSE(list_saved());
}

TEST_F(TransferReportsTest, LateReportsLeaveADeletedRecordDeleted)
{
    // A transfer the user cancelled: the library's reports for it may still arrive.
    add_entry(kKey, job(200));
    net->lock_transfer_list();
    // The record is marked, not removed, so the reports below still find its key in the list and
    // have to respect its state.
    net->transfer_list().front().mark_deleted();
    net->unlock_transfer_list();

    reports->transfer_progress(kKey, 4096, "1.5M/s", 7);
    reports->link_state(kKey, 2);
    reports->transfer_result(false, 200, "", "", "a.txt", kKey, 0);
    reports->transfer_result(true, 200, "", "", "a.txt", kKey, 0);

    const TransferRecord now = entries()[0];
    EXPECT_EQ(now.state(), TransferRecord::Deleted);
    EXPECT_EQ(now.percent(), 0);
    // A success stamps the finish time and a failure goes through the interrupt service, so an
    // empty time and an empty interrupted list show that neither result got as far as the entry.
    EXPECT_TRUE(now.time_text().empty());
    EXPECT_TRUE(interrupted.empty());
    EXPECT_FALSE(list_saved());
}

TEST_F(TransferReportsTest, FailuresWithAKnownCauseAreNamedAndOnlyAFullDiskStaysResumable)
{
    struct Case {
        int status;
        const char* reason; // UTF-8
        // False for status 3 alone: that row can still run on, so a later progress report may
        // replace its reason.
        bool ended;
        bool read_back; // a refused transfer does not come back after a restart
    } cases[] = {
        {2, "源文件已改变，请重新下载", true, true},
        {3, "磁盘空间不足", false, true},
        {4, "您没有权限访问该目录", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        balloons.clear();
        // Rows of earlier rounds stay in the list, so each status needs its own key; the lookups
        // below go by key and not by position for the same reason.
        const std::string key = kKey.substr(0, 30) + std::to_string(c.status);
        add_entry(key, job(200));
        reports->transfer_result(c.status, 200, "me@example.com", "bob@example.com", "a.txt", key, 0);
        ASSERT_EQ(balloons.size(), 1u);
        EXPECT_TRUE(from_gbk(balloons[0].text).endsWith(QString::fromUtf8(c.reason))) << balloons[0].text;
        TransferRecord saved;
        bool found = false;
        for (const TransferRecord& r : saved_entries())
            if (r.key() == key) {
                saved = r;
                found = true;
            }
        // Status 4 is the one case expected to be absent when the list is read back.
        EXPECT_EQ(found, c.read_back);
        if (found) {
            EXPECT_EQ(saved.state(), TransferRecord::Interrupted);
            EXPECT_EQ(from_gbk(saved.speed_text()), QString::fromUtf8(c.reason));
            EXPECT_EQ(saved.ended(), c.ended);
        }
        // A late progress report does not paint an ended record as running again.
        reports->transfer_progress(key, 5, "3K/s", 40);
        for (const TransferRecord& r : entries())
            if (r.key() == key) {
                // Both sides are truth values. For status 2 the reason is still there, true
                // against true; for status 3 the speed has become "3K/s", false against false.
                EXPECT_EQ(from_gbk(r.speed_text()) == QString::fromUtf8(c.reason), c.ended);
            }
    }
}
