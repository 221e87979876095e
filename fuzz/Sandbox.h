#pragma once
// Runs the work of a target that writes files on one thread whose file-system identity is an unprivileged user
// (when the process runs as root), so that a path escaping the target's folder cannot change anything a user
// owns. Threads that the work starts inherit that identity; the fuzzer's own thread keeps its own, so it can
// still write its corpus and findings.

#include <ftw.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class Sandbox {
public:
    static constexpr uid_t kNobody = 65534;

    Sandbox()
        : thread_([this] { loop(); })
    {
    }
    ~Sandbox()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

    // Runs work on the sandboxed thread and waits for it.
    void run(std::function<void()> work)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ = std::move(work);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !work_; });
    }

    // The name pattern of make_folder's folders; seeds that name a path inside one spell it so. In memory, since
    // a target makes and removes a few folders for every input.
    static std::string pattern(const std::string& tag) { return "/dev/shm/vl-fuzz-" + tag + "-XXXXXX"; }

    // Replaces the pattern in bytes by the folder that make_folder made from it (a name of the same length).
    static void name_folder(std::string& bytes, const std::string& tag, const std::string& folder)
    {
        const std::string from = pattern(tag);
        if (folder.size() != from.size())
            return;
        for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + from.size()))
            bytes.replace(at, from.size(), folder);
    }

    // A new folder that the sandboxed thread may write in.
    static std::string make_folder(const std::string& tag)
    {
        std::string path = pattern(tag);
        // Without /dev/shm, a folder of /tmp whose name has the pattern's length.
        if (::mkdtemp(path.data()) == nullptr) {
            path = "/tmp/vl-fuzz-" + tag + "-tmp-XXXXXX";
            if (::mkdtemp(path.data()) == nullptr)
                return {};
        }
        if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) != 0)
            return {};
        return path;
    }

    // Removes everything in folder (not following links) and makes it again, empty.
    static void empty_folder(const std::string& folder)
    {
        ::nftw(folder.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
               FTW_DEPTH | FTW_PHYS);
        ::mkdir(folder.c_str(), 0755);
    }

private:
    void loop()
    {
        if (::geteuid() == 0) {
            // Leaving uid 0 drops the file-system capabilities of this thread.
            ::setfsgid(kNobody);
            ::setfsuid(kNobody);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || work_; });
            if (stop_)
                return;
            std::function<void()> work = work_;
            lock.unlock();
            work();
            lock.lock();
            work_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    bool stop_ = false;
    std::thread thread_;
};
