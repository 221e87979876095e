/*
 * Writes a file twice through write_file_atomically under a umask of 022 and checks with stat that
 * the mode is 0600 both when the file is new and when it was 0644 before.
 */
#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t mode_of(const std::string& path)
{
    struct stat info{};
    // A failed stat gives 0, which can't pass for 0600; the mask drops the file type bits.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

// The files written this way hold the remembered password among others: never readable by other users.
TEST(AtomicFile, WrittenFilesAreTheUsersAloneUnderAnyUmask)
{
    char folder[] = "/tmp/vl-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/setting.dk";
    const mode_t old_mask = ::umask(022);

    ASSERT_TRUE(write_file_atomically(path, "first"));
    EXPECT_EQ(mode_of(path), 0600u) << "a new file";

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(write_file_atomically(path, "second"));
    EXPECT_EQ(mode_of(path), 0600u) << "a file that was readable by others before";
    std::string bytes;
    ASSERT_TRUE(read_whole_file(path, bytes));
    EXPECT_EQ(bytes, "second");

    ::umask(old_mask);
    std::remove(path.c_str());
    ::rmdir(folder);
}
