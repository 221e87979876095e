// The network manager's list files as bytes on disk: the layouts older versions wrote, their migration, the
// transfer states a restart changes, a damaged file, and the restart flag of the load-time record.

#include "PeerRequests.h"
#include "../common/SettingsFixture.h"

#include "archive/ArchiveFiles.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Opens each list file written or expected below. The literals that follow each start with their
// own space, so pieces join by plain concatenation.
const std::string kArchiveHeader = "22 serialization::archive 10";

// " <length> <bytes>": one string item.
std::string s(const std::string& text)
{
    // The length counts bytes, not characters, which matters for GBK text. An empty text gives " 0
    // " with a trailing space, so the next item follows after two spaces; the byte-for-byte
    // comparisons depend on that.
    return " " + std::to_string(text.size()) + " " + text;
}

// Six empty reserved texts... of a transfer job, flags, type and the four address texts.
std::string empty_job(int type)
{
    return s("") + s("") + s("") + s("") + s("") + s("") + " 0 0 " + std::to_string(type) + s("") + s("") + s("") +
           s("");
}

// The record body of a transfer before its job: state, percent, bytes, time, speed, key.
std::string transfer(int state, const std::string& speed, const std::string& key)
{
    // Percent and bytes are fixed at 50 and 1000, so a test that sees other values knows the load
    // changed them. State and text vary because the load decides by them.
    return " " + std::to_string(state) + " 50 1000" + s("12-12 10:00") + s(speed) + s(key);
}

class ListFiles : public DataFolderTest {
protected:
    std::string file(const char* name) const { return (data_folder + name).toStdString(); }

    void write(const char* name, const std::string& bytes)
    {
        QFile out(data_folder + name);
        // A failed ASSERT here leaves only this helper, not the calling test, which goes on with
        // whatever is on disk.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    std::string read(const char* name) const
    {
        QFile in(data_folder + name);
        // A marker instead of an empty string keeps an absent file apart from an empty one in the
        // comparisons.
        if (!in.open(QIODevice::ReadOnly))
            return "<missing>";
        return in.readAll().toStdString();
    }

    std::list<TransferRecord> transfers()
    {
        // Copies under the lock and returns the copy, so tests can walk the records without
        // holding the lock. Changes to the copy don't reach the manager.
        net.lock_transfer_list();
        std::list<TransferRecord> copy = net.transfer_list();
        net.unlock_transfer_list();
        return copy;
    }

    ManageNetObj net{quiet_services()};
};

} // namespace

TEST_F(ListFiles, MissingPrinterListIsCreatedEmpty)
{
    EXPECT_TRUE(net.load_print_list());
    // The printer list puts the version before the count; the transfer list has them the other way
    // round.
    EXPECT_EQ(read("printlist.dk"), kArchiveHeader + " 338100 0\n");
    EXPECT_TRUE(net.share_print_list().empty());
}

TEST_F(ListFiles, OldestPrinterListIsReadWithoutTailsAndKeptUntilTheNextSave)
{
    // No version: the first int is the count; records without their tail.
    const std::string oldest = kArchiveHeader + " 3" + " 0 0" + s("me@x.com") + s("HP_LaserJet") + " 1 0 0" + s("a@x.com") +
                               " 1" + s("me@x.com") + s("Canon") + " 0" + s("me@x.com") + s("Epson") + " 2" +
                               s("b@x.com") + " 2" + s("c@x.com") + " 1\n";
    write("printlist.dk", oldest);
    net.load_print_list();
    ASSERT_EQ(net.share_print_list().size(), 3u);
    const SharePrint& third = net.share_print_list().back();
    EXPECT_EQ(third.printer_name(), "Epson");
    ASSERT_EQ(third.permissions().size(), 2u);
    EXPECT_EQ(third.permissions()[1].account(), "c@x.com");
    EXPECT_FALSE(third.tail_flag());
    EXPECT_EQ(read("printlist.dk"), oldest) << "not rewritten by the load";

    net.save_print_list();
    // Nine characters cover " 338100 3": the new version, then the count of three that the oldest
    // layout had in first place.
    EXPECT_EQ(read("printlist.dk").substr(0, kArchiveHeader.size() + 9), kArchiveHeader + " 338100 3");
}

TEST_F(ListFiles, PrinterListOf335100IsConvertedToGrantsAndRewritten)
{
    // Plain accounts instead of grants; the tail is version and option.
    write("printlist.dk", kArchiveHeader + " 335100 2" + " 0 0" + s("me@x.com") + s("HP_LaserJet") + " 2" + s("a@x.com") +
                              s("b@x.com") + " 335100 1" + s("me@x.com") + s("Canon") + " 1" + s("c@x.com") +
                              " 335100 0\n");
    net.load_print_list();
    ASSERT_EQ(net.share_print_list().size(), 2u);
    const SharePrint& first = net.share_print_list().front();
    ASSERT_EQ(first.permissions().size(), 2u);
    EXPECT_EQ(first.permissions()[0].account(), "a@x.com");
    EXPECT_EQ(first.permissions()[0].right(), 1);
    EXPECT_EQ(first.permissions()[1].right(), 1);
    // Unlike the oldest layout, this one is rewritten by the load itself. Each account gains right
    // 1, the first grant brings the " 0 0" prefix, and each tail becomes the new version, the old
    // option and an empty text.
    EXPECT_EQ(read("printlist.dk"), kArchiveHeader + " 338100 2" + " 0 0" + s("me@x.com") + s("HP_LaserJet") + " 2 0 0" +
                                        s("a@x.com") + " 1" + s("b@x.com") + " 1 338100 1" + s("") + s("me@x.com") +
                                        s("Canon") + " 1" + s("c@x.com") + " 1 338100 0" + s("") + "\n");
}

TEST_F(ListFiles, TransferListMarksRunningRecordsInterruptedAndDropsDeletedOnes)
{
    const std::string interrupted = to_gbk(QStringLiteral("连接中断"));
    // Count comes first, then version. For k1 the " 0 0" before the record and before its job are
    // class prefixes, but the one after the job is its two-number tail. Later records have no
    // prefixes, only tails: " 0 0" for k2 and " 7 9" for k3, where 7 is read back as auto_sync.
    const std::string file = kArchiveHeader + " 3 337500" + " 0 0" + transfer(0, "9K/s", "k1") + " 0 0" + empty_job(1) +
                             " 0 0" + transfer(3, "", "k2") + empty_job(201) + " 0 0" + transfer(2, "done", "k3") +
                             empty_job(1) + " 7 9\n";
    write("translist.dk", file);
    net.load_transfer_list();
    const std::list<TransferRecord> list = transfers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().key(), "k1");
    EXPECT_EQ(list.front().state(), TransferRecord::Interrupted);
    EXPECT_EQ(list.front().speed_text(), interrupted);
    EXPECT_EQ(list.back().key(), "k3");
    EXPECT_EQ(list.back().auto_sync(), 7);
    EXPECT_EQ(read("translist.dk"), file) << "a current file is not rewritten by the load";

    // The next save writes what the list now holds.
    net.save_transfer_list();
    // State 0 has become 1 and "9K/s" the interruption text, while 50 percent and 1000 bytes stay.
    // The deleted k2 is gone, so the count falls from 3 to 2.
    EXPECT_EQ(read("translist.dk"), kArchiveHeader + " 2 338100" + " 0 0" + transfer(1, interrupted, "k1") + " 0 0" +
                                        empty_job(1) + " 0 0" + transfer(2, "done", "k3") + empty_job(1) + " 7 9\n");
}

TEST_F(ListFiles, ARefusedTransferDoesNotComeBackAfterARestart)
{
    // Refused and source-changed both ended for good; only the refusal has nothing left to tell.
    const std::string refused = TransferRecord::refused_text();
    const std::string changed = TransferRecord::source_changed_text();
    // The three records share state 1 and job type 200, so only the text in the speed field tells
    // them apart.
    write("translist.dk", kArchiveHeader + " 3 338100" + " 0 0" + transfer(1, refused, "k1") + " 0 0" +
                              empty_job(200) + " 0 0" + transfer(1, changed, "k2") + empty_job(200) + " 0 0" +
                              transfer(1, "x", "k3") + empty_job(200) + " 0 0\n");
    // The second round reads what the first one saved. The same manager is loaded twice, so a load
    // that appended instead of replacing would give k2 and k3 twice.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        net.load_transfer_list();
        std::vector<std::string> keys;
        for (const TransferRecord& record : transfers())
            keys.push_back(record.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"k2", "k3"}));
        net.save_transfer_list();
    }
}

TEST_F(ListFiles, TransferListWithoutTailsIsMigratedAndOlderOnesAreNotRead)
{
    // The job is the last item: this layout has no two-number tail. The load adds " 0 0" and
    // rewrites the file as 338100.
    write("translist.dk", kArchiveHeader + " 1 333000" + " 0 0" + transfer(2, "done", "k1") + " 0 0" + empty_job(1) + "\n");
    net.load_transfer_list();
    ASSERT_EQ(transfers().size(), 1u);
    EXPECT_TRUE(transfers().front().extended());
    EXPECT_EQ(read("translist.dk"),
              kArchiveHeader + " 1 338100" + " 0 0" + transfer(2, "done", "k1") + " 0 0" + empty_job(1) + " 0 0\n");

    // The manager still holds k1 from the first half, so an empty list also shows that an unread
    // file clears earlier records.
    write("translist.dk", kArchiveHeader + " 1 332900" + " 0 0" + transfer(2, "done", "k1") + " 0 0" + empty_job(1) + "\n");
    net.load_transfer_list();
    EXPECT_TRUE(transfers().empty());
}

TEST_F(ListFiles, DamagedTransferListIsResetAndEmptiesTheList)
{
    // The time text announces 12 bytes but only the 11 of "12-12 10:00" are left, so the read runs
    // out of data inside the first record.
    write("translist.dk", kArchiveHeader + " 1 338100 0 0 2 50 1000 12 12-12 10:00");
    net.lock_transfer_list();
    // Puts a record in the list beforehand; otherwise the empty list after the failed load would
    // prove nothing.
    net.transfer_list().push_back(TransferRecord());
    net.unlock_transfer_list();
    net.load_transfer_list();
    EXPECT_TRUE(transfers().empty());
    // The reset file holds count 0 and then 1000 in the version's place, unlike a newly created
    // list, which gets 338100.
    EXPECT_EQ(read("translist.dk"), kArchiveHeader + " 0 1000\n");
    // Read again, the reset file gives nothing and breaks nothing.
    net.load_transfer_list();
    EXPECT_TRUE(transfers().empty());
}

TEST_F(ListFiles, UpdatingAnUnknownTransferLeavesTheListAndStillRewritesTheFile)
{
    // Starts at 337500, a version the load leaves on disk, so finding 338100 later proves that the
    // update wrote the file.
    write("translist.dk", kArchiveHeader + " 1 337500" + " 0 0" + transfer(2, "done", "k1") + " 0 0" + empty_job(1) +
                              " 0 0\n");
    net.load_transfer_list();
    TransferRecord stranger;
    stranger.set_key("nobody");
    stranger.set_state(TransferRecord::Done);
    net.update_transfer_record(stranger);
    ASSERT_EQ(transfers().size(), 1u);
    EXPECT_EQ(transfers().front().key(), "k1");
    EXPECT_EQ(read("translist.dk").substr(0, kArchiveHeader.size() + 9), kArchiveHeader + " 1 338100");

    net.mark_transfer_record("k1", 5);
    EXPECT_EQ(transfers().front().auto_sync(), 5);
    // The last five characters are the record's tail and the newline. Marking saves at once, with
    // no separate save call, and changes only the first tail number.
    EXPECT_EQ(read("translist.dk").substr(read("translist.dk").size() - 5), " 5 0\n");
}

TEST_F(ListFiles, SharesWhoseFolderWentAreDroppedFromListAndFile)
{
    ASSERT_TRUE(QDir().mkpath(home() + "/one"));
    ASSERT_TRUE(QDir().mkpath(home() + "/two"));
    std::list<ShareFile> shares(2);
    int i = 0;
    for (ShareFile& share : shares) {
        DK_Files entry;
        entry.set_path(to_gbk(home() + (i++ == 0 ? "/one" : "/two")));
        share.set_file(entry);
        share.set_owner_email("me@x.com");
        share.set_permissions({FilePermission("f@x.com", 2)});
    }
    ASSERT_TRUE(net.replace_share_files(shares));
    // Removed only after the list was stored, so the file still names a folder that no longer
    // exists.
    ASSERT_TRUE(QDir(home() + "/two").removeRecursively());

    // A second manager on the same data folder plays the restart: it knows only what the file
    // holds.
    ManageNetObj restarted(quiet_services());
    restarted.load_share_list();
    // The lock spans both the checks and the save, so save_share_list has to work while its caller
    // holds the list lock.
    restarted.lock_share_file_list();
    ASSERT_EQ(restarted.share_file_list().size(), 1u);
    EXPECT_EQ(restarted.share_file_list().front().file().get_path(), to_gbk(home() + "/one"));
    EXPECT_TRUE(restarted.save_share_list());
    restarted.unlock_share_file_list();
    const std::string saved = read("sharelist.dk");
    EXPECT_EQ(saved.substr(0, kArchiveHeader.size() + 2), kArchiveHeader + " 1");
    EXPECT_EQ(saved.find("/two"), std::string::npos);
}

TEST_F(ListFiles, MissingShareAndTransferListsAreCreatedEmpty)
{
    net.load_share_list();
    net.load_transfer_list();
    // The share list carries a count but no version after it, unlike the transfer list below.
    EXPECT_EQ(read("sharelist.dk"), kArchiveHeader + " 0\n");
    EXPECT_EQ(read("translist.dk"), kArchiveHeader + " 0 338100\n");
}

TEST_F(ListFiles, AsyncPrinterSaveFinishesBeforeTheManagerGoes)
{
    {
        // The inner scope destroys the manager before the file is read. Its destructor has to wait
        // for the pending save, or the read could find no file or a partial one.
        ManageNetObj manager(quiet_services());
        manager.lock_share_print_list();
        manager.share_print_list().push_back(SharePrint());
        manager.unlock_share_print_list();
        EXPECT_TRUE(manager.save_print_list_async());
    }
    EXPECT_EQ(read("printlist.dk").substr(0, kArchiveHeader.size() + 9), kArchiveHeader + " 338100 1");
}

TEST_F(ListFiles, LoadTimeRestartFlagKeepsHoursMinutesAndDate)
{
    write("loadtime.dk", kArchiveHeader + " 3 25" + s("2013-11-13") + " 0\n");
    EXPECT_TRUE(net.write_loadtime(true));
    // Only the last number changes. The hours 3, the minutes 25 and the date must be carried over
    // from the existing file.
    EXPECT_EQ(read("loadtime.dk"), kArchiveHeader + " 3 25" + s("2013-11-13") + " 1\n");
    EXPECT_TRUE(net.write_loadtime(false));
    EXPECT_EQ(read("loadtime.dk"), kArchiveHeader + " 3 25" + s("2013-11-13") + " 0\n");
}

TEST_F(ListFiles, AnInterruptedTransferShowsWhatItsResumeRecordHasOnDisk)
{
    // Killed while running: the list still says 50 % and 1000 bytes from its last save, the library's resume
    // record says 100 whole pieces of a 2,444,800-byte file.
    write("translist.dk", kArchiveHeader + " 2 337500" + " 0 0" + transfer(0, "9K/s", "k1") + " 0 0" + empty_job(200)
                              + " 0 0" + transfer(1, "", "k2") + empty_job(200) + " 0 0\n");
    ASSERT_TRUE(QDir().mkpath(data_folder + "LOG_TEXT"));
    // The resume record is found by the transfer's key as its file name. k2 gets none, so it
    // covers the fallback.
    write("LOG_TEXT/k1", "22 serialization::archive 10 0 0 2 k1 1 100 2444800\n");
    net.load_transfer_list();
    const std::list<TransferRecord> list = transfers();
    ASSERT_EQ(list.size(), 2u);
    // A piece is 6112 bytes, so 100 pieces make 611,200 bytes, and 611,200 of 2,444,800 is 25
    // percent. Both values replace the 1000 bytes and 50 percent from the list.
    EXPECT_EQ(list.front().bytes_done(), 100 * 6112);
    EXPECT_EQ(list.front().percent(), 25);
    EXPECT_EQ(list.back().bytes_done(), 1000) << "no resume record: the list's own values";
}
