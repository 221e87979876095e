// How a receiver sizes the file it writes: a file it has just made is never truncated (on ext4 a truncation to
// zero makes the close write the whole file out), while a kept partial file longer than its record is cut back to
// the record before the resume writes on. Every ftruncate of this program passes through the recorder below.

#include "TransferFixture.h"
#include "VL_File_Tran_Object.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex& truncations_lock()
{
    static std::mutex m;
    return m;
}

// (file, length) of every ftruncate made.
std::vector<std::pair<std::string, off_t>>& truncations()
{
    static std::vector<std::pair<std::string, off_t>> t;
    return t;
}

std::vector<off_t> truncations_of(const std::string& path)
{
    std::lock_guard<std::mutex> hold(truncations_lock());
    std::vector<off_t> lengths;
    for (const auto& t : truncations())
        if (t.first == path)
            lengths.push_back(t.second);
    return lengths;
}

} // namespace

extern "C" int ftruncate(int fd, off_t length)
{
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    {
        std::lock_guard<std::mutex> hold(truncations_lock());
        truncations().emplace_back(n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(), length);
    }
    return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

TEST(TransferTarget, ANewFileIsNotTruncatedAndALongerKeptOneIsCutToItsRecord)
{
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    const std::int64_t size = 40 * 6112 + 77;
    write_file(src + "/file.bin", pattern_bytes(static_cast<std::size_t>(size), 9));
    const auto record = make_record(100, src + "/file.bin", dst, false);
    const std::string partial = dst + "/" + transfer::partial_file_name("Target_1");

    // A new job, cut after the header and ten data blocks: its partial file was made by the receiver.
    TransferPair pair;
    pair.cut_next_after(1025 + 6144 + 10 * 6144 + 100);
    pair.opener.start_job(record, "Target_1", nullptr, false);
    ASSERT_TRUE(wait_finished(pair.openerReports, 1));
    ASSERT_TRUE(wait_finished(pair.answererReports, 1));
    ASSERT_TRUE(pair.wait_idle());
    EXPECT_EQ(pair.answererReports.finished[0].status, 0);
    EXPECT_TRUE(truncations_of(partial).empty());
    const std::int64_t kept = 10 * 6112;
    ASSERT_EQ(read_file(partial).size(), static_cast<std::size_t>(kept));

    // Bytes written past the record (a crash between a write and its record): the resume cuts them off first.
    std::ofstream(partial, std::ios::binary | std::ios::app) << std::string(5000, 'x');
    pair.opener.close_job("Target_1");
    pair.answerer.close_job("Target_1");
    pair.opener.start_job(record, "Target_1", nullptr, true);
    ASSERT_TRUE(wait_finished(pair.openerReports, 2));
    ASSERT_TRUE(wait_finished(pair.answererReports, 2));
    ASSERT_TRUE(pair.wait_idle());
    EXPECT_EQ(pair.answererReports.finished[1].status, 1);
    EXPECT_EQ(truncations_of(partial), std::vector<off_t>{kept});
    EXPECT_TRUE(files_equal(src + "/file.bin", dst + "/file.bin"));

    // A whole new job into a fresh folder: nothing truncated anywhere below it.
    const std::string fresh = make_temp_dir("fresh");
    TransferPair second;
    second.opener.start_job(make_record(100, src + "/file.bin", fresh, false), "Target_2", nullptr, false);
    ASSERT_TRUE(wait_finished(second.answererReports, 1));
    ASSERT_TRUE(second.wait_idle());
    EXPECT_EQ(second.answererReports.finished[0].status, 1);
    EXPECT_TRUE(files_equal(src + "/file.bin", fresh + "/file.bin"));
    EXPECT_TRUE(truncations_of(fresh + "/" + transfer::partial_file_name("Target_2")).empty());
    remove_tree(src);
    remove_tree(dst);
    remove_tree(fresh);
}
