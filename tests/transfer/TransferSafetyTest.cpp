// What a receiver keeps and a sender sends when the peer or the file misbehaves: the announced size bounds an
// item, a failed item never touches the file of its name, a peer's folder download stays inside its root, a
// changed source (or an item of another kind than asked for) is never spliced, and a peer that closes at once has
// refused.

#include "TransferBlocks.h"
#include "TransferFixture.h"
#include "Tran_Record.h"
#include "VL_File_Tran_Object.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

using namespace transfer;

namespace {

// The item is number 1, and the block is zero-filled first so that bytes the encoder leaves alone
// have a known value.
std::string header_block(const std::string& name, const std::string& folder, std::int64_t size)
{
    std::string block(kBlockSize, '\0');
    HeaderBlock h;
    h.file_no = 1;
    h.size = size;
    h.name = name;
    h.folder_path = folder;
    encode_header(h, block.data());
    return block;
}

// The data blocks of bytes, as a sender cuts them.
std::string data_blocks(const std::string& bytes)
{
    std::string out;
    std::size_t at = 0;
    std::int32_t piece = 0;
    // A payload shorter than kPayloadSize is what marks the end, so the loop runs until it has
    // made one. With 6112-byte payloads, 12,229 bytes give 6112, 6112 and 5; exactly 12,224 give
    // two full blocks and an empty last one; no bytes at all give a single empty block.
    for (bool last = false; !last;) {
        const std::size_t n = std::min(kPayloadSize, bytes.size() - at);
        last = n < kPayloadSize;
        std::string block(kBlockSize, '\0');
        DataBlock d;
        d.last = last;
        d.file_no = 1;
        // Pieces count from 1, while the offset is the number of bytes before the block, so the
        // first block has piece 1 and offset 0.
        d.piece_no = ++piece;
        d.length = static_cast<std::int32_t>(n);
        d.offset = static_cast<std::int64_t>(at);
        d.payload = bytes.data() + at;
        encode_data(d, block.data());
        out += block;
        at += n;
    }
    return out;
}

std::string end_of_job()
{
    std::string block(kBlockSize, '\0');
    encode_header(end_block(2), block.data());
    return block;
}

// An answering side that sends stream whatever the job asked, then holds the link until the job lets go.
TransferPair::Answer sending(const std::string& stream)
{
    // The stream is captured by value because callers pass a temporary that is gone by the time
    // the job connects.
    return [stream](std::shared_ptr<BlockChannel> far_end, int) {
        char block[1025];
        if (recv_exact(*far_end, block, sizeof block, 20000))
            far_end->send(stream.data(), stream.size(), 20000);
        // Waits for a byte that is not expected: returning at once could drop the link while the
        // job still reads, and a closed peer is judged differently from a silent one.
        char byte;
        far_end->recv(&byte, 1, 20000);
    };
}

void set_mtime(const std::string& path, long seconds)
{
    // Callers set a time long past, so that a later write, which stamps the current time, is sure
    // to differ even when the size stays equal. Access and modification time get the same whole
    // second.
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

// Both sides ended the job's run as a changed source, with nothing received and no resume record left.
void expect_ended_as_changed(TransferPair& pair, std::size_t run, const std::string& dst)
{
    // run is the index into the finished reports, 0 for a first start and 1 for a resume; at
    // throws if that report never came, where [] would read past the end.
    EXPECT_EQ(pair.openerReports.finished.at(run).status, kJobSourceChanged);
    EXPECT_EQ(pair.answererReports.finished.at(run).status, kJobSourceChanged);
    EXPECT_TRUE(entries(dst).empty());
    EXPECT_EQ(entries(pair.openerApp + "LOG_TEXT"), std::vector<std::string>{});
    EXPECT_EQ(entries(pair.answererApp + "LOG_TEXT"), std::vector<std::string>{});
}

} // namespace

TEST(TransferSafety, AnItemIsBoundByTheSizeItsHeaderAnnounces)
{
    const std::string root = make_temp_dir("bound");
    // 12,229 bytes are two full payloads and 5 bytes. One byte less or more still makes three
    // blocks, so the block count cannot give the error away; the receiver has to add up the
    // lengths and hold them against the header.
    const std::int64_t size = 2 * 6112 + 5;
    struct Case {
        const char* what;
        std::int64_t sent;
        int status;
    } cases[] = {
        {"one byte under the announced size", size - 1, 0},
        {"exactly the announced size", size, 1},
        {"one byte over it", size + 1, 0},
        {"a whole block over it", size + 6112, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew each round, because the case that succeeds replaces it.
        write_file(root + "/x.bin", "kept");
        const std::string bytes = pattern_bytes(static_cast<std::size_t>(c.sent), 7);
        TransferPair pair;
        pair.set_answer(sending(header_block("x.bin", root, size) + data_blocks(bytes) + end_of_job()));
        pair.opener.start_job(make_record(200, root, "/peer/x.bin", false), "Bound", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        EXPECT_EQ(pair.openerReports.finished[0].status, c.status);
        pair.opener.close_job("Bound");
        ASSERT_TRUE(pair.wait_idle());
        if (c.status == 1) {
            EXPECT_EQ(read_file(root + "/x.bin"), bytes);
        } else {
            EXPECT_EQ(read_file(root + "/x.bin"), "kept");
            struct stat st {};
            // A failed item may or may not leave a partial file; if it does, the surplus must not
            // have been written to it.
            if (::stat((root + "/" + partial_file_name("Bound")).c_str(), &st) == 0) {
                EXPECT_LE(st.st_size, size);
            }
        }
    }
    remove_tree(root);
}

TEST(TransferSafety, AMalformedItemLeavesTheExistingFileAndAResumeFinishesOnThePartialOne)
{
    const std::string root = make_temp_dir("keep");
    const std::string src = make_temp_dir("src");
    {
        // A header and a broken block: the file of that name is not touched.
        write_file(root + "/doc.txt", "the user's own text");
        // The header promises 3 bytes, but in place of data comes a zeroed block with 9 in bytes 4
        // to 7, which must fail the job with status 0.
        std::string broken(kBlockSize, '\0');
        put_le32(&broken[4], 9);
        TransferPair pair;
        pair.set_answer(sending(header_block("doc.txt", root, 3) + broken));
        pair.opener.start_job(make_record(200, root, "/peer/doc.txt", false), "Broken", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        EXPECT_EQ(pair.openerReports.finished[0].status, 0);
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_EQ(read_file(root + "/doc.txt"), "the user's own text");
    }
    {
        // A real transfer cut half-way over an existing file, then resumed.
        const std::int64_t size = 12LL * 1024 * 1024;
        write_file(src + "/big.bin", pattern_bytes(static_cast<std::size_t>(size), 11));
        write_file(root + "/big.bin", "old version");
        TransferPair pair;
        const auto record = make_record(200, root, src + "/big.bin", false);
        // The cut at 6,291,456 bytes leaves 6,284,287 after the 1025-byte job record and the
        // header, which is 1022 whole blocks, so the partial file comes to 1022 * 6112 = 6,246,464
        // bytes. The test compares its size with the record instead of fixing that number.
        pair.cut_next_after(size / 2);
        pair.opener.start_job(record, "Half", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        EXPECT_EQ(pair.openerReports.finished[0].status, 0);
        pair.opener.close_job("Half");
        pair.answerer.close_job("Half");
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_EQ(read_file(root + "/big.bin"), "old version");
        Tran_Record kept;
        ASSERT_TRUE(load_record_file(pair.openerApp, "Half", kept));
        struct stat st {};
        ASSERT_EQ(::stat((root + "/" + partial_file_name("Half")).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<std::int64_t>(kept.pieceCount) * 6112);
        // Without this, an empty partial file and a count of 0 would satisfy the check above.
        EXPECT_GT(kept.pieceCount, 0);

        pair.opener.start_job(record, "Half", nullptr, true);
        ASSERT_TRUE(wait_finished(pair.openerReports, 2));
        EXPECT_EQ(pair.openerReports.finished[1].status, 1);
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_TRUE(files_equal(src + "/big.bin", root + "/big.bin"));
        EXPECT_FALSE(exists(root + "/" + partial_file_name("Half")));
    }
    remove_tree(root);
    remove_tree(src);
}

// A link is judged by where it ends, not by being a link: sub/in.txt points to ../a.txt, stays
// inside the share and arrives, while out.txt is left out of a peer's download. outdir arrives in
// neither direction, so a link to a folder is not followed even for the user's own upload.
TEST(TransferSafety, APeersFolderDownloadSendsNothingALinkLeadsToOutsideTheFolder)
{
    const std::string base = make_temp_dir("links");
    const std::string share = base + "/share";
    const std::string outside = base + "/outside";
    ::mkdir(share.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
    ::mkdir((share + "/sub").c_str(), 0755);
    write_file(share + "/a.txt", "inside");
    write_file(share + "/sub/b.txt", "deeper");
    write_file(outside + "/secret.txt", "canary");
    ::symlink((outside + "/secret.txt").c_str(), (share + "/out.txt").c_str());
    ::symlink("../a.txt", (share + "/sub/in.txt").c_str());
    ::symlink(outside.c_str(), (share + "/outdir").c_str());

    struct Case {
        const char* what;
        int type;
        std::vector<std::string> got;
    } cases[] = {
        // A friend's download (the answering side sends): links out of the folder are not followed.
        {"a peer's download", 200, {"a.txt", "sub"}},
        // The user's own upload may follow links to files, as it always did.
        {"the user's own upload", 100, {"a.txt", "out.txt", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dst = make_temp_dir("dst");
        TransferPair pair;
        const auto record = c.type == 200 ? make_record(200, dst, share, true) : make_record(100, share, dst, true);
        pair.opener.start_job(record, "Links", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        // A link left out does not count as a failure: the job still ends with 1.
        EXPECT_EQ(pair.openerReports.finished[0].status, 1);
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_EQ(entries(dst + "/share"), c.got);
        EXPECT_EQ(entries(dst + "/share/sub"), (std::vector<std::string>{"b.txt", "in.txt"}));
        EXPECT_EQ(read_file(dst + "/share/sub/in.txt"), "inside");
        remove_tree(dst);
    }
    EXPECT_EQ(entries(outside), std::vector<std::string>{"secret.txt"});
    remove_tree(base);
}

TEST(TransferSafety, AResumeOfAChangedSourceSendsNoneOfItAndFailsAsChanged)
{
    const std::int64_t size = 20LL * 1024 * 1024;
    struct Case {
        const char* what;
        int type;
        bool same_size;
    } cases[] = {
        {"a download whose file was rewritten in place", 200, true},
        {"a download whose file grew", 200, false},
        {"an upload whose file was rewritten in place", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = make_temp_dir("src");
        const std::string dst = make_temp_dir("dst");
        write_file(src + "/big.bin", pattern_bytes(static_cast<std::size_t>(size), 3));
        set_mtime(src + "/big.bin", 1000000000);
        TransferPair pair;
        const auto record = c.type == 200 ? make_record(200, dst, src + "/big.bin", false)
                                          : make_record(100, src + "/big.bin", dst, false);
        // Three quarters of 20 MiB is 15,728,640 bytes, so the receiver holds a large partial file
        // and a record that would let an unchanged source resume.
        pair.cut_next_after(size * 3 / 4);
        pair.opener.start_job(record, "Changed", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        pair.opener.close_job("Changed");
        pair.answerer.close_job("Changed");
        // Idle before the rewrite, so the first run is no longer reading the file when its content
        // changes; that case has a test of its own below.
        ASSERT_TRUE(pair.wait_idle());

        // Another pattern, of the same length or one byte longer. With the same length only the
        // time and the content can show the change, which is why the time was set back before the
        // first run.
        write_file(src + "/big.bin", pattern_bytes(static_cast<std::size_t>(c.same_size ? size : size + 1), 4));
        pair.opener.start_job(record, "Changed", nullptr, true);
        ASSERT_TRUE(wait_finished(pair.openerReports, 2));
        ASSERT_TRUE(wait_finished(pair.answererReports, 2));
        ASSERT_TRUE(pair.wait_idle());
        // Nothing of either version is left to splice, and neither side can resume.
        expect_ended_as_changed(pair, 1, dst);
        remove_tree(src);
        remove_tree(dst);
    }
}

TEST(TransferSafety, AFileRewrittenWhileItIsSentFailsAsChangedInsteadOfArrivingMixed)
{
    const std::int64_t size = 8LL * 1024 * 1024;
    for (const int type : {200, 100}) {
        SCOPED_TRACE(type);
        const std::string src = make_temp_dir("src");
        const std::string dst = make_temp_dir("dst");
        write_file(src + "/f.bin", pattern_bytes(static_cast<std::size_t>(size), 5));
        set_mtime(src + "/f.bin", 1000000000);
        TransferPair pair;
        // The sender has read its first blocks when the owner saves a new version over the file.
        pair.hook_next_after(size / 4, [&] {
            // Runs once 2,097,152 bytes have passed. The size stays 8 MiB, so the change has to be
            // noticed by something other than length, and before the receiver gives the file its
            // name.
            write_file(src + "/f.bin", pattern_bytes(static_cast<std::size_t>(size), 6));
        });
        const auto record = type == 200 ? make_record(200, dst, src + "/f.bin", false)
                                        : make_record(100, src + "/f.bin", dst, false);
        pair.opener.start_job(record, "Rewritten", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        ASSERT_TRUE(pair.wait_idle());
        // It is the first run that ends as changed, and dst is empty: the blocks taken in before
        // the rewrite are dropped, not kept for a resume.
        EXPECT_EQ(pair.openerReports.finished[0].status, kJobSourceChanged);
        EXPECT_EQ(pair.answererReports.finished[0].status, kJobSourceChanged);
        EXPECT_TRUE(entries(dst).empty());
        remove_tree(src);
        remove_tree(dst);
    }
}

TEST(TransferSafety, AnItemOfAnotherKindThanAskedForFailsAsChangedAndLeavesNothingToResume)
{
    struct Case {
        const char* what;
        int type;
        bool asked_folder; // the job's kind; the item on disk is the other one
    } cases[] = {
        {"a folder downloaded as a file", 200, false},
        {"a file downloaded as a folder", 200, true},
        {"a folder uploaded as a file", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = make_temp_dir("src");
        const std::string dst = make_temp_dir("dst");
        const std::string item = src + "/Pictures";
        // The item on disk is made the opposite of what the job asks for; the job's own kind is
        // the last argument of make_record below.
        if (c.asked_folder) {
            write_file(item, "a file now");
        } else {
            ASSERT_EQ(::mkdir(item.c_str(), 0755), 0);
            write_file(item + "/a.png", "picture");
        }
        TransferPair pair;
        const auto record = c.type == 200 ? make_record(200, dst, item, c.asked_folder)
                                          : make_record(100, item, dst, c.asked_folder);
        pair.opener.start_job(record, "Kind", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        ASSERT_TRUE(pair.wait_idle());
        // Index 0: the first run already fails, with both sides told the same reason and neither
        // left with a record.
        expect_ended_as_changed(pair, 0, dst);
        remove_tree(src);
        remove_tree(dst);
    }
}

// No message says refused: the sign is that the far end closes after the request and before a
// first header. A new job and a resumed one must both read it so, and the resume must also lose
// its record.
TEST(TransferSafety, AnOwnerThatClosesBeforeTheFirstHeaderRefusedTheJob)
{
    const std::string dst = make_temp_dir("dst");
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed" : "new");
        if (resume)
            write_file(dst + "/x.bin", "");
        TransferPair pair;
        if (resume) {
            Tran_Record kept;
            kept.key = "Refused";
            kept.fileNo = 1;
            kept.pieceCount = 0;
            // A type 200 opener receives, so the record a resume needs lies on its side; without
            // it the job would fail at once by itself and never reach the refusal.
            ASSERT_TRUE(save_record_file(pair.openerApp, kept));
        }
        // The owner's peer engine reads the request and closes: the path is not shared with this account.
        pair.set_answer([](std::shared_ptr<BlockChannel> far_end, int) {
            char block[1025];
            recv_exact(*far_end, block, sizeof block, 20000);
            far_end->close();
        });
        pair.opener.start_job(make_record(200, dst, "/peer/x.bin", false), "Refused", nullptr, resume);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        EXPECT_EQ(pair.openerReports.finished[0].status, kJobRefused);
        EXPECT_TRUE(pair.openerReports.errors.empty()) << "a refusal is no broken link";
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_FALSE(exists(pair.openerApp + "LOG_TEXT/Refused"));
    }
    {
        // A peer that stays silent until the time limit has not refused anything: the job stays resumable.
        TransferPair pair;
        // 300 ms on the job's side against 20,000 ms on the far end: the job gives up first, so it
        // sees silence and not a close.
        pair.opener.set_io_timeout_ms(300);
        pair.set_answer([](std::shared_ptr<BlockChannel> far_end, int) {
            char block[1025];
            recv_exact(*far_end, block, sizeof block, 20000);
            char byte;
            far_end->recv(&byte, 1, 20000);
        });
        pair.opener.start_job(make_record(200, dst, "/peer/x.bin", false), "Silent", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        EXPECT_EQ(pair.openerReports.finished[0].status, kJobFailed);
        pair.opener.close_job("Silent");
        ASSERT_TRUE(pair.wait_idle());
    }
    remove_tree(dst);
}
