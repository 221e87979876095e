#pragma once
// A file system that never answers, mounted over a folder for its owner (as a user may mount one with
// fusermount3, or as a network disk that stopped answering looks): it takes the kernel's first request and holds
// every one after it, so that a process that asks waits in the kernel, where no signal ends it. Released (or
// destroyed), the waiting requests fail and the mount goes.

#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SilentFolder {
public:
    SilentFolder() = default;
    SilentFolder(const SilentFolder&) = delete;
    SilentFolder& operator=(const SilentFolder&) = delete;

    bool mount(const std::string& folder, uid_t owner, gid_t group, std::string& error)
    {
        device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device_ < 0) {
            error = std::string("/dev/fuse: ") + std::strerror(errno);
            return false;
        }
        const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id="
                                    + std::to_string(owner) + ",group_id=" + std::to_string(group) + ",allow_other";
        if (::mount("vlsilent", folder.c_str(), "fuse.vlsilent", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error = std::string("mount: ") + std::strerror(errno);
            return false;
        }
        folder_ = folder;
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            error = "pipe";
            return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~SilentFolder() { release(); }

    // Ends the file system: every request still waiting fails and the mount goes. Any thread may call it,
    // also while another waits in the folder; the first call does it.
    void release()
    {
        std::lock_guard<std::mutex> hold(release_lock_);
        if (thread_.joinable()) {
            const char bye = 0;
            if (::write(stop_[1], &bye, 1) != 1) {
            }
            thread_.join();
        }
        for (int& fd : stop_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        // The connection ends with its last descriptor.
        if (device_ >= 0)
            ::close(device_);
        device_ = -1;
        if (!folder_.empty())
            ::umount2(folder_.c_str(), MNT_DETACH);
        folder_.clear();
        released_ = true;
    }
    bool released() const { return released_; }
    // Requests held unanswered so far.
    int held() const { return held_; }

private:
    void serve()
    {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        for (;;) {
            pollfd events[2] = {{device_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(events, 2, -1) < 0 && errno != EINTR)
                return;
            if (events[1].revents != 0)
                return;
            if (events[0].revents == 0)
                continue;
            const ssize_t n = ::read(device_, buffer.data(), buffer.size());
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            if (in.opcode != FUSE_INIT) {
                ++held_;
                continue;
            }
            fuse_init_in init;
            std::memcpy(&init, buffer.data() + sizeof in, sizeof init);
            struct {
                fuse_out_header header;
                fuse_init_out init;
            } out {};
            out.header.len = sizeof out;
            out.header.unique = in.unique;
            out.init.major = FUSE_KERNEL_VERSION;
            out.init.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.init.max_readahead = init.max_readahead;
            out.init.max_write = 65536;
            if (::write(device_, &out, sizeof out) != static_cast<ssize_t>(sizeof out))
                return;
        }
    }

    int device_ = -1;
    int stop_[2] = {-1, -1};
    std::string folder_;
    std::thread thread_;
    std::mutex release_lock_;
    std::atomic<int> held_{0};
    std::atomic<bool> released_{false};
};

// Releases a silent folder once the bound has passed without finish(): a thread of the test's that waits in it
// (a fault: it should not) then goes on, so that the test ends and says so.
class ReleaseAfter {
public:
    ReleaseAfter(SilentFolder& folder, std::chrono::seconds bound)
        : thread_([this, &folder, bound] {
            std::unique_lock<std::mutex> lock(lock_);
            if (done_cv_.wait_for(lock, bound, [this] { return done_; }))
                return;
            fired_ = true;
            lock.unlock();
            folder.release();
        })
    {
    }
    ~ReleaseAfter() { finish(); }
    void finish()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        done_cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};
