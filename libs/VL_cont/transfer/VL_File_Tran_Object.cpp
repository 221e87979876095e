#include "VL_File_Tran_Object.h"

#include "TransferBlocks.h"
#include "TransferPaths.h"
#include "Tran_Record.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <new>
#include <utility>

using namespace transfer;

namespace {

void trace(const std::string& line)
{
    std::cout << line << std::endl;
}

constexpr std::size_t kOutBlocks = 64; // blocks gathered into one send
constexpr std::size_t kInBlocks = 64;  // bytes asked of one receive, in blocks

// Reads up to slots pieces into the payloads of consecutive blocks starting at first. got is the byte count;
// at_end is set when the file ended before every payload was full. False on a read error.
bool read_payloads(int fd, char* first, std::size_t slots, std::size_t& got, bool& at_end)
{
    const std::size_t want = slots * kPayloadSize;
    got = 0;
    at_end = false;
    iovec parts[kOutBlocks];
    while (got < want) {
        int count = 0;
        for (std::size_t j = got / kPayloadSize; j < slots; ++j, ++count) {
            const std::size_t skip = j == got / kPayloadSize ? got % kPayloadSize : 0;
            parts[count].iov_base = first + j * kBlockSize + kPayloadOffset + skip;
            parts[count].iov_len = kPayloadSize - skip;
        }
        const ssize_t n = ::readv(fd, parts, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            at_end = true;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

struct ListedEntry {
    std::string parent;
    std::string name;
    bool folder = false;
};

// The entries of a folder in name order, so that a resumed walk numbers items as the first one did.
// Symbolic links to folders are left out (they may loop); links to files count as files; other kinds
// (devices, pipes) are left out. Names are in the program code page.
// Whether path (canonical) is root or lies below it (canonical).
bool within(const std::string& path, const std::string& root)
{
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0
                            && path[root.size()] == '/');
}

std::string real_path(const std::string& fs_path)
{
    char* resolved = ::realpath(fs_path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Links are left out of a confined listing (confined_root not empty) unless they lead to a file inside it.
std::vector<ListedEntry> list_folder(const std::string& path, bool& ok, const std::string& confined_root)
{
    std::vector<ListedEntry> entries;
    ok = false;
    std::string fs_path;
    if (!to_fs_text(path, fs_path))
        return entries;
    DIR* dir = ::opendir(fs_path.c_str());
    if (!dir)
        return entries;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        bool folder = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (!confined_root.empty() && !within(real_path(fs_path + "/" + name), confined_root))
                continue;
            folder = false;
        } else if (!folder && !S_ISREG(st.st_mode)) {
            continue;
        }
        std::string wire_name;
        if (!from_fs_text(name, wire_name)) {
            ::closedir(dir);
            return {};
        }
        entries.push_back({path, wire_name, folder});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    ok = true;
    return entries;
}

std::string strip_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string display_name_for(const VL_File_Transfer_Data& job)
{
    switch (job.type()) {
    case 100: case 101: case 1200: case 1201: case 1202:
        return last_component(job.text3());
    case 200: case 201: case 202: case 1100: case 1101:
        return last_component(job.text4());
    default:
        return std::string();
    }
}

namespace transfer {

SourceIdentity identity_of(int fd, std::int32_t file_no, bool& ok)
{
    SourceIdentity id;
    struct stat st {};
    ok = ::fstat(fd, &st) == 0;
    if (!ok)
        return id;
    id.fileNo = file_no;
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    return id;
}

std::string identity_file_path(const std::string& app_path, const std::string& key)
{
    const std::string record = record_file_path(app_path, key);
    return record.empty() ? record : record + ".src";
}

namespace {
constexpr std::size_t kKeptIdentityFiles = 64;

// Keeps the newest keep identity files of folder.
void prune_identity_files(const std::string& folder, std::size_t keep)
{
    std::vector<std::pair<std::int64_t, std::string>> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".src") == 0
                && ::stat((folder + "/" + name).c_str(), &st) == 0)
                found.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                                   name);
        }
        ::closedir(dir);
    }
    if (found.size() <= keep)
        return;
    std::sort(found.begin(), found.end());
    for (std::size_t i = 0; i + keep < found.size(); ++i)
        ::unlink((folder + "/" + found[i].second).c_str());
}
} // namespace

bool save_identities(const std::string& app_path, const std::string& key, const std::vector<SourceIdentity>& ids)
{
    std::string fs_path;
    if (!valid_job_key(key) || !to_fs_text(identity_file_path(app_path, key), fs_path) || fs_path.empty())
        return false;
    std::ostringstream text;
    for (const SourceIdentity& id : ids)
        text << id.fileNo << ' ' << id.size << ' ' << id.mtimeNs << ' ' << id.inode << ' ' << id.device << '\n';
    const std::size_t slash = fs_path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string folder = fs_path.substr(0, slash);
    struct stat own {};
    if (::stat(fs_path.c_str(), &own) != 0) {
        ::mkdir(folder.c_str(), 0700);
        prune_identity_files(folder, kKeptIdentityFiles - 1);
    }
    return replace_private_file(fs_path, text.str());
}

std::vector<SourceIdentity> load_identities(const std::string& app_path, const std::string& key)
{
    std::vector<SourceIdentity> ids;
    std::string fs_path;
    if (!valid_job_key(key) || !to_fs_text(identity_file_path(app_path, key), fs_path) || fs_path.empty())
        return ids;
    std::ifstream in(fs_path, std::ios::binary);
    SourceIdentity id;
    while (ids.size() < 64 && in >> id.fileNo >> id.size >> id.mtimeNs >> id.inode >> id.device)
        ids.push_back(id);
    return ids;
}

void delete_identities(const std::string& app_path, const std::string& key)
{
    std::string fs_path;
    if (valid_job_key(key) && to_fs_text(identity_file_path(app_path, key), fs_path) && !fs_path.empty())
        ::unlink(fs_path.c_str());
}

std::string partial_file_name(const std::string& key)
{
    return ".vlpart-" + key;
}

} // namespace transfer

MappedBuffer::MappedBuffer(std::size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    size_ = size;
}

MappedBuffer::~MappedBuffer()
{
    if (data_)
        ::munmap(data_, size_);
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
{
}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept
{
    if (this != &other) {
        if (data_)
            ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------------------

VL_File_Tran_Object::VL_File_Tran_Object(const std::string& key, const VL_File_Transfer_Data& job,
                                         std::shared_ptr<BlockChannel> connection, TransferContext context)
    : key_(key)
    , displayName_(display_name_for(job))
    , folderJob_(job.flag1())
    , job_(job)
    , connection_(std::move(connection))
    , context_(std::move(context))
{
    record.key = key;
    if (connection_)
        extraConnections_.push_back(connection_);
}

void VL_File_Tran_Object::start_progress_thread(const std::shared_ptr<VL_File_Tran_Object>& worker)
{
    {
        std::lock_guard<std::mutex> hold(worker->reportLock_);
        worker->samples_.reset();
    }
    worker->total_ = 0;
    worker->bytesSinceSample_ = 0;
    worker->running_ = 1;
    std::weak_ptr<VL_File_Tran_Object> weak = worker;
    const int interval = worker->settings().progressIntervalMs;
    start_counted_thread(worker->context_.threads, [weak, interval] {
        for (;;) {
            auto self = weak.lock();
            if (!self)
                return;
            {
                std::unique_lock<std::mutex> hold(self->reportLock_);
                self->reportWake_.wait_for(hold, std::chrono::milliseconds(interval),
                                           [&] { return self->running_ == 0; });
            }
            if (self->running_ == 0)
                return;
            self->report_speed();
        }
    });
}

void VL_File_Tran_Object::stop_reports()
{
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        running_ = 0;
    }
    reportWake_.notify_all();
}

void VL_File_Tran_Object::report_speed()
{
    std::int64_t speed;
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        speed = samples_.add(bytesSinceSample_.exchange(0));
    }
    if (settings().reports.progress)
        settings().reports.progress(key_, total_, speed_text(speed), percent_);
}

void VL_File_Tran_Object::count_piece(std::int64_t pieces_before, std::int64_t length, std::int64_t size)
{
    if (folderJob_)
        total_ += length;
    bytesSinceSample_ += length;
    if (size <= 0) {
        percent_ = 100;
        return;
    }
    const std::int64_t done = pieces_before * static_cast<std::int64_t>(kPayloadSize) + length;
    percent_ = static_cast<int>(std::clamp<std::int64_t>(done * 100 / size, 0, 100));
}

void VL_File_Tran_Object::finish_transfer(int status)
{
    stop_reports();
    // A job that may be resumed keeps its records; a finished or unresumable one drops them.
    if (status != kJobFailed && status != kJobDiskFull) {
        std::string error;
        bool deleted;
        {
            PathFileLock hold(*context_.fileLock);
            deleted = delete_record_file(settings().appPath, key_, error);
            // A sender whose every byte was acknowledged still cannot tell that the receiver wrote them: its
            // identities stay for a resume (a few, pruned oldest first) unless the job cannot be resumed.
            if (status != kJobDone)
                delete_identities(settings().appPath, key_);
        }
        if (deleted)
            std::cout << "File successfully deleted" << std::endl;
        else
            std::cerr << "Error deleting file " << error << std::endl;
    }
    // The job is over: its key is free again by the time its owner hears of the end.
    if (context_.ended)
        context_.ended();
    if (settings().reports.finished)
        settings().reports.finished(status, job_.type(), job_.text5(), job_.text6(), displayName_, key_,
                                    job_.option());
}

bool VL_File_Tran_Object::save_transfer_record()
{
    PathFileLock hold(*context_.fileLock);
    return save_record_file(settings().appPath, record);
}

bool VL_File_Tran_Object::load_transfer_record()
{
    Tran_Record loaded;
    bool ok;
    bool present = false;
    {
        PathFileLock hold(*context_.fileLock);
        ok = load_record_file(settings().appPath, key_, loaded);
        std::string fs_path;
        struct stat st {};
        present = ok
            || (to_fs_text(record_file_path(settings().appPath, key_), fs_path) && !fs_path.empty()
                && ::stat(fs_path.c_str(), &st) == 0);
    }
    if (!ok) {
        // A missing record is written out, so that the next resume starts from the first item.
        if (!present)
            save_transfer_record();
        return false;
    }
    record = loaded;
    record.key = key_;
    resumePoint.fileNo = loaded.fileNo;
    resumePoint.pieceCount = loaded.pieceCount;
    resumePoint.total = loaded.total;
    trace("读取断点续传文件——读取文件编号" + std::to_string(loaded.fileNo) + "文件片编号"
          + std::to_string(loaded.pieceCount) + "文件大小" + std::to_string(loaded.total));
    return true;
}

void VL_File_Tran_Object::add_extra_connection(std::shared_ptr<BlockChannel> connection)
{
    bool late = false;
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        late = connectionsClosed_;
        if (!late)
            extraConnections_.push_back(connection);
    }
    if (late && connection)
        connection->close();
    stop_reports();
}

void VL_File_Tran_Object::close_connections()
{
    std::vector<std::shared_ptr<BlockChannel>> all;
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        connectionsClosed_ = true;
        all = extraConnections_;
    }
    if (connection_)
        connection_->close();
    for (const auto& c : all)
        if (c)
            c->close();
}

// --- sending ---------------------------------------------------------------------------------------------

char* VL_File_Send::next_out_block()
{
    if (out_.empty())
        out_ = MappedBuffer(kOutBlocks * kBlockSize);
    return out_.data() + outBlocks_ * kBlockSize;
}

bool VL_File_Send::flush()
{
    if (outBlocks_ == 0)
        return true;
    const std::size_t length = outBlocks_ * kBlockSize;
    outBlocks_ = 0;
    if (!connection_ || connection_->is_closed())
        return false;
    if (!connection_->send(out_.data(), length, settings().ioTimeoutMs)) {
        connection_->close();
        return false;
    }
    return true;
}

bool VL_File_Send::queue_header(const HeaderBlock& header)
{
    if (!encode_header(header, next_out_block()))
        return false;
    ++outBlocks_;
    return outBlocks_ < kOutBlocks || flush();
}

bool VL_File_Send::inside_root(int fd) const
{
    if (!confined_)
        return true;
    return within(real_path("/proc/self/fd/" + std::to_string(fd)), rootReal_);
}

bool VL_File_Send::inside_root(const std::string& fs_path) const
{
    return !confined_ || within(real_path(fs_path), rootReal_);
}

bool VL_File_Send::end_for_changed_source(const std::string& path)
{
    trace("源文件已改变" + path);
    failStatus_ = kJobSourceChanged;
    // The end block comes before the file's last data block: the receiver keeps none of the file.
    const bool told = queue_header(end_block(++fileCounter_)) && flush() && connection_
        && connection_->drain(settings().ioTimeoutMs);
    (void)told;
    return false;
}

bool VL_File_Send::send_top(bool resume)
{
    if (confined_) {
        // The root was approved canonical; what it resolves to now is the bound of everything sent.
        std::string fs_root;
        rootReal_ = to_fs_text(strip_trailing_slashes(job_.text3()), fs_root) ? real_path(fs_root) : std::string();
        if (rootReal_.empty())
            return false;
    }
    const bool ok = send_item(strip_trailing_slashes(job_.text3()), job_.text4(), job_.flag1(), resume) && flush();
    // The gathering buffer is not kept after the pass; the end block needs one block only.
    if (!ok)
        outBlocks_ = 0;
    return ok;
}

bool VL_File_Send::send_item(const std::string& source, const std::string& destination, bool folder, bool resume)
{
    const std::int32_t file_no = ++fileCounter_;
    const std::string name = last_component(source);
    HeaderBlock header;
    header.folder = folder;
    header.file_no = file_no;
    header.name = name;
    header.folder_path = destination;
    std::string fs_source;
    if (!to_fs_text(source, fs_source))
        return false;
    struct stat st {};
    bool present;
    {
        PathFileLock hold(*context_.fileLock);
        present = ::stat(fs_source.c_str(), &st) == 0;
    }
    if (!folder)
        header.size = present ? static_cast<std::int64_t>(st.st_size) : 0;
    const bool skipped = resume && resumePoint.fileNo > file_no;
    if (!skipped && present && S_ISDIR(st.st_mode) != folder) {
        // A folder asked for as a file or the reverse: read as the other kind it would fail at every resume.
        // An empty file's header ended at once tells the receiver the source changed; it keeps nothing.
        HeaderBlock changed = header;
        changed.folder = false;
        changed.size = 0;
        trace("类型已改变" + source);
        return queue_header(changed) && end_for_changed_source(source);
    }
    if (!skipped && !queue_header(header)) {
        trace("文件头发送失败" + source);
        return false;
    }
    if (!folder) {
        if (skipped)
            return true;
        return send_file(source, header.size, file_no, resume);
    }
    if (!inside_root(fs_source)) {
        trace("拒绝的目录" + source);
        return false;
    }
    bool listed = false;
    const auto entries = list_folder(source, listed, confined_ ? rootReal_ : std::string());
    if (!listed)
        return false;
    if (entries.empty()) {
        trace("文件目录为空");
        return true;
    }
    const std::string base = destination + "/" + name;
    for (const auto& entry : entries)
        if (!send_item(entry.parent + "/" + entry.name, base, entry.folder, resume))
            return false;
    return true;
}

bool VL_File_Send::send_file(const std::string& path, std::int64_t size, std::int32_t file_no, bool resume)
{
    percent_ = 0;
    if (!folderJob_)
        total_ = size;
    std::int64_t m = 0;
    std::int32_t piece_no = 0;
    if (resume && resumePoint.fileNo == file_no) {
        trace("断线重连文件发送：文件编号" + std::to_string(file_no) + "文件片编号"
              + std::to_string(resumePoint.pieceCount) + "文件大小" + std::to_string(resumePoint.total));
        total_ = resumePoint.total;
        m = std::max<std::int32_t>(resumePoint.pieceCount, 0);
        piece_no = static_cast<std::int32_t>(m) - 1;
    }
    std::string fs_path;
    int fd = -1;
    {
        PathFileLock hold(*context_.fileLock);
        if (to_fs_text(path, fs_path))
            fd = ::open(fs_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        trace("文件打开失败" + path);
        return false;
    }
    if (!inside_root(fd)) {
        trace("拒绝的文件" + path);
        ::close(fd);
        return false;
    }
    bool known = false;
    const SourceIdentity started = identity_of(fd, file_no, known);
    if (!known) {
        ::close(fd);
        return false;
    }
    if (started.size != size) {
        // Changed between its header and its opening.
        ::close(fd);
        return end_for_changed_source(path);
    }
    if (m > 0) {
        // A resume continues the very file the receiver holds the first part of, or sends none of it.
        const bool whole_before = m == started.size / static_cast<std::int64_t>(kPayloadSize) + 1;
        bool changed = (started.size < m * static_cast<std::int64_t>(kPayloadSize) && !whole_before)
            || (!folderJob_ && resumePoint.total != started.size);
        {
            PathFileLock hold(*context_.fileLock);
            identities_ = load_identities(settings().appPath, key_);
        }
        for (const SourceIdentity& kept : identities_)
            if (kept.fileNo == file_no)
                changed = changed || !kept.same_file(started);
        if (changed) {
            ::close(fd);
            return end_for_changed_source(path);
        }
    }
    // Only a file of more pieces than a receiver writes between two saves can be resumed inside it.
    if (started.size > static_cast<std::int64_t>(VL_File_Recv::kPiecesPerSave * kPayloadSize)) {
        identities_.erase(std::remove_if(identities_.begin(), identities_.end(),
                                         [&](const SourceIdentity& id) { return id.fileNo >= file_no; }),
                          identities_.end());
        identities_.push_back(started);
        if (identities_.size() > 4)
            identities_.erase(identities_.begin());
        PathFileLock hold(*context_.fileLock);
        save_identities(settings().appPath, key_, identities_);
    }
    if (m > 0 && ::lseek(fd, m * static_cast<std::int64_t>(kPayloadSize), SEEK_SET) < 0) {
        ::close(fd);
        return false;
    }
    std::int64_t offset = 0;
    std::int64_t position = std::min<std::int64_t>(m * static_cast<std::int64_t>(kPayloadSize), started.size);
    for (bool at_end = false; !at_end;) {
        // The free blocks of the gathering buffer get their payloads in one read.
        char* first = next_out_block();
        const std::size_t slots = kOutBlocks - outBlocks_;
        std::size_t got = 0;
        if (!read_payloads(fd, first, slots, got, at_end)) {
            // A read error must not pass for the end of the file.
            trace("文件读取失败" + path + " " + std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (at_end) {
            // The file must still be the one started, and whole: a file rewritten while it was read would
            // arrive as a mix of both versions.
            bool ok = false;
            const SourceIdentity now = identity_of(fd, file_no, ok);
            if (!ok || !now.same_file(started) || position + static_cast<std::int64_t>(got) != started.size) {
                ::close(fd);
                return end_for_changed_source(path);
            }
        }
        position += static_cast<std::int64_t>(got);
        const std::size_t pieces = at_end ? got / kPayloadSize + 1 : slots;
        for (std::size_t i = 0; i < pieces; ++i) {
            char* block = first + i * kBlockSize;
            const std::size_t n = std::min(kPayloadSize, got - i * kPayloadSize);
            DataBlock data;
            data.last = n < kPayloadSize;
            data.file_no = file_no;
            data.piece_no = ++piece_no;
            data.length = static_cast<std::int32_t>(n);
            data.offset = offset;
            data.payload = block + kPayloadOffset;
            encode_data(data, block);
            offset += static_cast<std::int64_t>(n);
            count_piece(m, static_cast<std::int64_t>(n), size);
            ++m;
        }
        outBlocks_ += pieces;
        if (outBlocks_ == kOutBlocks && !flush()) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool VL_File_Send::finish()
{
    // Success only when the end block went out and the peer took every byte: bytes still in the send buffer
    // of a connection that then breaks were never received.
    const bool sent = queue_header(end_block(++fileCounter_)) && flush()
        && connection_ && connection_->drain(settings().ioTimeoutMs);
    out_ = MappedBuffer();
    // Nothing of ours is left in flight: closing now ends the receiver's wait for our close at once.
    close_connections();
    finish_transfer(sent ? 1 : 0);
    return sent;
}

// --- receiving -------------------------------------------------------------------------------------------

// Whole blocks out of a stream read in larger pieces.
class VL_File_Recv::Reader {
public:
    Reader(BlockChannel& channel, int timeout_ms)
        : channel_(channel)
        , timeout_ms_(timeout_ms)
        , buffer_(kInBlocks * kBlockSize)
    {
    }

    // True when the next call returns a block without receiving, so earlier blocks stay where they are.
    bool has_block() const { return end_ - begin_ >= kBlockSize; }

    // The next block, valid until a call that has to receive; null when the connection fails first.
    const char* next()
    {
        if (end_ - begin_ < kBlockSize) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            while (end_ < kBlockSize) {
                if (channel_.is_closed())
                    return nullptr;
                const long n = channel_.recv(buffer_.data() + end_, kInBlocks * kBlockSize - end_, timeout_ms_);
                if (n <= 0)
                    return nullptr;
                end_ += static_cast<std::size_t>(n);
            }
        }
        const char* block = buffer_.data() + begin_;
        begin_ += kBlockSize;
        return block;
    }

private:
    BlockChannel& channel_;
    int timeout_ms_;
    MappedBuffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

bool VL_File_Recv::receive(bool resume)
{
    if (!connection_)
        return false;
    pending_.reserve(kInBlocks);
    bool ok;
    {
        Reader reader(*connection_, settings().ioTimeoutMs);
        ok = receive_items(reader, resume);
    }
    pending_.clear();
    pending_.shrink_to_fit();
    return ok;
}

bool VL_File_Recv::receive_items(Reader& reader, bool resume)
{
    // An open asks for one file, received under the job's key into the program's temporary folder: a folder, or
    // a second item, would stay there under a name of its own that no clean-up takes.
    const bool one_file = job_.type() == 201 || job_.type() == 202;
    int items = 0;
    while (connection_ && !connection_->is_closed()) {
        const char* block = reader.next();
        if (!block) {
            // The owner refuses a job by closing before anything is sent.
            if (opening_ && !receivedHeader_ && connection_ && connection_->peer_closed()) {
                trace("对方拒绝了传输");
                failStatus_ = kJobRefused;
            }
            return false;
        }
        const BlockKind kind = classify(block);
        trace("进入接收" + std::to_string(block_type(block)));
        if (kind == BlockKind::Invalid) {
            trace("非法的数据块");
            return false;
        }
        record.fileNo = get_le32(block + 12);
        if (!resume && resumePoint.fileNo >= 0)
            resumePoint = ResumePoint();
        if (kind != BlockKind::Header)
            continue;
        const HeaderBlock header = decode_header(block);
        receivedHeader_ = true;
        if (header.end) {
            settings().pause(700);
            return true;
        }
        if (one_file && (header.folder || items > 0)) {
            trace("打开文件只接收一个文件，拒绝" + header.folder_path + "/" + header.name);
            return false;
        }
        ++items;
        if (header.folder ? !make_folder(header) : !open_target(reader, header))
            return false;
    }
    return false;
}

std::string VL_File_Recv::partial_name() const
{
    return partial_file_name(key_);
}

std::string VL_File_Recv::target_name(const std::string& name) const
{
    const int type = job_.type();
    if (type == 201 || type == 202)
        return key_ + "-_-" + name;
    if (type == 1101) {
        const std::size_t cut = name.rfind("-_-");
        return cut == std::string::npos ? name : name.substr(cut + 3);
    }
    return name;
}

namespace {
// The folder below the job's root where a header's item goes; false when the header leaves the root.
bool confined_parent(const std::string& root, const HeaderBlock& header, ConfinedDir& parent)
{
    std::vector<std::string> below;
    if (!valid_item_name(header.name) || !components_below_root(root, header.folder_path, below))
        return false;
    return parent.open(root, below);
}
} // namespace

bool VL_File_Recv::make_folder(const HeaderBlock& header)
{
    ConfinedDir parent;
    const std::string path = header.folder_path + "/" + header.name;
    if (!confined_parent(job_.text3(), header, parent)) {
        trace("拒绝的目录" + path);
        return false;
    }
    std::string fs_name;
    bool made;
    {
        PathFileLock hold(*context_.fileLock);
        made = to_fs_text(header.name, fs_name)
            && (::mkdirat(parent.fd(), fs_name.c_str(), 0755) == 0 || errno == EEXIST);
    }
    trace((made ? "_mkdir_OK" : "_mkdir_error") + path);
    return true;
}

bool VL_File_Recv::open_target(Reader& reader, const HeaderBlock& header)
{
    const std::string name = target_name(header.name);
    HeaderBlock target = header;
    target.name = name;
    ConfinedDir parent;
    if (!confined_parent(job_.text3(), target, parent)) {
        trace("拒绝的文件" + header.folder_path + "/" + header.name);
        return false;
    }
    const std::int64_t size = header.size;
    if (size < 0) {
        trace("非法的文件大小" + header.folder_path + "/" + header.name);
        return false;
    }
    percent_ = 0;
    if (!folderJob_)
        total_ = size;
    std::int32_t k = 0;
    const bool resumed = resumePoint.fileNo == record.fileNo;
    if (resumed) {
        trace("重连文件编号yyy" + std::to_string(resumePoint.fileNo) + " " + std::to_string(record.fileNo)
              + "文件大小：" + std::to_string(resumePoint.total));
        total_ = resumePoint.total;
        k = std::max<std::int32_t>(resumePoint.pieceCount, 0);
        trace("初始化文件记录位置" + std::to_string(k));
    }
    pending_.clear();
    pendingPieces_ = 0;
    piecesWritten_ = k;
    writeOffset_ = static_cast<std::int64_t>(k) * static_cast<std::int64_t>(kPayloadSize);
    // The file is received under a name of its own and takes the target's name only when whole: a job that
    // fails leaves an existing file of that name as it was. A resume continues the same partial file.
    const std::string partial = partial_name();
    std::string fs_name;
    std::string fs_partial;
    int fd = -1;
    // A resume at the end of a file that was already whole and placed under its name: nothing is left to write.
    bool placed_before = false;
    {
        PathFileLock hold(*context_.fileLock);
        if (to_fs_text(name, fs_name) && to_fs_text(partial, fs_partial)) {
            struct stat st {};
            if (!resumed || k == 0)
                ::unlinkat(parent.fd(), fs_partial.c_str(), 0);
            else if (k == size / static_cast<std::int64_t>(kPayloadSize) + 1
                     && ::fstatat(parent.fd(), fs_partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                     && ::fstatat(parent.fd(), fs_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                     && S_ISREG(st.st_mode) && st.st_size == size)
                placed_before = true;
            // No link is followed: a link planted in the root cannot lead the write out of it.
            fd = placed_before ? ::openat(parent.fd(), fs_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                               : ::openat(parent.fd(), fs_partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                          0644);
        }
    }
    if (fd < 0) {
        trace("文件打开失败" + header.folder_path + "/" + name);
        return false;
    }
    const auto discard_partial = [&] {
        PathFileLock hold(*context_.fileLock);
        ::unlinkat(parent.fd(), fs_partial.c_str(), 0);
    };
    if (resumed && !folderJob_ && size != resumePoint.total) {
        // The sender's file is not the one whose first part is here: never splice two versions.
        trace("源文件已改变" + header.folder_path + "/" + name);
        ::close(fd);
        discard_partial();
        failStatus_ = kJobSourceChanged;
        return false;
    }
    // Only a kept file longer than its record is cut: cutting a file just made (to zero) would have ext4 write
    // all of it out at its close, as it does for a file replaced by truncation.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (resumed && st.st_size < writeOffset_)
        || (!placed_before && st.st_size != writeOffset_ && ::ftruncate(fd, writeOffset_) != 0)) {
        // A kept file shorter than its record cannot be continued without a hole.
        trace("文件打开失败" + header.folder_path + "/" + name);
        ::close(fd);
        return false;
    }
    if (placed_before)
        writeOffset_ = size;
    if (resumed)
        trace("重连文件编号" + std::to_string(record.fileNo) + " " + std::to_string(k));
    // Payloads are written straight from the reader's buffer, before it is refilled; the record is saved
    // every 1024 pieces and at the end of the file, always after the pieces it counts are written.
    std::size_t since_save = 0;
    std::int64_t announced_left = size - writeOffset_;
    for (;;) {
        if (!reader.has_block() && !write_pending(fd)) {
            save_progress();
            ::close(fd);
            return false;
        }
        const char* block = connection_ && !connection_->is_closed() ? reader.next() : nullptr;
        DataBlock data;
        if (!block || classify(block) != BlockKind::Data || !decode_data(block, data)) {
            if (block && classify(block) == BlockKind::Header && decode_header(block).end) {
                // The sender ended before the file's last piece: its file changed under it.
                trace("源文件已改变" + header.folder_path + "/" + name);
                pending_.clear();
                pendingPieces_ = 0;
                ::close(fd);
                discard_partial();
                failStatus_ = kJobSourceChanged;
                return false;
            }
            if (block)
                trace("非法的数据块");
            write_pending(fd);
            save_progress();
            ::close(fd);
            return false;
        }
        announced_left -= data.length;
        if (announced_left < 0) {
            // More bytes than the header announced: the item fails, with nothing past its size kept.
            trace("超出文件大小" + header.folder_path + "/" + name);
            write_pending(fd);
            save_progress();
            ::close(fd);
            return false;
        }
        count_piece(k, data.length, size);
        if (data.length > 0)
            pending_.push_back({const_cast<char*>(data.payload), static_cast<std::size_t>(data.length)});
        ++pendingPieces_;
        ++k;
        if (++since_save == kPiecesPerSave || data.last) {
            const bool written = write_pending(fd);
            if (!written || !data.last)
                save_progress();
            if (!written) {
                ::close(fd);
                return false;
            }
            since_save = 0;
        }
        if (data.last)
            break;
    }
    if (announced_left != 0) {
        // Fewer bytes than announced: not the file the header named.
        trace("文件不完整" + header.folder_path + "/" + name);
        save_progress();
        ::close(fd);
        return false;
    }
    ::close(fd);
    bool placed = placed_before;
    if (!placed) {
        PathFileLock hold(*context_.fileLock);
        placed = ::renameat(parent.fd(), fs_partial.c_str(), parent.fd(), fs_name.c_str()) == 0;
    }
    if (!placed) {
        trace("文件改名失败" + header.folder_path + "/" + name + " " + std::strerror(errno));
        save_progress();
        return false;
    }
    save_progress();
    const int type = job_.type();
    if ((type == 201 || type == 202) && settings().reports.fileReceived)
        settings().reports.fileReceived(key_);
    return true;
}

bool VL_File_Recv::write_pending(int fd)
{
    std::size_t first = 0;
    while (first < pending_.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pending_.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(fd, pending_.data() + first, count, writeOffset_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Disk full or another write error: the record counts only the pieces written before these.
            const int error = n < 0 ? errno : ENOSPC;
            trace(std::string("文件写入失败 ") + std::strerror(error));
            if (error == ENOSPC || error == EDQUOT)
                failStatus_ = kJobDiskFull;
            pending_.clear();
            pendingPieces_ = 0;
            return false;
        }
        writeOffset_ += n;
        auto left = static_cast<std::size_t>(n);
        while (left > 0 && left >= pending_[first].iov_len)
            left -= pending_[first++].iov_len;
        if (left > 0) {
            pending_[first].iov_base = static_cast<char*>(pending_[first].iov_base) + left;
            pending_[first].iov_len -= left;
        }
    }
    piecesWritten_ += static_cast<std::int32_t>(pendingPieces_);
    pending_.clear();
    pendingPieces_ = 0;
    return true;
}

void VL_File_Recv::save_progress()
{
    record.pieceCount = piecesWritten_;
    record.total = total_;
    trace("写入文件编号:" + std::to_string(record.fileNo) + "   文件片编号:" + std::to_string(record.pieceCount)
          + "文件大小" + std::to_string(record.total));
    save_transfer_record();
}

bool VL_File_Recv::finish()
{
    for (int i = 0; i < 8; ++i)
        trace("结束接收");
    // The sender counts the job done once its last bytes are acknowledged, then closes: wait (bounded) for that
    // close, or a close of ours racing the final acknowledgement would fail a job that arrived whole.
    if (connection_ && !connection_->is_closed()) {
        char byte;
        connection_->recv(&byte, 1, settings().peerCloseWaitMs);
    }
    close_connections();
    finish_transfer(1);
    return true;
}
