#pragma once
// A file system of the test's own (FUSE, spoken on /dev/fuse as a user's fusermount3 would let him) mounted over a
// folder of a user's and passing every request on to a backing folder: a home's folder that works, only slowly
// (each answer after a delay) or held (requests waiting until the test lets them go), as a user may make his own
// to hold up whatever writes there, or as a network disk over a slow link answers (nothing cached, each kind of
// request or each path as slow as the test says). What it creates is the asking user's. It counts the requests
// by kind and path. One request at a time, as over one link. Taken away, the requests still held fail and the
// mount goes. Needs root and /dev/fuse.

#include <linux/fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

class SlowFolder {
public:
    // Mounts over folder, passing requests on to backing (the folder's owner's, as the mount's root is).
    bool mount(const std::string& folder, const std::string& backing, uid_t owner, gid_t group, std::string& error)
    {
        backing_ = backing;
        paths_ = {"", ""}; // node 1 is the root
        device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device_ < 0) {
            error = std::string("/dev/fuse: ") + std::strerror(errno);
            return false;
        }
        const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id="
                                    + std::to_string(owner) + ",group_id=" + std::to_string(group)
                                    + ",allow_other,default_permissions";
        if (::mount("vlslow", folder.c_str(), "fuse.vlslow", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error = std::string("mount: ") + std::strerror(errno);
            return false;
        }
        folder_ = folder;
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            error = "pipe";
            return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~SlowFolder()
    {
        if (thread_.joinable()) {
            stopping_ = true;
            wake();
            thread_.join();
        }
        for (int fd : {wake_[0], wake_[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        for (int fd : open_)
            ::close(fd);
        // The connection ends with its last descriptor: every request still held fails.
        if (device_ >= 0)
            ::close(device_);
        if (!folder_.empty())
            ::umount2(folder_.c_str(), MNT_DETACH);
    }

    // Each answer from now on comes after this delay.
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }
    // And each answer to a request of that kind (a FUSE opcode) on that path (below the backing folder, "a/b";
    // empty for every path; a look-up is on the path it looks up) after this much more.
    void set_delay(uint32_t opcode, std::chrono::milliseconds delay, const std::string& path = std::string())
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delays_[{opcode, path}] = delay;
    }
    void clear_delays()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delays_.clear();
        delay_ms_ = 0;
    }
    // Files opened from now on are read through to the backing folder at every read, not from the page cache.
    void read_directly() { direct_ = true; }
    // Requests of that kind on that path answered so far; of listings (READDIR) and reads only those from the start
    // (the times the folder was listed, or the file read, from its beginning).
    int count(uint32_t opcode, const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = counts_.find({opcode, path});
        return at == counts_.end() ? 0 : at->second;
    }
    // Holds every request from the next one on, until release().
    void hold_all()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_all_ = true;
    }
    // Holds every look-up of this name, until release().
    void hold_lookups_of(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_name_ = name;
    }
    // Holds every request of that kind (a FUSE opcode) on that path (below the backing folder, "a/b"), until
    // release().
    void hold(uint32_t opcode, const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_opcode_ = opcode;
        hold_path_ = "/" + path;
    }
    // Answers the held requests, in order, and holds no more.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_all_ = false;
            hold_name_.clear();
            hold_opcode_ = 0;
        }
        wake();
    }
    // Requests held so far.
    int held() const { return held_; }
    // Pictures (".bmp" files) made and bytes written through the folder so far, as the folder saw them.
    int pictures_made() const { return pictures_made_; }
    uint64_t bytes_written() const { return bytes_written_; }

private:
    void wake()
    {
        const char byte = 0;
        if (::write(wake_[1], &byte, 1) != 1) {
        }
    }

    // On the serving thread, which alone reads paths_.
    bool holds(const fuse_in_header& in, const char* body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return hold_all_ || (in.opcode == FUSE_LOOKUP && !hold_name_.empty() && hold_name_ == body)
               || (hold_opcode_ != 0 && in.opcode == hold_opcode_ && in.nodeid < paths_.size()
                   && paths_[in.nodeid] == hold_path_);
    }

    void serve()
    {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        std::vector<std::vector<char>> waiting;
        for (;;) {
            pollfd events[2] = {{device_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(events, 2, -1) < 0 && errno != EINTR)
                return;
            if (events[1].revents != 0) {
                char drop[64];
                if (::read(wake_[0], drop, sizeof drop) < 0) {
                }
                if (stopping_)
                    return;
                std::vector<std::vector<char>> held;
                held.swap(waiting);
                for (std::vector<char>& request : held) {
                    fuse_in_header in;
                    std::memcpy(&in, request.data(), sizeof in);
                    if (holds(in, request.data() + sizeof in))
                        waiting.push_back(std::move(request));
                    else
                        answer(request.data(), request.size());
                }
            }
            if (events[0].revents == 0)
                continue;
            const ssize_t n = ::read(device_, buffer.data(), buffer.size() - 1);
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                if (n < 0 && errno == ENODEV)
                    return;
                continue;
            }
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            buffer[static_cast<std::size_t>(n)] = '\0'; // names end here at the latest
            if (in.opcode != FUSE_INIT && holds(in, buffer.data() + sizeof in)) {
                waiting.emplace_back(buffer.begin(), buffer.begin() + n);
                waiting.back().push_back('\0');
                ++held_;
                continue;
            }
            answer(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    void reply(const fuse_in_header& in, int error, const void* body = nullptr, std::size_t size = 0)
    {
        if (in.opcode != FUSE_INIT) {
            std::chrono::milliseconds delay(delay_ms_.load());
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& rule : delays_)
                    if (rule.first.first == in.opcode &&
                        (rule.first.second.empty() || rule.first.second == asked_path_))
                        delay += rule.second;
            }
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay);
        }
        std::vector<char> out(sizeof(fuse_out_header) + (error == 0 ? size : 0));
        fuse_out_header header {};
        header.len = static_cast<uint32_t>(out.size());
        header.error = -error;
        header.unique = in.unique;
        std::memcpy(out.data(), &header, sizeof header);
        if (error == 0 && size > 0)
            std::memcpy(out.data() + sizeof header, body, size);
        if (::write(device_, out.data(), out.size()) < 0) {
            // The request was interrupted: nobody waits for the answer.
        }
    }

    std::string path_of(uint64_t node) const
    {
        return backing_ + (node < paths_.size() ? paths_[node] : std::string("/\x01gone"));
    }
    std::string child_path(uint64_t parent, const char* name) const
    {
        return (parent < paths_.size() ? paths_[parent] : std::string("/\x01gone")) + "/" + name;
    }
    uint64_t node_for(const std::string& relative)
    {
        const auto at = std::find(paths_.begin() + 1, paths_.end(), relative);
        if (at != paths_.end())
            return static_cast<uint64_t>(at - paths_.begin());
        paths_.push_back(relative);
        return paths_.size() - 1;
    }
    static void fill_attr(fuse_attr& attr, const struct stat& info, uint64_t node)
    {
        attr = {};
        attr.ino = node;
        attr.size = static_cast<uint64_t>(info.st_size);
        attr.blocks = static_cast<uint64_t>(info.st_blocks);
        attr.atime = static_cast<uint64_t>(info.st_atime);
        attr.mtime = static_cast<uint64_t>(info.st_mtime);
        attr.ctime = static_cast<uint64_t>(info.st_ctime);
        attr.mode = info.st_mode;
        attr.nlink = static_cast<uint32_t>(info.st_nlink);
        attr.uid = info.st_uid;
        attr.gid = info.st_gid;
        attr.blksize = 4096;
    }
    // The entry of a name below parent, as a look-up answers it (nothing cached: every use asks again).
    void reply_entry(const fuse_in_header& in, const std::string& relative, const fuse_open_out* opened = nullptr)
    {
        struct stat info {};
        if (::lstat((backing_ + relative).c_str(), &info) != 0)
            return reply(in, errno);
        struct {
            fuse_entry_out entry;
            fuse_open_out open;
        } out {};
        out.entry.nodeid = node_for(relative);
        fill_attr(out.entry.attr, info, out.entry.nodeid);
        if (opened != nullptr)
            out.open = *opened;
        reply(in, 0, &out, opened != nullptr ? sizeof out : sizeof out.entry);
    }
    // A node's attributes as they are now.
    void reply_attr(const fuse_in_header& in, const std::string& path)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return reply(in, errno);
        fuse_attr_out out {};
        fill_attr(out.attr, info, in.nodeid);
        reply(in, 0, &out, sizeof out);
    }
    void renamed(const std::string& from, const std::string& to)
    {
        for (std::size_t i = 2; i < paths_.size(); ++i) {
            std::string& path = paths_[i];
            if (path == from || path.compare(0, from.size() + 1, from + "/") == 0)
                path = to + path.substr(from.size());
        }
    }

    void answer(const char* request, std::size_t size)
    {
        fuse_in_header in;
        std::memcpy(&in, request, sizeof in);
        const char* body = request + sizeof in;
        const auto body_as = [&](auto& value) {
            std::memset(&value, 0, sizeof value);
            std::memcpy(&value, body, std::min(sizeof value, size - sizeof in));
        };
        // What the request is on, as the test names it ("a/b"): its delay and its count.
        const std::string on = in.opcode == FUSE_LOOKUP ? child_path(in.nodeid, body)
                               : in.nodeid < paths_.size() ? paths_[in.nodeid]
                                                           : std::string();
        asked_path_ = on.empty() ? on : on.substr(1);
        if (in.opcode != FUSE_READ && in.opcode != FUSE_READDIR) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[{in.opcode, asked_path_}];
        } else {
            fuse_read_in asked;
            body_as(asked);
            std::lock_guard<std::mutex> lock(mutex_);
            if (asked.offset == 0)
                ++counts_[{in.opcode, asked_path_}];
        }
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init;
            body_as(init);
            fuse_init_out out {};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = init.max_readahead;
            out.max_write = 65536;
            // Writes of up to max_write in one request, not a page each: a delay is one per write asked.
            out.flags = init.flags & FUSE_BIG_WRITES;
            return reply(in, 0, &out, sizeof out);
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return; // no answer
        case FUSE_LOOKUP:
            return reply_entry(in, child_path(in.nodeid, body));
        case FUSE_GETATTR:
            return reply_attr(in, path_of(in.nodeid));
        case FUSE_SETATTR: {
            fuse_setattr_in set;
            body_as(set);
            const std::string path = path_of(in.nodeid);
            if (((set.valid & FATTR_MODE) && ::chmod(path.c_str(), set.mode & 07777) != 0)
                || ((set.valid & FATTR_SIZE) && ::truncate(path.c_str(), static_cast<off_t>(set.size)) != 0))
                return reply(in, errno);
            return reply_attr(in, path);
        }
        case FUSE_MKDIR: {
            fuse_mkdir_in made;
            body_as(made);
            const std::string relative = child_path(in.nodeid, body + sizeof made);
            const std::string path = backing_ + relative;
            if (::mkdir(path.c_str(), made.mode & ~made.umask & 07777) != 0
                || ::lchown(path.c_str(), in.uid, in.gid) != 0)
                return reply(in, errno);
            return reply_entry(in, relative);
        }
        case FUSE_UNLINK:
        case FUSE_RMDIR: {
            const std::string path = backing_ + child_path(in.nodeid, body);
            const int result = in.opcode == FUSE_UNLINK ? ::unlink(path.c_str()) : ::rmdir(path.c_str());
            return reply(in, result == 0 ? 0 : errno);
        }
        case FUSE_RENAME: {
            fuse_rename_in moved;
            body_as(moved);
            const char* from = body + sizeof moved;
            const std::string old_relative = child_path(in.nodeid, from);
            const std::string new_relative = child_path(moved.newdir, from + std::strlen(from) + 1);
            if (::rename((backing_ + old_relative).c_str(), (backing_ + new_relative).c_str()) != 0)
                return reply(in, errno);
            renamed(old_relative, new_relative);
            return reply(in, 0);
        }
        case FUSE_LINK: {
            fuse_link_in linked;
            body_as(linked);
            const std::string relative = child_path(in.nodeid, body + sizeof linked);
            if (::link(path_of(linked.oldnodeid).c_str(), (backing_ + relative).c_str()) != 0)
                return reply(in, errno);
            return reply_entry(in, relative);
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_in opening;
            body_as(opening);
            fuse_open_out out {};
            if (in.opcode == FUSE_OPEN) {
                const int fd = ::open(path_of(in.nodeid).c_str(),
                                      (static_cast<int>(opening.flags) & ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC))
                                          | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0)
                    return reply(in, errno);
                open_.push_back(fd);
                out.fh = static_cast<uint64_t>(fd);
                if (direct_)
                    out.open_flags = FOPEN_DIRECT_IO;
            }
            return reply(in, 0, &out, sizeof out);
        }
        case FUSE_CREATE: {
            fuse_create_in made;
            body_as(made);
            const std::string relative = child_path(in.nodeid, body + sizeof made);
            const int fd = ::open((backing_ + relative).c_str(),
                                  static_cast<int>(made.flags) | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                                  made.mode & ~made.umask & 07777);
            if (fd < 0)
                return reply(in, errno);
            open_.push_back(fd);
            if (::fchown(fd, in.uid, in.gid) != 0)
                return reply(in, errno);
            if (relative.size() > 4 && relative.compare(relative.size() - 4, 4, ".bmp") == 0)
                ++pictures_made_;
            fuse_open_out opened {};
            opened.fh = static_cast<uint64_t>(fd);
            return reply_entry(in, relative, &opened);
        }
        case FUSE_READ: {
            fuse_read_in asked;
            body_as(asked);
            std::vector<char> data(std::min<uint32_t>(asked.size, 1 << 20));
            const ssize_t n =
                ::pread(static_cast<int>(asked.fh), data.data(), data.size(), static_cast<off_t>(asked.offset));
            if (n < 0)
                return reply(in, errno);
            return reply(in, 0, data.data(), static_cast<std::size_t>(n));
        }
        case FUSE_WRITE: {
            fuse_write_in written;
            body_as(written);
            const std::size_t offered = size - sizeof in - sizeof written;
            const ssize_t n = ::pwrite(static_cast<int>(written.fh), body + sizeof written,
                                       std::min<std::size_t>(written.size, offered), static_cast<off_t>(written.offset));
            if (n < 0)
                return reply(in, errno);
            bytes_written_ += static_cast<uint64_t>(n);
            fuse_write_out out {};
            out.size = static_cast<uint32_t>(n);
            return reply(in, 0, &out, sizeof out);
        }
        case FUSE_STATFS: {
            struct statvfs space {};
            if (::statvfs(backing_.c_str(), &space) != 0)
                return reply(in, errno);
            fuse_statfs_out out {};
            out.st.blocks = space.f_blocks;
            out.st.bfree = space.f_bfree;
            out.st.bavail = space.f_bavail;
            out.st.files = space.f_files;
            out.st.ffree = space.f_ffree;
            out.st.bsize = static_cast<uint32_t>(space.f_bsize);
            out.st.frsize = static_cast<uint32_t>(space.f_frsize);
            out.st.namelen = 255;
            return reply(in, 0, &out, sizeof out);
        }
        case FUSE_RELEASE: {
            fuse_release_in released;
            body_as(released);
            const auto at = std::find(open_.begin(), open_.end(), static_cast<int>(released.fh));
            if (at != open_.end()) {
                ::close(*at);
                open_.erase(at);
            }
            return reply(in, 0);
        }
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH:
        case FUSE_FSYNC:
        case FUSE_FSYNCDIR:
        case FUSE_ACCESS:
            return reply(in, 0);
        case FUSE_READDIR: {
            fuse_read_in asked;
            body_as(asked);
            std::vector<std::pair<std::string, struct stat>> entries;
            if (DIR* folder = ::opendir(path_of(in.nodeid).c_str())) {
                while (const dirent* entry = ::readdir(folder)) {
                    struct stat info {};
                    ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
                    entries.emplace_back(entry->d_name, info);
                }
                ::closedir(folder);
            }
            std::vector<char> out;
            for (std::size_t i = asked.offset; i < entries.size(); ++i) {
                const std::string& name = entries[i].first;
                const std::size_t length = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
                if (out.size() + length > asked.size)
                    break;
                std::vector<char> record(length, 0);
                fuse_dirent entry {};
                entry.ino = entries[i].second.st_ino != 0 ? entries[i].second.st_ino : 1;
                entry.off = i + 1;
                entry.namelen = static_cast<uint32_t>(name.size());
                entry.type = (entries[i].second.st_mode & S_IFMT) >> 12;
                std::memcpy(record.data(), &entry, FUSE_NAME_OFFSET);
                std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
                out.insert(out.end(), record.begin(), record.end());
            }
            return reply(in, 0, out.data(), out.size());
        }
        default:
            return reply(in, ENOSYS);
        }
    }

    std::string backing_;
    std::vector<std::string> paths_; // each node's path below the backing folder
    std::vector<int> open_;
    int device_ = -1;
    int wake_[2] = {-1, -1};
    std::string folder_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> delay_ms_{0};
    std::atomic<bool> direct_{false};
    std::string asked_path_; // the serving thread's: what the request being answered is on
    std::atomic<int> held_{0};
    std::atomic<int> pictures_made_{0};
    std::atomic<uint64_t> bytes_written_{0};
    mutable std::mutex mutex_;
    bool hold_all_ = false;
    std::string hold_name_;
    uint32_t hold_opcode_ = 0; // 0: none
    std::string hold_path_;
    std::map<std::pair<uint32_t, std::string>, std::chrono::milliseconds> delays_;
    std::map<std::pair<uint32_t, std::string>, int> counts_;
};
