#pragma once
// The test program's temporary folders go inside one folder of its own in the system's temporary folder, which
// is removed with all it holds once the program's tests have ended, whatever bytes its names hold (a name that
// is no UTF-8 is one that QTemporaryDir cannot remove). QTemporaryDir and QDir::tempPath() take it from TMPDIR.
// Included by a source of each program that wants it; registered once however many include it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

class OwnTempFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        system_ = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        std::string pattern = system_ + "/vl-tests-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            std::cout << "[  WARNING ] no temporary folder of the tests' own in " << system_ << ": "
                      << std::strerror(errno) << "; they use " << system_ << " itself\n";
            return;
        }
        own_ = pattern;
        // The runs with another user's rights reach their folders inside it.
        ::chmod(own_.c_str(), 0711);
        ::setenv("TMPDIR", own_.c_str(), 1);
    }
    void TearDown() override
    {
        if (own_.empty())
            return;
        ::setenv("TMPDIR", system_.c_str(), 1);
        struct stat top {};
        if (::lstat(own_.c_str(), &top) == 0)
            remove_at(AT_FDCWD, own_.c_str(), top.st_dev);
        if (::lstat(own_.c_str(), &top) == 0)
            std::cout << "[  WARNING ] the tests' temporary folder " << own_ << " could not be removed whole\n";
        own_.clear();
    }

    static OwnTempFolder& instance()
    {
        static OwnTempFolder* const registered =
            static_cast<OwnTempFolder*>(::testing::AddGlobalTestEnvironment(new OwnTempFolder));
        return *registered;
    }

private:
    // Removes the entry and what it holds, on the folder's own file system only: a disk a test left mounted in
    // it is not emptied. An entry its mode shuts is opened to its owner first.
    static void remove_at(int parent, const char* name, dev_t device)
    {
        struct stat st {};
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device)
                return;
            if ((st.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmodat(parent, name, S_IRWXU, 0);
            const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return;
            DIR* dir = ::fdopendir(fd);
            if (dir == nullptr) {
                ::close(fd);
                return;
            }
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            for (const std::string& child : names)
                remove_at(::dirfd(dir), child.c_str(), device);
            ::closedir(dir);
            ::unlinkat(parent, name, AT_REMOVEDIR);
        } else {
            ::unlinkat(parent, name, 0);
        }
    }

    std::string system_;
    std::string own_;
};

// Registered as the program starts, before any test makes a folder.
inline OwnTempFolder& own_temp_folder = OwnTempFolder::instance();

// A new folder "<prefix>XXXXXX" in the temporary folder (TMPDIR: the tests' own once they run), gone with it at the
// program's end even where nothing removes it itself (a function-static one, past which the program leaves with
// std::_Exit); empty when it could not be made.
inline std::string make_temp_folder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    return ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}
