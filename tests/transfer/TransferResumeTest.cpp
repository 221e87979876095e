/*
 * Runs transfers that stop part-way and checks that a second start under the same key finishes
 * them with identical files. The end-to-end tests drive a TransferPair: they arm a cut or plant a
 * record, start a job on the opener, wait for the reports, close the key on both sides and start
 * again with the resume flag. Reports pile up within a pair, so the first run is read at index 0
 * and the second at index 1. One test drives a sender directly over a memory link to see its
 * blocks, and the last two use stub channels to control when a job's receive returns.
 */
#include "TransferBlocks.h"
#include "VL_File_Tran_Object.h"
#include "TransferFixture.h"
#include "Tran_Record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace {

// Returns -1 for a missing file, so that it cannot be mistaken for an empty one.
std::int64_t file_size(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Compares two sparse files over every range that holds data in either of them.
bool sparse_files_equal(const std::string& a, const std::string& b)
{
    const int fa = ::open(a.c_str(), O_RDONLY);
    const int fb = ::open(b.c_str(), O_RDONLY);
    bool equal = fa >= 0 && fb >= 0;
    struct stat sa {}, sb {};
    equal = equal && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    // Both files are walked because bytes present in only one of them would be missed if only the
    // other's data ranges were visited. Where one has data and the other a hole, pread returns
    // zeros for the hole.
    for (const int fd : {fa, fb}) {
        off_t at = 0;
        while (equal && at < sa.st_size) {
            // SEEK_DATA fails when nothing but a hole remains up to the end, which here means this
            // walk is done and not that the files differ.
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0)
                break;
            const off_t hole = ::lseek(fd, data, SEEK_HOLE);
            for (off_t p = data; equal && p < hole;) {
                const size_t n = static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(ba.size())));
                equal = ::pread(fa, ba.data(), n, p) == static_cast<ssize_t>(n)
                    && ::pread(fb, bb.data(), n, p) == static_cast<ssize_t>(n)
                    && std::equal(ba.begin(), ba.begin() + static_cast<long>(n), bb.begin());
                p += static_cast<off_t>(n);
            }
            at = hole;
        }
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return equal;
}

} // namespace

TEST(TransferResume, CutsAtTwentyRandomPointsOfA64MBFileResumeToIdenticalFiles)
{
    const std::string src = make_temp_dir("src");
    const std::int64_t size = 64LL * 1024 * 1024;
    write_file(src + "/big.bin", pattern_bytes(static_cast<std::size_t>(size), 64));
    // Blocks are 6144 bytes and carry 6112 of the file. 67,108,864 / 6112 gives 10,979 whole
    // pieces; the 3 adds the short last piece, the header and the end block, so the stream is
    // 10,982 blocks or 67,473,408 bytes, not counting the 1025-byte job record.
    const std::int64_t stream = (size / 6112 + 3) * 6144;
    std::mt19937_64 rng(20261212);
    // From past the first data block (a receiver without a whole header has nothing to resume) to the end block.
    std::uniform_int_distribution<std::int64_t> point(1025 + 2 * 6144, stream - 2 * 6144);
    for (int i = 0; i < 20; ++i) {
        const std::int64_t cut = point(rng);
        // Even points: the opener sends (100 / 1100); odd points: it receives (200 / 1200).
        const int type = i % 2 == 0 ? 100 : 200;
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes, type " + std::to_string(type));
        TransferPair pair;
        const std::string dst = make_temp_dir("dst");
        const std::string key = "Cut_" + std::to_string(i);
        // The two paths swap places with the direction: the sending job names its source first,
        // the receiving one its destination first.
        const auto record = type == 100 ? make_record(type, src + "/big.bin", dst, false)
                                        : make_record(type, dst, src + "/big.bin", false);
        // The cut applies to the next connection, so it is armed before the start; the resume
        // further down then runs uncut.
        pair.cut_next_after(cut);
        pair.opener.start_job(record, key, nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        EXPECT_EQ(pair.openerReports.finished[0].status, 0);
        EXPECT_EQ(pair.answererReports.finished[0].status, 0);
        ASSERT_TRUE(pair.wait_idle());

        // The receiver kept every whole piece it had and says so in its record.
        const std::string record_file = (type == 100 ? pair.answererApp : pair.openerApp) + "LOG_TEXT/" + key;
        const std::string text = read_file(record_file);
        // Both directions count towards the cut: the 1025-byte job-record block, the header, then data blocks.
        const std::int64_t pieces = (cut - 1025 - 6144) / 6144;
        // For a cut at 100,000 bytes, 92,831 remain after the job record and the header, which is
        // 15 whole blocks and a rest. The record then says file 1, piece 15, and the partial file
        // holds 15 * 6112 = 91,680 bytes; the bytes of the broken block are dropped.
        EXPECT_EQ(text, "22 serialization::archive 10 0 0 " + std::to_string(key.size()) + " " + key + " 1 "
                            + std::to_string(pieces) + " 67108864\n");
        // Not whole yet: under its partial name, the file of its own name untouched.
        EXPECT_EQ(file_size(dst + "/" + transfer::partial_file_name(key)), pieces * 6112);
        EXPECT_FALSE(exists(dst + "/big.bin"));

        pair.opener.close_job(key);
        pair.answerer.close_job(key);
        pair.opener.start_job(record, key, nullptr, true);
        ASSERT_TRUE(wait_finished(pair.openerReports, 2));
        ASSERT_TRUE(wait_finished(pair.answererReports, 2));
        EXPECT_EQ(pair.openerReports.finished[1].status, 1);
        EXPECT_EQ(pair.answererReports.finished[1].status, 1);
        EXPECT_TRUE(pair.openerReports.errors.empty());
        EXPECT_TRUE(pair.answererReports.errors.empty());
        EXPECT_TRUE(files_equal(src + "/big.bin", dst + "/big.bin"));
        EXPECT_FALSE(exists(record_file));
        remove_tree(dst);
    }
    remove_tree(src);
}

// The file has 4,295,967,296 bytes and the resume starts at 4,295,513,600. Cut to 32 bits, that
// offset would be 546,304, so an offset narrowed on either side reads or writes at the wrong place
// and the comparison fails.
TEST(TransferResume, SparseFileBeyondFourGiBResumesAtA64BitOffset)
{
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    const std::int64_t size = 4LL * 1024 * 1024 * 1024 + 1000000;
    const std::int32_t pieces = 702800; // 702800 * 6112 = 4,295,513,600 lies beyond 4 GiB
    const std::int64_t resume_at = static_cast<std::int64_t>(pieces) * 6112;
    // The head fills bytes 1000 to 5999, inside the first piece, and stands for what the
    // interrupted pass had already brought.
    const std::string head = pattern_bytes(5000, 1);
    // 453,696 bytes follow the resume point. The tail covers them except for 50 zero bytes at each
    // end, so only 75 data blocks need to travel although the file is over 4 GiB.
    const std::string tail = pattern_bytes(static_cast<std::size_t>(size - resume_at - 100), 2);
    {
        const int fd = ::open((src + "/sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 1000), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), resume_at + 50), static_cast<ssize_t>(tail.size()));
        ::close(fd);
        // The receiver's part from the interrupted pass: everything before the resume point.
        const int fr = ::open((dst + "/" + transfer::partial_file_name("Sparse")).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fr, 0);
        ASSERT_EQ(::ftruncate(fr, resume_at), 0);
        ASSERT_EQ(::pwrite(fr, head.data(), head.size(), 1000), static_cast<ssize_t>(head.size()));
        ::close(fr);
    }
    TransferPair pair;
    Tran_Record record;
    record.key = "Sparse";
    record.fileNo = 1;
    record.pieceCount = pieces;
    record.total = size;
    // With type 100 the answering side receives, so the record goes to its folder and not the
    // opener's.
    ASSERT_TRUE(transfer::save_record_file(pair.answererApp, record));
    pair.opener.start_job(make_record(100, src + "/sparse.bin", dst, false), "Sparse", nullptr, true);
    ASSERT_TRUE(wait_finished(pair.openerReports, 1));
    ASSERT_TRUE(wait_finished(pair.answererReports, 1));
    EXPECT_EQ(pair.openerReports.finished[0].status, 1);
    EXPECT_EQ(pair.answererReports.finished[0].status, 1);
    EXPECT_TRUE(sparse_files_equal(src + "/sparse.bin", dst + "/sparse.bin"));
    ASSERT_TRUE(pair.wait_idle());
    remove_tree(src);
    remove_tree(dst);
}

// Error codes arrive in errors as key and code, job results in finished as statuses. An opener
// that lacks its own source or copy reports 4 and finishes nothing; when the answering side lacks
// the record, the opener gets both the 4 and a finished job with status 0.
TEST(TransferResume, MissingLocalItemOrRecordGivesCodeFour)
{
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    write_file(src + "/a.bin", pattern_bytes(10000, 5));

    {
        // A sender whose source is gone.
        TransferPair pair;
        pair.opener.start_job(make_record(100, src + "/gone.bin", dst, false), "NoSource", nullptr, true);
        ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return !r.errors.empty(); }));
        EXPECT_EQ(pair.openerReports.errors[0].second, 4);
        // A receiver whose partial copy is gone.
        pair.opener.start_job(make_record(200, dst, src + "/a.bin", false), "NoCopy", nullptr, true);
        ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return r.errors.size() == 2; }));
        EXPECT_EQ(pair.openerReports.errors[1], std::make_pair(std::string("NoCopy"), 4));
        // Waiting for idle first makes the empty finished list meaningful: no job is left that
        // could still add to it.
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_TRUE(pair.openerReports.finished.empty());
    }
    {
        // The answering receiver has no record: it writes a fresh one and refuses; the opening sender
        // reports 4 and then the job as failed.
        TransferPair pair;
        write_file(dst + "/a.bin", "");
        pair.opener.start_job(make_record(100, src + "/a.bin", dst, false), "NoRecord", nullptr, true);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(pair.answererReports.wait([](RecordedReports& r) { return !r.errors.empty(); }));
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_EQ(pair.openerReports.errors.at(0), std::make_pair(std::string("NoRecord"), 4));
        EXPECT_EQ(pair.openerReports.finished[0].status, 0);
        EXPECT_EQ(pair.answererReports.errors[0], std::make_pair(std::string("NoRecord"), 4));
        EXPECT_TRUE(pair.answererReports.finished.empty());
        // The fresh record holds -1 -1 0, so no item and no piece is claimed yet. The 8 is the
        // length of NoRecord.
        EXPECT_EQ(read_file(pair.answererApp + "LOG_TEXT/NoRecord"),
                  "22 serialization::archive 10 0 0 8 NoRecord -1 -1 0\n");

        // That record lets the next resume start from the first item.
        pair.opener.close_job("NoRecord");
        pair.answerer.close_job("NoRecord");
        pair.opener.start_job(make_record(100, src + "/a.bin", dst, false), "NoRecord", nullptr, true);
        ASSERT_TRUE(wait_finished(pair.openerReports, 2));
        // The answering side finished nothing in the refused run, so its count here is 1 where the
        // opener's is 2.
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        EXPECT_EQ(pair.openerReports.finished[1].status, 1);
        EXPECT_TRUE(files_equal(src + "/a.bin", dst + "/a.bin"));
    }
    {
        // An answer that is not ours: 3.
        TransferPair pair;
        pair.set_answer([](std::shared_ptr<BlockChannel> far_end, int) {
            char block[1025] = {};
            recv_exact(*far_end, block, sizeof block, 20000);
            std::memset(block, 0, sizeof block);
            std::strcpy(block, "22 serialization::archive 10 5 hello 1 1 0 0");
            far_end->send(block, sizeof block, 20000);
        });
        pair.opener.start_job(make_record(100, src + "/a.bin", dst, false), "Garbled", nullptr, true);
        ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return !r.errors.empty(); }));
        EXPECT_EQ(pair.openerReports.errors[0].second, 3);
        ASSERT_TRUE(pair.wait_idle());
        EXPECT_TRUE(pair.openerReports.finished.empty());
    }
    remove_tree(src);
    remove_tree(dst);
}

TEST(TransferResume, ResumedSenderSkipsEarlierItemsAndContinuesAtThePiece)
{
    // A record {3, 1500, total}: items 1 and 2 are walked but not sent; file 3 continues at piece 1500, byte
    // 9,168,000, and later items go whole.
    const std::string src = make_temp_dir("src");
    const std::string top = src + "/A";
    ::mkdir(top.c_str(), 0755);
    write_file(top + "/a_first", pattern_bytes(100, 1));
    // 7000 bytes lie past piece 1500, so file 3 arrives as one full payload of 6112 bytes and one
    // of 888.
    const std::string third = pattern_bytes(9'168'000 + 7000, 2);
    write_file(top + "/b_third", third);
    write_file(top + "/c_fourth", pattern_bytes(10, 3));
    auto settings = std::make_shared<TransferSettings>();
    settings->pause = [](int) {};
    // The sender runs on this thread with its pauses switched off and nobody reading, so the link
    // has to hold the whole short stream until run returns.
    auto ends = MemoryLink::make_pair();
    VL_File_Send sender("K1", make_record(100, top, "/dst", true), ends.first,
                        TransferContext{settings, std::make_shared<ThreadCount>(), std::make_shared<std::mutex>()});
    sender.resumePoint.fileNo = 3;
    sender.resumePoint.pieceCount = 1500;
    // This total does not match the file's 9,175,000 bytes; the sender takes its place from
    // pieceCount, 1500 * 6112 = 9,168,000.
    sender.resumePoint.total = 5'000'000;
    ASSERT_TRUE(sender.run());
    ends.first->close();
    std::string stream;
    char buffer[65536];
    long n;
    while ((n = ends.second->recv(buffer, sizeof buffer, 1000)) > 0)
        stream.append(buffer, static_cast<std::size_t>(n));

    using namespace transfer;
    ASSERT_EQ(stream.size() % kBlockSize, 0u);
    std::vector<std::string> order;
    std::string resumed_bytes;
    for (std::size_t at = 0; at < stream.size(); at += kBlockSize) {
        const char* block = stream.data() + at;
        if (classify(block) == BlockKind::Header) {
            const HeaderBlock h = decode_header(block);
            order.push_back("H" + std::to_string(h.file_no) + ":" + h.name);
            continue;
        }
        DataBlock d;
        ASSERT_TRUE(decode_data(block, d));
        if (d.file_no == 3) {
            if (resumed_bytes.empty()) {
                // The first resumed block carries the number 1500 and an offset of 0, though its
                // bytes lie at 9,168,000 in the file. This offset therefore counts from the resume
                // point and not from the start of the file.
                EXPECT_EQ(d.piece_no, 1500);
                EXPECT_EQ(d.offset, 0);
            }
            resumed_bytes.append(d.payload, static_cast<std::size_t>(d.length));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"H3:b_third", "H4:c_fourth"}));
    EXPECT_EQ(resumed_bytes, third.substr(9'168'000));
    remove_tree(src);
}

TEST(TransferResume, FolderCutInsideALaterFileResumesToAnIdenticalTree)
{
    const std::string src = make_temp_dir("src");
    const std::string top = src + "/Tree";
    for (const char* d : {"", "/a", "/a/empty", "/b"})
        ::mkdir((top + d).c_str(), 0755);
    write_file(top + "/a/one.bin", pattern_bytes(7'000'000, 1));
    write_file(top + "/a/two.bin", pattern_bytes(300'000, 2));
    write_file(top + "/b/three.bin", pattern_bytes(8'000'000, 3));
    write_file(top + "/z.txt", "last");
    // Cuts inside the first file, inside the third one, and just before the last item.
    for (const std::int64_t cut : {3'000'000LL, 10'500'000LL, 15'410'000LL}) {
        SCOPED_TRACE(cut);
        TransferPair pair;
        const std::string dst = make_temp_dir("dst");
        const auto record = make_record(100, top, dst, true);
        pair.cut_next_after(cut);
        pair.opener.start_job(record, "Tree", nullptr, false);
        ASSERT_TRUE(wait_finished(pair.openerReports, 1));
        ASSERT_TRUE(wait_finished(pair.answererReports, 1));
        ASSERT_TRUE(pair.wait_idle());
        pair.opener.close_job("Tree");
        pair.answerer.close_job("Tree");
        pair.opener.start_job(record, "Tree", nullptr, true);
        ASSERT_TRUE(wait_finished(pair.openerReports, 2));
        ASSERT_TRUE(wait_finished(pair.answererReports, 2));
        EXPECT_EQ(pair.openerReports.finished[1].status, 1);
        EXPECT_EQ(pair.answererReports.finished[1].status, 1);
        for (const char* f : {"/a/one.bin", "/a/two.bin", "/b/three.bin", "/z.txt"})
            EXPECT_TRUE(files_equal(top + f, dst + "/Tree" + f)) << f;
        // An empty folder has no file to carry it, so an item of its own must have been sent and
        // made.
        struct stat st {};
        EXPECT_EQ(::stat((dst + "/Tree/a/empty").c_str(), &st), 0);
        remove_tree(dst);
    }
    remove_tree(src);
}

namespace {

// A link whose far end never answers and whose receive, once closed, keeps its caller a little longer (as a
// job busy writing its last block would) before failing.
class LingeringChannel : public BlockChannel {
public:
    bool send(const char*, std::size_t, int) override { return !is_closed(); }
    long recv(char*, std::size_t, int timeout_ms) override
    {
        // Waits twice on the same condition: first until close or the time limit, then for up to
        // 1500 ms more unless release is called, and only then marks itself returned. wait_for
        // gives up lock_ while it sleeps, which is what lets close and release in from other
        // threads.
        std::unique_lock<std::mutex> hold(lock_);
        receiving_ = true;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return closed_; });
        changed_.wait_for(hold, std::chrono::milliseconds(1500), [&] { return released_; });
        returned_ = true;
        return -1;
    }
    void close() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        changed_.notify_all();
    }
    bool is_closed() const override
    {
        std::lock_guard<std::mutex> hold(lock_);
        return closed_;
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    bool wait_receiving()
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return receiving_; });
    }
    bool returned() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return returned_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool receiving_ = false;
    bool closed_ = false;
    bool released_ = false;
    bool returned_ = false;
};

} // namespace

TEST(TransferResume, AJobUnderTheKeyOfARunningOneStartsOnlyOnceThatOneHasLetGoOfItsFiles)
{
    const std::string dst = make_temp_dir("dst");
    TransferPair pair;
    auto first = std::make_shared<LingeringChannel>();
    pair.opener.set_connector([first](const std::string&, const std::string&, const std::string&) {
        return std::shared_ptr<BlockChannel>(first);
    });
    // The later job's first report tells whether the earlier job's run had returned by then.
    std::mutex lock;
    std::condition_variable reported;
    std::vector<bool> earlier_gone_when_reported;
    TransferReports reports;
    reports.error = [&](std::string, int) {
        std::lock_guard<std::mutex> hold(lock);
        // Read at the moment of the report: had the second job not waited, the first would still
        // be in its 1500 ms linger and this would be false.
        earlier_gone_when_reported.push_back(first->returned());
        reported.notify_all();
    };
    pair.opener.set_reports(reports);
    ASSERT_TRUE(pair.opener.start_job(make_record(200, dst, "/peer/a.bin", false), "Same", nullptr, false));
    // Without this wait the second start could come before the first job is held up in its
    // receive, and the overlap under test would not arise.
    ASSERT_TRUE(first->wait_receiving());

    // The resume finds no record of its own and fails at once, but only after the earlier job is gone.
    ASSERT_TRUE(pair.opener.start_job(make_record(200, dst, "/peer/a.bin", false), "Same", nullptr, true));
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(reported.wait_for(hold, std::chrono::seconds(60), [&] { return !earlier_gone_when_reported.empty(); }));
        EXPECT_EQ(earlier_gone_when_reported, std::vector<bool>{true});
    }
    first->release();
    // The error callback refers to locals declared after pair, which are destroyed before it, so
    // the jobs must be over before the test ends.
    ASSERT_TRUE(pair.wait_idle());
    remove_tree(dst);
}

namespace {

// A link whose far end closes before it answers anything: the owner's refusal of a resume.
class RefusingChannel : public BlockChannel {
public:
    bool send(const char*, std::size_t, int) override { return !closed_; }
    // Fails at once, and together with peer_closed being true this tells the job that the far end
    // hung up rather than fell silent.
    long recv(char*, std::size_t, int) override { return -1; }
    void close() override { closed_ = true; }
    bool is_closed() const override { return closed_; }
    bool peer_closed() const override { return true; }

private:
    std::atomic<bool> closed_{false};
};

} // namespace

TEST(TransferResume, TheCloseThatFollowsAFailureReportIsNotTakenByAResumeUnderTheSameKey)
{
    // The main program closes a failed job's key from a thread of its own after the report; a resume under the
    // key may be registered in between, and must not be the one closed.
    const std::string src = make_temp_dir("src");
    write_file(src + "/a.bin", "abc");
    TransferPair pair;
    auto refusing = std::make_shared<RefusingChannel>();
    auto holding = std::make_shared<LingeringChannel>();
    std::atomic<int> connections{0};
    pair.opener.set_connector([&](const std::string&, const std::string&, const std::string&) {
        // The first job gets the refusing link and the resume the lingering one; the counter is
        // atomic so that the connector may be called from a job's thread.
        return connections++ == 0 ? std::shared_ptr<BlockChannel>(refusing) : std::shared_ptr<BlockChannel>(holding);
    });
    const VL_File_Transfer_Data record = make_record(100, src + "/a.bin", "/peer/in", false);
    ASSERT_TRUE(pair.opener.start_job(record, "Same", nullptr, true));
    ASSERT_TRUE(wait_finished(pair.openerReports, 1));
    // This 4 is a job status in finished, not the error code 4 of a missing item or record.
    EXPECT_EQ(pair.openerReports.finished[0].status, 4);

    ASSERT_TRUE(pair.opener.start_job(record, "Same", nullptr, true));
    ASSERT_TRUE(holding->wait_receiving());
    // close_job returns 1 here and leaves the live link open, because this close is set against
    // the job that was refused. The next call returns 0 and is the one that closes the resume's
    // link.
    EXPECT_EQ(pair.opener.close_job("Same"), 1) << "the refused job's close";
    EXPECT_FALSE(holding->is_closed());
    EXPECT_EQ(pair.opener.close_job("Same"), 0) << "the resume's own close";
    EXPECT_TRUE(holding->is_closed());
    holding->release();
    ASSERT_TRUE(pair.wait_idle());
    remove_tree(src);
}
