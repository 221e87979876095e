/*
 * Checks the saved resume record and the texts the two ends exchange, with no job running. One
 * test writes a record below a temporary folder, reads it back and deletes it; another compares
 * built texts with literals and runs the parsers over good and bad input; the last looks at the
 * permission bits of the saved files. The literals pin the format character by character, so a
 * change in field order or spacing fails here before it breaks a resume from a record already on
 * disk.
 */
#include "TransferFixture.h"
#include "TransferMessages.h"
#include "Tran_Record.h"
#include "VL_File_Tran_Object.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace transfer;

TEST(TransferRecord, FileTextAndLogFolderMadeWhenMissing)
{
    Tran_Record record;
    // The key is stored with its length before it, so K1 appears as 2 K1; then come fileNo 3,
    // pieceCount 1500 and total 9168000, which is 1500 pieces of 6112 bytes.
    record.key = "K1";
    record.fileNo = 3;
    record.pieceCount = 1500;
    record.total = 9168000;
    EXPECT_EQ(record_file_text(record), "22 serialization::archive 10 0 0 2 K1 3 1500 9168000\n");

    const std::string app = make_temp_dir("record");
    // A folder given without its closing "/" still gets its records below LOG_TEXT/.
    ASSERT_TRUE(save_record_file(app, record));
    EXPECT_EQ(read_file(app + "/LOG_TEXT/K1"), "22 serialization::archive 10 0 0 2 K1 3 1500 9168000\n");

    // 5 GiB is 5,368,709,120 and does not fit in 32 bits, so this round trip fails if any step
    // narrows the total.
    record.total = 5LL * 1024 * 1024 * 1024;
    ASSERT_TRUE(save_record_file(app + "/", record));
    Tran_Record loaded;
    ASSERT_TRUE(load_record_file(app + "/", "K1", loaded));
    EXPECT_EQ(loaded.total, 5LL * 1024 * 1024 * 1024);
    EXPECT_EQ(loaded.pieceCount, 1500);

    std::string error;
    EXPECT_TRUE(delete_record_file(app, "K1", error));
    EXPECT_FALSE(load_record_file(app, "K1", loaded));
    // The second delete has no file to remove: it must return false and fill error rather than
    // count as done.
    EXPECT_FALSE(delete_record_file(app, "K1", error));
    EXPECT_FALSE(error.empty());

    // The key becomes a file name below LOG_TEXT, so one with path steps in it must be turned down
    // before it can write elsewhere.
    record.key = "../../x";
    EXPECT_FALSE(save_record_file(app, record));
    remove_tree(app);
}

TEST(TransferRecord, ExchangeBlocksMatchGoldenText)
{
    ResumePoint point;
    point.fileNo = 3;
    point.pieceCount = 1500;
    point.total = 9168000;
    EXPECT_EQ(type_block_text(3000), "22 serialization::archive 10 6 duvrek 3000");
    EXPECT_EQ(type_block_text(4000), "22 serialization::archive 10 6 duvrek 4000");
    EXPECT_EQ(go_ahead_text(), "22 serialization::archive 10 6 duvrek 1");
    EXPECT_EQ(receiver_answer_text(true, point), "22 serialization::archive 10 6 duvrek 1 3 1500 9168000");
    EXPECT_EQ(resume_point_text(point), "22 serialization::archive 10 6 duvrek 3 1500 9168000");

    ResumePoint read;
    EXPECT_EQ(parse_receiver_answer(receiver_answer_text(true, point), read), MessageRead::Ok);
    EXPECT_EQ(read.pieceCount, 1500);
    EXPECT_EQ(parse_receiver_answer(receiver_answer_text(false, ResumePoint()), read), MessageRead::Refused);
    // Same layout but with 5 hello in place of 6 duvrek: the parser must tell a foreign text from
    // a refusal.
    EXPECT_EQ(parse_receiver_answer("22 serialization::archive 10 5 hello 1 3 1500 9168000", read),
              MessageRead::NotOurs);
    EXPECT_EQ(parse_resume_point("22 serialization::archive 10 6 duvrek 2 7 6000000000", read), MessageRead::Ok);
    EXPECT_EQ(read.total, 6000000000LL);
    EXPECT_EQ(parse_go_ahead("garbage"), MessageRead::NotOurs);

    VL_File_Transfer_Data record = make_record(100, "/src/a.bin", "/dst", false);
    const std::string text = job_record_text(record, "K1");
    EXPECT_EQ(text.rfind("22 serialization::archive 10 6 duvrek 0 0 ", 0), 0u) << text;
    VL_File_Transfer_Data parsed;
    std::string key;
    ASSERT_TRUE(parse_job_record(text, parsed, key));
    EXPECT_EQ(key, "K1");
    EXPECT_EQ(parsed.text3(), "/src/a.bin");
    EXPECT_EQ(parsed.type(), 100);
    // A record that would not fit its 1025-byte block is not cut into something unreadable.
    record.set_text3(std::string(1100, 'p'));
    EXPECT_EQ(job_record_text(record, "K1"), "");
}

// The resume record and the identities of the files a resume may continue name the user's files: both are the
// user's alone whatever the umask, also when they replace a file an older version left readable.
TEST(TransferRecord, RecordAndIdentityFilesAreTheUsersAlone)
{
    // With mask 022 a file created in the ordinary way comes out 0644, so the 0600 expected below
    // has to come from the saving code.
    const mode_t old_mask = ::umask(022);
    const std::string app = make_temp_dir("record_mode");
    // Gives the permission bits alone, or -1 when the file is missing, which can never equal 0600.
    const auto mode_of = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    Tran_Record record;
    record.key = "K2";
    record.fileNo = 1;
    ASSERT_TRUE(save_record_file(app, record));
    SourceIdentity id;
    id.fileNo = 1;
    id.size = 10;
    ASSERT_TRUE(save_identities(app + "/", "K2", {id}));
    EXPECT_EQ(mode_of(app + "/LOG_TEXT/K2"), 0600);
    EXPECT_EQ(mode_of(app + "/LOG_TEXT/K2.src"), 0600);
    ASSERT_EQ(load_identities(app + "/", "K2").size(), 1u);

    // Files and a crash's temporary left 0644 by an older version.
    for (const char* name : {"/LOG_TEXT/K2", "/LOG_TEXT/K2.src", "/LOG_TEXT/K2.tmp", "/LOG_TEXT/K2.src.tmp"}) {
        const std::string path = app + name;
        write_file(path, "x");
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    ASSERT_TRUE(save_record_file(app, record));
    ASSERT_TRUE(save_identities(app + "/", "K2", {id}));
    EXPECT_EQ(mode_of(app + "/LOG_TEXT/K2"), 0600);
    EXPECT_EQ(mode_of(app + "/LOG_TEXT/K2.src"), 0600);
    ::umask(old_mask);
    remove_tree(app);
}
