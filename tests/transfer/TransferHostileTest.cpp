/*
 * Plays a misbehaving peer against a real receiving engine, feeding it hand-built blocks in place
 * of those an answering engine would send. Streams are put together from a header block, data
 * blocks and an end block, installed as the pair's answer, and sent once the opener's job record
 * has been read. Each streamed case then waits for the finished report, closes the job and lets
 * both engines go idle before it looks at the disk, since only then can no job still be writing.
 * Refused keys are tested apart, with no blocks sent at all.
 */
#include "TransferBlocks.h"
#include "TransferFixture.h"
#include "../support/TempFolderBed.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using namespace transfer;

namespace {

// Builds a header block by raw offsets, so that it can carry values a normal sender would not: the
// name starts at byte 24 and the folder at byte 536, which leaves 512 bytes for the name. The
// block starts as zeros and each replace keeps its length, so a shorter text ends in a zero byte.
std::string header(const std::string& name, const std::string& folder, bool is_folder = false, std::int64_t size = 3)
{
    std::string block(kBlockSize, '\0');
    put_le32(&block[4], kHeaderType);
    put_le32(&block[8], static_cast<std::int32_t>(kBlockSize));
    put_le32(&block[12], 1);
    put_le64(&block[16], size);
    block[0] = is_folder ? 1 : 0;
    block.replace(24, name.size(), name);
    block.replace(536, folder.size(), folder);
    return block;
}

// The length field is written as given, but only three payload bytes are ever set, at offset 32. A
// 6144-byte block has 6144 - 32 = 6112 bytes of room for payload, so a length of 7000 claims more
// than the block can hold.
std::string data(std::int32_t length, bool last, std::int32_t type = kDataType, std::int32_t block_length = 6144)
{
    std::string block(kBlockSize, '\0');
    block[1] = last ? 1 : 0;
    put_le32(&block[4], type);
    put_le32(&block[8], block_length);
    put_le32(&block[12], 1);
    put_le32(&block[16], 1);
    put_le32(&block[20], length);
    std::memset(&block[32], 'd', 3);
    return block;
}

std::string end()
{
    std::string block(kBlockSize, '\0');
    HeaderBlock h = end_block(2);
    encode_header(h, block.data());
    return block;
}

// The answering side sends stream, whatever the job asked for.
void answer_with(TransferPair& pair, const std::string& stream)
{
    // The stream is captured by value because the pair keeps this function and runs it when the
    // job connects, after answer_with has returned.
    pair.set_answer([stream](std::shared_ptr<BlockChannel> far_end, int) {
        char block[1025];
        if (recv_exact(*far_end, block, sizeof block, 20000))
            far_end->send(stream.data(), stream.size(), 20000);
        // Hold the link open until the job is done with it.
        char byte;
        // Nothing is expected here: the read returns when the opener closes its end or after 20 s.
        // Returning at once could drop the link and fail the job for that reason instead of for
        // its blocks.
        far_end->recv(&byte, 1, 20000);
    });
}

} // namespace

TEST(TransferHostile, PeerBlocksCannotLeaveTheRoot)
{
    const std::string base = make_temp_dir("hostile");
    const std::string root = base + "/root";
    const std::string outside = base + "/outside";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
    write_file(outside + "/target", "precious");
    ::symlink(outside.c_str(), (root + "/link").c_str());
    ::symlink((outside + "/target").c_str(), (root + "/filelink").c_str());

    // Status 1 is a job that succeeded and 0 one that failed; what labels the case in failure
    // output.
    struct Case {
        const char* what;
        std::string stream;
        int status;
    };
    // Each stream departs from a good one in one respect, so a failure points at a single check.
    // The 7000 case also announces 7000 in its header, so the two sizes agree and only the payload
    // length is out of range.
    const std::vector<Case> cases = {
        {"name ../x", header("../x", root) + data(3, true) + end(), 0},
        {"name ..", header("..", root, true) + end(), 0},
        {"name with a backslash", header("a\\b", root) + data(3, true) + end(), 0},
        {"empty name", header("", root) + data(3, true) + end(), 0},
        {"destination outside the root", header("x", outside) + data(3, true) + end(), 0},
        {"destination climbing out", header("x", root + "/../outside") + data(3, true) + end(), 0},
        {"relative destination", header("x", "outside") + data(3, true) + end(), 0},
        {"folder through a link out of the root", header("x", root + "/link") + data(3, true) + end(), 0},
        {"new folder through a link", header("sub", root + "/link", true) + end(), 0},
        {"payload length 7000", header("x", root, false, 7000) + data(7000, true) + end(), 0},
        {"payload length -1", header("x", root) + data(-1, true) + end(), 0},
        {"wrong block type", header("x", root) + data(3, true, 9) + end(), 0},
        {"wrong block length", header("x", root) + data(3, true, kDataType, 6000) + end(), 0},
        // A file link in the root is replaced, never written through.
        {"file link in the root", header("filelink", root) + data(3, true) + end(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferPair pair;
        answer_with(pair, c.stream);
        // Type 200 makes the opener the receiver, with root as its destination. The null channel
        // makes it connect through the pair, which brings in the answer set above.
        pair.opener.start_job(make_record(200, root, "/peer/x", false), "Hostile", nullptr, false);
        ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return !r.finished.empty(); }));
        EXPECT_EQ(pair.openerReports.finished[0].status, c.status);
        pair.opener.close_job("Hostile");
        ASSERT_TRUE(pair.wait_idle());
        // Checked after every case, so a stray file or a changed target is blamed on the stream
        // that caused it.
        EXPECT_EQ(entries(outside), std::vector<std::string>{"target"});
        EXPECT_EQ(read_file(outside + "/target"), "precious");
    }
    // Reading the sent bytes here while the outside target still holds its old text shows that the
    // link itself was replaced by a file.
    EXPECT_EQ(read_file(root + "/filelink"), "ddd");
    remove_tree(base);
}

TEST(TransferHostile, KeysThatCouldNameAPathAreRefusedBeforeAnyFile)
{
    TransferPair pair;
    bool connected = false;
    // Records any attempt to connect and yields no channel, so the flag shows whether a key was
    // refused before the connection was tried.
    pair.opener.set_connector([&](const std::string&, const std::string&, const std::string&) {
        connected = true;
        return std::shared_ptr<BlockChannel>();
    });
    const std::string dst = make_temp_dir("dst");
    // A job's resume record is a file named after its key, so separators, dots and an empty key
    // matter. These jobs start as resumed ones.
    for (const char* key : {"../../x", "", "a/b", "a.b", "K1\\x"}) {
        SCOPED_TRACE(key);
        const std::size_t before = pair.openerReports.errors.size();
        pair.opener.start_job(make_record(200, dst, "/peer/x", false), key, nullptr, true);
        ASSERT_TRUE(pair.openerReports.wait([&](RecordedReports& r) { return r.errors.size() > before; }));
        EXPECT_EQ(pair.openerReports.errors.back(), std::make_pair(std::string(key), 3));
    }
    const std::string long_key(65, 'k');
    pair.opener.start_job(make_record(100, dst, "/peer", false), long_key, nullptr, false);
    // Five errors came from the loop, one for each key, and the overlong key adds the sixth.
    ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return r.errors.size() == 6; }));
    EXPECT_EQ(pair.openerReports.errors.back().second, 3);

    // The answering side handed a hostile key from a peer's job-record block.
    auto ends = MemoryLink::make_pair();
    pair.answerer.start_job(make_record(1100, dst, "/peer/x", false), "../../x", ends.second, true);
    ASSERT_TRUE(pair.answererReports.wait([](RecordedReports& r) { return !r.errors.empty(); }));
    EXPECT_EQ(pair.answererReports.errors[0], std::make_pair(std::string("../../x"), 3));
    ASSERT_TRUE(pair.wait_idle());
    // Read only after both engines are idle, when no job thread can still set the flag. The empty
    // folders then show that no record or received file was made.
    EXPECT_FALSE(connected);
    EXPECT_TRUE(entries(pair.openerApp).empty());
    EXPECT_TRUE(entries(pair.answererApp).empty());
    EXPECT_TRUE(entries(dst).empty());
    remove_tree(dst);
}

TEST(TransferHostile, AnOpenTakesOneFileAndNoFolderIntoTheTemporaryFolder)
{
    // An open asks for one file, received as "<key>-_-<name>", a name the watchdog's clean-up takes once the
    // program has gone; a folder would stay there for good under its own name.
    TempFolderBed bed;
    ASSERT_TRUE(bed.ready());
    const std::string root = bed.temp_folder();
    struct Case {
        const char* what;
        std::string stream;
        int status;
        std::vector<std::string> left;
    };
    // A refused second item fails the job but does not take back the first: a.txt was complete by
    // then and stays under its keyed name.
    const std::vector<Case> cases = {
        {"one file", header("a.txt", root) + data(3, true) + end(), 1, {"Open-_-a.txt"}},
        {"a folder", header("Pictures", root, true) + end(), 0, {}},
        {"a folder with a file in it",
         header("Pictures", root, true) + header("b.txt", root + "/Pictures") + data(3, true) + end(), 0, {}},
        {"a second file", header("a.txt", root) + data(3, true) + header("b.txt", root) + data(3, true) + end(), 0,
         {"Open-_-a.txt"}},
        {"a file, then a folder", header("a.txt", root) + data(3, true) + header("Pictures", root, true) + end(), 0,
         {"Open-_-a.txt"}},
    };
    for (const auto& c : cases) {
        for (const int type : {201, 202}) {
            SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type));
            // All runs share one temporary folder, so what the previous run left is removed first;
            // otherwise an old Open-_-a.txt would show up in the cases that expect nothing.
            for (const std::string& name : bed.entries())
                remove_tree(bed.path_of(name));
            TransferPair pair;
            answer_with(pair, c.stream);
            pair.opener.start_job(make_record(type, root, "/peer/a.txt", false), "Open", nullptr, false);
            ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return !r.finished.empty(); }));
            EXPECT_EQ(pair.openerReports.finished[0].status, c.status);
            pair.opener.close_job("Open");
            ASSERT_TRUE(pair.wait_idle());
            EXPECT_EQ(bed.entries(), c.left);
        }
    }
}
