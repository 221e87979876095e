#include "TransferFixture.h"
#include "VL_File_Tran_Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_dir(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs one new job from the opening side and waits for both finished reports.
void run_job(TransferPair& pair, int type, const std::string& here, const std::string& there, bool folder,
             const std::string& key)
{
    ASSERT_TRUE(pair.opener.start_job(make_record(type, here, there, folder), key, nullptr, false));
    ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return !r.finished.empty(); }));
    ASSERT_TRUE(pair.answererReports.wait([](RecordedReports& r) { return !r.finished.empty(); }));
    ASSERT_TRUE(pair.wait_idle());
}

void expect_one_success(const RecordedReports& r, int type, const std::string& key, const std::string& name)
{
    ASSERT_EQ(r.finished.size(), 1u);
    EXPECT_EQ(r.finished[0].status, 1);
    EXPECT_EQ(r.finished[0].type, type);
    EXPECT_EQ(r.finished[0].key, key);
    EXPECT_EQ(r.finished[0].displayName, name);
    EXPECT_TRUE(r.errors.empty());
}

} // namespace

TEST(TransferJob, FilesMoveForBothDirectionsAndTheMirroredTypes)
{
    struct Case {
        int type; // the opener's; the answering side runs type + 1000
        std::size_t size;
    };
    const std::vector<Case> cases = {{100, 0}, {100, 6112}, {100, 2 * 6112}, {100, 12000}, {100, 7'000'000},
                                     {200, 0}, {200, 6112}, {200, 2 * 6112}, {200, 12000}, {200, 7'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.size));
        TransferPair pair;
        const std::string src = make_temp_dir("src");
        const std::string dst = make_temp_dir("dst");
        write_file(src + "/data.bin", pattern_bytes(c.size, static_cast<unsigned>(c.size)));
        const bool opener_sends = c.type < 200;
        if (opener_sends)
            run_job(pair, c.type, src + "/data.bin", dst, false, "JobKey_1");
        else
            run_job(pair, c.type, dst, src + "/data.bin", false, "JobKey_1");
        EXPECT_TRUE(files_equal(src + "/data.bin", dst + "/data.bin"));
        expect_one_success(pair.openerReports, c.type, "JobKey_1", "data.bin");
        expect_one_success(pair.answererReports, c.type + 1000, "JobKey_1", "data.bin");
        EXPECT_EQ(pair.openerReports.finished[0].extra, 0);
        // A finished job leaves no resume record on either side.
        EXPECT_FALSE(exists(pair.openerApp + "LOG_TEXT/JobKey_1"));
        EXPECT_FALSE(exists(pair.answererApp + "LOG_TEXT/JobKey_1"));
        // The ended job has left both engines.
        EXPECT_EQ(pair.opener.close_job("JobKey_1"), 1);
        EXPECT_EQ(pair.answerer.close_job("JobKey_1"), 1);
        remove_tree(src);
        remove_tree(dst);
    }
}

TEST(TransferJob, FolderTreeWithNestedAndEmptyFoldersMovesBothWays)
{
    for (const int type : {100, 200}) {
        SCOPED_TRACE(type);
        TransferPair pair;
        const std::string src = make_temp_dir("src");
        const std::string dst = make_temp_dir("dst");
        const std::string top = src + "/Top";
        for (const char* d : {"", "/empty", "/a", "/a/b", "/a/b/deeper_empty", "/c"})
            ::mkdir((top + d).c_str(), 0755);
        write_file(top + "/one.txt", "one");
        write_file(top + "/a/two.bin", pattern_bytes(6112 * 3 + 5, 2));
        write_file(top + "/a/b/zero", "");
        write_file(top + "/c/big.bin", pattern_bytes(6'500'000, 9));
        if (type == 100)
            run_job(pair, type, top, dst, true, "FolderKey");
        else
            run_job(pair, type, dst, top, true, "FolderKey");
        for (const char* d : {"/Top", "/Top/empty", "/Top/a", "/Top/a/b", "/Top/a/b/deeper_empty", "/Top/c"})
            EXPECT_TRUE(is_dir(dst + d)) << d;
        for (const char* f : {"/one.txt", "/a/two.bin", "/a/b/zero", "/c/big.bin"})
            EXPECT_TRUE(files_equal(top + f, dst + "/Top" + f)) << f;
        expect_one_success(pair.openerReports, type, "FolderKey", "Top");
        expect_one_success(pair.answererReports, type + 1000, "FolderKey", "Top");
        remove_tree(src);
        remove_tree(dst);
    }
}

TEST(TransferJob, ReceivedNamesForKeyedTypes)
{
    // 201: the opener receives into D/<key>-_-<name> and is told of every file; 1101: the answering
    // receiver cuts the sender's "<key>-_-" prefix off again.
    TransferPair pair;
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    write_file(src + "/a.txt", "hello");
    run_job(pair, 201, dst, src + "/a.txt", false, "K1");
    EXPECT_EQ(read_file(dst + "/K1-_-a.txt"), "hello");
    EXPECT_EQ(pair.openerReports.received, std::vector<std::string>{"K1"});

    TransferPair pair2;
    write_file(src + "/K1-_-my_file.txt", "mine");
    run_job(pair2, 101, src + "/K1-_-my_file.txt", dst, false, "K2");
    EXPECT_EQ(read_file(dst + "/my_file.txt"), "mine");
    EXPECT_TRUE(pair2.answererReports.received.empty());
    remove_tree(src);
    remove_tree(dst);
}

TEST(TransferJob, ErrorCodesOfAJob)
{
    TransferPair pair;
    const std::string src = make_temp_dir("src");
    write_file(src + "/a", "x");

    // Peer not reachable: 1, and no finished report.
    pair.opener.set_connector([](const std::string&, const std::string&, const std::string&) {
        return std::shared_ptr<BlockChannel>();
    });
    pair.opener.start_job(make_record(100, src + "/a", "/dst", false), "NoPeer", nullptr, false);
    ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return !r.errors.empty(); }));
    EXPECT_EQ(pair.openerReports.errors[0], std::make_pair(std::string("NoPeer"), 1));

    // An answering side handed an unmirrored type: 3.
    auto ends = MemoryLink::make_pair();
    pair.answerer.start_job(make_record(1000, "/dst", src + "/a", false), "Unmirrored", ends.second, false);
    ASSERT_TRUE(pair.answererReports.wait([](RecordedReports& r) { return !r.errors.empty(); }));
    EXPECT_EQ(pair.answererReports.errors[0], std::make_pair(std::string("Unmirrored"), 3));
    EXPECT_TRUE(ends.second->is_closed());

    // A record that cannot fit its block: 2, before any connection is made.
    pair.opener.start_job(make_record(100, src + "/" + std::string(1100, 'n'), "/dst", false), "TooLong", nullptr,
                          false);
    ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return r.errors.size() == 2; }));
    EXPECT_EQ(pair.openerReports.errors[1], std::make_pair(std::string("TooLong"), 2));

    ASSERT_TRUE(pair.wait_idle());
    EXPECT_TRUE(pair.openerReports.finished.empty());
    EXPECT_TRUE(pair.answererReports.finished.empty());
    EXPECT_EQ(pair.opener.add_connection("Unknown", nullptr), 1);
    EXPECT_EQ(pair.opener.close_job("Unknown"), 1);
    remove_tree(src);
}

TEST(TransferJob, ALaterJobUnderAKeySupersedesTheEarlierOne)
{
    TransferPair pair;
    auto first = MemoryLink::make_pair();
    auto second = MemoryLink::make_pair();
    const std::string dst = make_temp_dir("dst");
    // Two receiving jobs that wait for blocks, as when a job arrives before the earlier one under its key saw
    // its link break: the earlier is closed and never reports, closing the key ends the later one.
    pair.answerer.start_job(make_record(1100, dst, "/src/a", false), "Same", first.second, false);
    pair.answerer.start_job(make_record(1100, dst, "/src/a", false), "Same", second.second, false);
    EXPECT_TRUE(first.second->is_closed());
    EXPECT_FALSE(second.second->is_closed());
    EXPECT_EQ(pair.answerer.close_job("Same"), 0);
    EXPECT_TRUE(second.second->is_closed());
    ASSERT_TRUE(pair.wait_idle());
    ASSERT_EQ(pair.answererReports.finished.size(), 1u) << "only the later job reports";
    EXPECT_EQ(pair.answererReports.finished[0].status, 0);
    EXPECT_TRUE(pair.answererReports.errors.empty());
    EXPECT_EQ(pair.answerer.close_job("Same"), 1);
    remove_tree(dst);
}

TEST(TransferJob, StalledJobReportsNoSpeedAndAHandedOverConnectionStopsReports)
{
    TransferPair pair;
    const std::string dst = make_temp_dir("dst");
    auto receiving = MemoryLink::make_pair();
    auto receiver = pair.answerer.start_job(make_record(1100, dst, "/src/a", false), "Waiting", receiving.second, false);
    // Nothing arrives: the reports go on, at no speed.
    ASSERT_TRUE(pair.answererReports.wait([](RecordedReports& r) { return r.progressCount >= 2; }));
    EXPECT_EQ(pair.answererReports.speeds.front(), "0B/s");
    ASSERT_TRUE(receiver->worker() && receiver->worker()->running());

    EXPECT_EQ(pair.answerer.add_connection("Waiting", MemoryLink::make_pair().first), 0);
    EXPECT_FALSE(receiver->worker()->running());
    // The job itself goes on with its first connection.
    EXPECT_TRUE(pair.answererReports.finished.empty());
    receiving.first->close();
    ASSERT_TRUE(pair.answererReports.wait([](RecordedReports& r) { return !r.finished.empty(); }));
    EXPECT_EQ(pair.answererReports.finished[0].status, 0);
    remove_tree(dst);
}

TEST(TransferJob, NamesInTheProgramCodePageLandAsUtf8Files)
{
    TransferPair pair;
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    ::mkdir((src + "/资料").c_str(), 0755);
    write_file(src + "/资料/报告.txt", "report");
    run_job(pair, 100, src + "/\xd7\xca\xc1\xcf", dst, true, "Names");
    EXPECT_EQ(read_file(dst + "/资料/报告.txt"), "report");
    remove_tree(src);
    remove_tree(dst);
}

TEST(TransferJob, ReadAndWriteErrorsFailTheJob)
{
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    {
        // A source whose reads fail (the process's own memory at offset 0 is not mapped): the sender fails instead
        // of sending empty pieces for ever. A folder sent as a file is another kind of item (TransferSafety).
        TransferPair pair;
        run_job(pair, 100, "/proc/self/mem", dst, false, "ReadError");
        EXPECT_EQ(pair.openerReports.finished.at(0).status, 0);
        EXPECT_EQ(pair.answererReports.finished.at(0).status, 0);
    }
    {
        // The receiver's disk refuses more than 1 MB (as a full disk would): the job fails, and the record
        // counts only what was written.
        TransferPair pair;
        write_file(src + "/big.bin", pattern_bytes(3'000'000, 4));
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction old_action {};
        ::sigaction(SIGXFSZ, &ignore, &old_action);
        rlimit old_limit {};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = 1'000'000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        pair.opener.start_job(make_record(100, src + "/big.bin", dst, false), "WriteError", nullptr, false);
        const bool ended = pair.openerReports.wait([](RecordedReports& r) { return !r.finished.empty(); })
            && pair.answererReports.wait([](RecordedReports& r) { return !r.finished.empty(); });
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::sigaction(SIGXFSZ, &old_action, nullptr);
        ASSERT_TRUE(ended);
        EXPECT_EQ(pair.answererReports.finished[0].status, 0);
        ASSERT_TRUE(pair.wait_idle());
        const std::string record = read_file(pair.answererApp + "LOG_TEXT/WriteError");
        struct stat st {};
        // The file is not whole: it is still under its partial name.
        ASSERT_EQ(::stat((dst + "/" + transfer::partial_file_name("WriteError")).c_str(), &st), 0);
        // Whole pieces only, and never more than the file holds.
        const std::string prefix = "22 serialization::archive 10 0 0 10 WriteError 1 ";
        ASSERT_EQ(record.rfind(prefix, 0), 0u) << record;
        const long long pieces = std::stoll(record.substr(prefix.size()));
        EXPECT_LE(pieces * 6112, static_cast<long long>(st.st_size));
        EXPECT_LE(st.st_size, 1'000'000);
    }
    remove_tree(src);
    remove_tree(dst);
}

// A link that breaks after the last data block: the end block never arrives, so neither side may report
// success (the sender used to report it whatever its end block gave).
TEST(TransferJob, SenderWhoseEndBlockIsLostReportsFailure)
{
    TransferPair pair;
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    write_file(src + "/data.bin", pattern_bytes(12000, 5));
    pair.cut_next_after(1025 + 3 * 6144); // job record, header and two data blocks
    run_job(pair, 100, src + "/data.bin", dst, false, "JobKey_2");
    ASSERT_EQ(pair.openerReports.finished.size(), 1u);
    EXPECT_EQ(pair.openerReports.finished[0].status, 0);
    ASSERT_EQ(pair.answererReports.finished.size(), 1u);
    EXPECT_EQ(pair.answererReports.finished[0].status, 0);
    remove_tree(src);
    remove_tree(dst);
}

// The receiver reports only once the sender has closed (or its wait for that ran out): the sender closes as
// soon as its end block is through.
TEST(TransferJob, TheSenderClosesItsConnectionOnceItsEndBlockIsThrough)
{
    TransferPair pair;
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    write_file(src + "/data.bin", pattern_bytes(12000, 9));
    auto job = pair.opener.start_job(make_record(100, src + "/data.bin", dst, false), "JobKey_3", nullptr, false);
    ASSERT_TRUE(job);
    ASSERT_TRUE(pair.openerReports.wait([](RecordedReports& r) { return !r.finished.empty(); }));
    ASSERT_TRUE(pair.answererReports.wait([](RecordedReports& r) { return !r.finished.empty(); }));
    ASSERT_TRUE(pair.wait_idle());
    expect_one_success(pair.openerReports, 100, "JobKey_3", "data.bin");
    expect_one_success(pair.answererReports, 1100, "JobKey_3", "data.bin");
    EXPECT_TRUE(files_equal(src + "/data.bin", dst + "/data.bin"));
    ASSERT_TRUE(job->connection());
    EXPECT_TRUE(job->connection()->is_closed());
    remove_tree(src);
    remove_tree(dst);
}

// Jobs of a fresh process that end at the same moment. The end of a job once trimmed the allocator's arenas; under
// a sanitizer, which replaces malloc, glibc's own arenas are first set up by such a trim, and a second trim that
// came during that set-up walked empty bins and died. Each round is a new process, so the set-up is new each time.
TEST(TransferJob, JobsThatEndAtTheSameMomentInAFreshProcessEndCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto end_together = [] {
        auto settings = std::make_shared<TransferSettings>();
        const TransferContext context{settings, std::make_shared<ThreadCount>(), std::make_shared<std::mutex>()};
        constexpr int kJobs = 8;
        std::vector<std::unique_ptr<VL_File_Tran_Object>> jobs;
        for (int i = 0; i < kJobs; ++i)
            jobs.push_back(std::make_unique<VL_File_Tran_Object>(
                "EndKey_" + std::to_string(i), make_record(100, "/nowhere/a", "/nowhere", false), nullptr, context));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (auto& job : jobs)
            threads.emplace_back([&, worker = job.get()] {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                worker->finish_transfer(kJobFailed);
            });
        while (ready < kJobs)
            std::this_thread::yield();
        go = true;
        for (auto& t : threads)
            t.join();
        std::_Exit(0);
    };
    for (int round = 0; round < 6; ++round)
        EXPECT_EXIT(end_together(), ::testing::ExitedWithCode(0), "") << "round " << round;
}
