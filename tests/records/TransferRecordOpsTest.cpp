// What a transfer record shows and does: its display name and folder by kind, and the state changes with the
// library calls they start.

#include "StubLibrary.h"
#include "core/facade/SYSTEM_DK.h"
#include "qt/GbkCodec.h"
#include "core/records/TransferRecord.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringLiteral>

namespace {

// Wraps a job with the given kind and texts 3 and 4 in a record. Display name and local path are
// worked out from these three values.
TransferRecord record_of(int kind, const std::string& text3, const std::string& text4)
{
    VL_File_Transfer_Data job;
    job.set_type(kind);
    job.set_text3(text3);
    job.set_text4(text4);
    TransferRecord record;
    record.set_transfer_data(job);
    return record;
}

} // namespace

TEST(TransferRecord, NewRecordDefaults)
{
    TransferRecord record;
    EXPECT_EQ(record.state(), TransferRecord::Running);
    EXPECT_EQ(from_gbk(record.speed_text()), QStringLiteral("连接中"));
    EXPECT_TRUE(record.extended());
    EXPECT_EQ(record.auto_sync(), 0);
    EXPECT_EQ(record.sync_time(), 0u);
    // A default record uses the extended layout; passing false selects the short one.
    EXPECT_FALSE(TransferRecord(false).extended());
}

// For kinds 100, 101 and 1200 to 1202 the name comes from text 3, for 200 to 202, 1100 and 1101
// from text 4. It is the part after the last '/'. The local path is text 3 unchanged for all of
// these kinds.
TEST(TransferRecord, DisplayNameAndLocalPathByKind)
{
    struct Case {
        int kind;
        std::string text3, text4, name, path;
    };
    const std::string in = "D:/in/x-_-my_file.txt";
    // Kinds 101 and 1101 also cut everything up to the last "-_-": "a-_-b-_-c.txt" gives "c.txt",
    // while 1100 keeps "x-_-my_file.txt" whole. A path ending in '/' gives an empty name. Kinds
    // outside the known ones, such as 300 and 0, give the fixed text "Filename_test" for both name
    // and path.
    const Case cases[] = {
        {100, "/home/u/up.txt", "/far/up.txt", "up.txt", "/home/u/up.txt"},
        {100, "D:\\data\\a.txt", "", "D:\\data\\a.txt", "D:\\data\\a.txt"}, // only '/' separates
        {101, "/home/u/K1-_-my-file_v2.txt", "", "my-file_v2.txt", "/home/u/K1-_-my-file_v2.txt"},
        {101, "/home/u/plain_name.txt", "", "plain_name.txt", "/home/u/plain_name.txt"},
        {200, "/home/u/Downloads", "/far/dir/got.txt", "got.txt", "/home/u/Downloads"},
        {201, "/tmp/open", "/far/o.doc", "o.doc", "/tmp/open"},
        {202, "/tmp/open", "r.doc", "r.doc", "/tmp/open"},
        {1100, "/home/u/in", in, "x-_-my_file.txt", "/home/u/in"},
        {1101, "/home/u/in", in, "my_file.txt", "/home/u/in"},
        {1101, "/home/u/in", "a-_-b-_-c.txt", "c.txt", "/home/u/in"},
        {1200, "/share/f.txt", "/far", "f.txt", "/share/f.txt"},
        {1201, "/share/g.txt", "", "g.txt", "/share/g.txt"},
        {1202, "/share/dir/", "", "", "/share/dir/"},
        {1100, "/home/u/in", "", "", "/home/u/in"},
        {300, "/a/b.txt", "/c/d.txt", "Filename_test", "Filename_test"},
        {0, "/a/b.txt", "", "Filename_test", "Filename_test"},
    };
    for (const Case& c : cases) {
        const TransferRecord record = record_of(c.kind, c.text3, c.text4);
        EXPECT_EQ(record.display_name(), c.name) << c.kind << " " << c.text3 << " " << c.text4;
        EXPECT_EQ(record.local_path(), c.path) << c.kind;
    }
}

TEST(TransferRecord, MarkDoneStampsTheFinishTimeEachTime)
{
    TransferRecord record;
    record.mark_done();
    EXPECT_EQ(record.state(), TransferRecord::Done);
    // The anchors demand the whole form yyyy/MM/dd hh:mm:ss with nothing around it.
    const QRegularExpression stamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}$");
    EXPECT_TRUE(stamp.match(QString::fromStdString(record.time_text())).hasMatch()) << record.time_text();
    // "old" does not match the pattern, so a match afterwards proves a new stamp even when both
    // calls fall within the same second.
    record.set_time_text("old");
    record.mark_done();
    EXPECT_EQ(record.state(), TransferRecord::Done);
    EXPECT_TRUE(stamp.match(QString::fromStdString(record.time_text())).hasMatch());
    record.mark_deleted();
    EXPECT_EQ(record.state(), TransferRecord::Deleted);
}

TEST(TransferRecord, InterruptAndResumeHandTheKeyToTheLibraryOnWorkers)
{
    const StubLibrary& stub = StubLibrary::get("full");
    stub.reset();
    TransferRecord record = record_of(200, "/home/u/in", "/far/a.txt");
    record.set_key("0123456789abcdef0123456789abcdef");
    record.mark_interrupted(SYSTEM_DK(stub.module()));
    // The state and the speed text are already set when mark_interrupted returns, before the test
    // waits for the library call.
    EXPECT_EQ(record.state(), TransferRecord::Interrupted);
    EXPECT_EQ(from_gbk(record.speed_text()), QStringLiteral("传输中断"));
    // The call runs on a worker, so the test has to wait for it and cannot look right after
    // mark_interrupted.
    EXPECT_EQ(stub.wait_for_call("DLL_Close_socket"), "DLL_Close_socket|'0123456789abcdef0123456789abcdef'");

    // Set back to Running so that the check at the end can tell whether resume changed the state.
    record.set_state(TransferRecord::Running);
    record.resume(SYSTEM_DK(stub.module()));
    const std::string call = stub.wait_for_call("DLL_Reconnect");
    // Texts 3 and 4 are passed in that order, followed further on by the kind 200 and the key.
    // Just these parts of the call are compared.
    EXPECT_NE(call.find("'/home/u/in'|'/far/a.txt'"), std::string::npos) << call;
    EXPECT_NE(call.find("|200|'0123456789abcdef0123456789abcdef'|h0"), std::string::npos) << call;
    EXPECT_EQ(record.state(), TransferRecord::Running) << "resume leaves the record to its caller";

    // With the connection (and even the library) gone, interrupting still marks the record.
    static const DynamicLibrary none;
    // The library object above is static and so outlives this test, which matters if work handed
    // to a worker still refers to it.
    TransferRecord gone;
    gone.mark_interrupted(SYSTEM_DK(none));
    EXPECT_EQ(gone.state(), TransferRecord::Interrupted);
    EXPECT_EQ(from_gbk(gone.speed_text()), QStringLiteral("传输中断"));
}
