#pragma once
// A home of the test's own with the programs' temporary folder, ~/DuvrekData/Temp, where the copies of friends'
// files opened here are received as "<job key>-_-<name>"; and an editor holding such a copy open, a process of
// its own as the user's editor is, which saves its edit into the file it holds when told and lets go of it.
// Plain POSIX, for the transfer engine's tests as well as the watchdog's.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class TempFolderBed {
public:
    TempFolderBed()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vl-temp-bed-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            return;
        home_ = pattern;
        ::mkdir((home_ + "/DuvrekData").c_str(), 0700);
        ::mkdir(temp_folder().c_str(), 0700);
    }
    ~TempFolderBed()
    {
        if (!home_.empty())
            ::nftw(home_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempFolderBed(const TempFolderBed&) = delete;
    TempFolderBed& operator=(const TempFolderBed&) = delete;

    bool ready() const
    {
        struct stat info {};
        return !home_.empty() && ::stat(temp_folder().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    const std::string& home() const { return home_; }
    std::string data_folder() const { return home_ + "/DuvrekData/"; }
    // Without the closing "/", as a job's folder is written.
    std::string temp_folder() const { return home_ + "/DuvrekData/Temp"; }
    std::string path_of(const std::string& name) const { return temp_folder() + "/" + name; }

    // The names in the folder, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(temp_folder().c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A copy as an open of a friend's file leaves it; its path.
    std::string place_copy(const std::string& key, const std::string& name, const std::string& bytes) const
    {
        const std::string path = path_of(key + "-_-" + name);
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }

    static std::string read(const std::string& path)
    {
        std::string bytes;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                bytes.append(buffer, n);
            std::fclose(file);
        }
        return bytes;
    }

    // The user's editor with the file open. Only system calls run in the child: the test process has threads.
    class Editor {
    public:
        Editor(const std::string& path, const std::string& edit)
        {
            int ready[2];
            int told[2];
            if (::pipe2(ready, O_CLOEXEC) != 0)
                return;
            if (::pipe2(told, O_CLOEXEC) != 0) {
                ::close(ready[0]);
                ::close(ready[1]);
                return;
            }
            pid_ = ::fork();
            if (pid_ == 0) {
                ::close(ready[0]);
                ::close(told[1]);
                const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                const char opened = fd >= 0 ? 'y' : 'n';
                (void)!::write(ready[1], &opened, 1);
                char command = 0;
                if (fd >= 0 && ::read(told[0], &command, 1) == 1 && command == 's') {
                    (void)!::ftruncate(fd, 0);
                    (void)!::pwrite(fd, edit.data(), edit.size(), 0);
                    ::fsync(fd);
                }
                if (fd >= 0)
                    ::close(fd);
                _exit(0);
            }
            ::close(ready[1]);
            ::close(told[0]);
            command_ = told[1];
            char opened = 0;
            holding_ = pid_ > 0 && ::read(ready[0], &opened, 1) == 1 && opened == 'y';
            ::close(ready[0]);
        }
        ~Editor() { close_editor(); }
        Editor(const Editor&) = delete;
        Editor& operator=(const Editor&) = delete;

        bool holding() const { return holding_; }
        pid_t pid() const { return pid_; }
        // Saves the edit into the file it holds, closes it and ends; true once it has.
        bool save_and_close()
        {
            const char save = 's';
            const bool told = command_ >= 0 && ::write(command_, &save, 1) == 1;
            return close_editor() && told;
        }

    private:
        bool close_editor()
        {
            if (command_ >= 0) {
                ::close(command_);
                command_ = -1;
            }
            if (pid_ <= 0)
                return false;
            int status = 0;
            const bool ended = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status);
            pid_ = -1;
            return ended;
        }

        pid_t pid_ = -1;
        int command_ = -1;
        bool holding_ = false;
    };

private:
    static int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

    std::string home_;
};
