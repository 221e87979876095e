#pragma once
// The workers of a transfer job: VL_File_Send turns a file or a folder tree into header, data and end
// blocks; VL_File_Recv writes them below its own root straight from its read buffer and saves a resume
// record every 1024 pieces and at the end of each file.

#include "BlockChannel.h"
#include "TransferBlocks.h"
#include "TransferContext.h"
#include "TransferMessages.h"
#include "TransferProgress.h"
#include "Tran_Record.h"
#include "VL_File_Transfer_Data.h"

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A large buffer mapped for one job and unmapped when it ends, so that it goes back to the system at once
// instead of staying in an allocator arena of the job's thread.
class MappedBuffer {
public:
    MappedBuffer() = default;
    explicit MappedBuffer(std::size_t size);
    ~MappedBuffer();
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    MappedBuffer(MappedBuffer&& other) noexcept;
    MappedBuffer& operator=(MappedBuffer&& other) noexcept;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

namespace transfer {
// Which file a sender started: kept beside the resume records, so that a resume can tell a changed source.
struct SourceIdentity {
    std::int32_t fileNo = -1;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool same_file(const SourceIdentity& o) const
    {
        return size == o.size && mtimeNs == o.mtimeNs && inode == o.inode && device == o.device;
    }
};
SourceIdentity identity_of(int fd, std::int32_t file_no, bool& ok);
// app_path + "LOG_TEXT/" + key + ".src": the identities of the job's files that a resume may continue.
std::string identity_file_path(const std::string& app_path, const std::string& key);
bool save_identities(const std::string& app_path, const std::string& key, const std::vector<SourceIdentity>& ids);
std::vector<SourceIdentity> load_identities(const std::string& app_path, const std::string& key);
void delete_identities(const std::string& app_path, const std::string& key);
// The partial file of a receiving job in its folder, until the file is whole.
std::string partial_file_name(const std::string& key);
} // namespace transfer

class VL_File_Tran_Object {
public:
    VL_File_Tran_Object(const std::string& key, const VL_File_Transfer_Data& job,
                        std::shared_ptr<BlockChannel> connection, TransferContext context);
    virtual ~VL_File_Tran_Object() = default;
    VL_File_Tran_Object(const VL_File_Tran_Object&) = delete;
    VL_File_Tran_Object& operator=(const VL_File_Tran_Object&) = delete;

    virtual bool start() { return false; }
    virtual bool run() { return false; }
    virtual bool finish() { return false; }

    const std::string& key() const { return key_; }
    const std::string& displayName() const { return displayName_; }
    const VL_File_Transfer_Data& job() const { return job_; }
    const std::shared_ptr<BlockChannel>& connection() const { return connection_; }

    transfer::ResumePoint resumePoint;
    Tran_Record record;

    std::int64_t total() const { return total_; }
    int percent() const { return percent_; }
    bool running() const { return running_ != 0; }

    // Progress reports: the thread samples every interval until stop_reports.
    static void start_progress_thread(const std::shared_ptr<VL_File_Tran_Object>& worker);
    void stop_reports();
    // One sample and one progress report.
    void report_speed();
    // The common end of a job: stop reports, drop the resume record on success, report finished.
    void finish_transfer(int status);

    // The resume record of this worker's job.
    bool save_transfer_record();
    bool load_transfer_record();

    // A further connection handed to a receiving job: kept, and the progress reports stop. One handed over
    // after the job let go of its connections is closed at once.
    void add_extra_connection(std::shared_ptr<BlockChannel> connection);
    // The end of a job on the wire: its connection and every further one are closed.
    void close_connections();

    // The status a failed start or run ends with (TransferJobStatus; kJobFailed unless the worker knows why).
    int failure_status() const { return failStatus_; }
    void set_failure_status(int status) { failStatus_ = status; }
    // The opening side of a job: a receiver whose peer closes before the first header block was refused.
    void set_opening(bool opening) { opening_ = opening; }
    // A sender answering a peer: nothing is read that a link leads to outside the job's root (text 3).
    void set_confined(bool confined) { confined_ = confined; }

protected:
    void count_piece(std::int64_t pieces_before, std::int64_t length, std::int64_t size);
    const TransferSettings& settings() const { return *context_.settings; }

    std::string key_;
    std::string displayName_;
    bool folderJob_ = false;
    VL_File_Transfer_Data job_;
    std::shared_ptr<BlockChannel> connection_;
    TransferContext context_;

    std::atomic<int> failStatus_{0};
    bool opening_ = false;
    bool confined_ = false;

    std::atomic<int> running_{0};
    std::atomic<int> percent_{0};
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> bytesSinceSample_{0};

private:
    transfer::SpeedSamples samples_;
    std::mutex reportLock_;
    std::condition_variable reportWake_;
    std::vector<std::shared_ptr<BlockChannel>> extraConnections_;
    bool connectionsClosed_ = false; // guarded by reportLock_, as extraConnections_
};

class VL_File_Send : public VL_File_Tran_Object {
public:
    using VL_File_Tran_Object::VL_File_Tran_Object;
    bool start() override { return send_top(false); }
    bool run() override { return send_top(true); }
    bool finish() override;

private:
    bool send_top(bool resume);
    bool send_item(const std::string& source, const std::string& destination, bool folder, bool resume);
    bool send_file(const std::string& path, std::int64_t size, std::int32_t file_no, bool resume);
    bool queue_header(const transfer::HeaderBlock& header);
    char* next_out_block();
    bool flush();
    // The receiver is told that the file in progress changed (an end block before the file's last data block);
    // the job then fails with kJobSourceChanged.
    bool end_for_changed_source(const std::string& path);
    // Whether an open file (or a folder by its path) lies at or below the job's root; always true when not confined.
    bool inside_root(int fd) const;
    bool inside_root(const std::string& fs_path) const;

    int fileCounter_ = 0;
    std::string rootReal_; // the canonical root of a confined sender
    std::vector<transfer::SourceIdentity> identities_;
    MappedBuffer out_;
    std::size_t outBlocks_ = 0;
};

class VL_File_Recv : public VL_File_Tran_Object {
public:
    using VL_File_Tran_Object::VL_File_Tran_Object;
    bool start() override { return receive(false); }
    bool run() override { return receive(true); }
    bool finish() override;

    // Pieces between two saves of the resume record (and at the end of each file).
    static constexpr std::size_t kPiecesPerSave = 1024;

private:
    class Reader;
    bool receive(bool resume);
    bool receive_items(Reader& reader, bool resume);
    bool make_folder(const transfer::HeaderBlock& header);
    bool open_target(Reader& reader, const transfer::HeaderBlock& header);
    bool write_pending(int fd);
    void save_progress();
    std::string target_name(const std::string& name) const;
    // The name a file is received under until it is whole; the same for every file of the job.
    std::string partial_name() const;
    bool receivedHeader_ = false;

    // Payloads received but not yet written, still inside the reader's buffer.
    std::vector<iovec> pending_;
    std::size_t pendingPieces_ = 0;
    std::int64_t writeOffset_ = 0;
    std::int32_t piecesWritten_ = 0;
};


// The display name of a job by its type: the last component of this side's path for senders' types, of
// the peer's path for receivers' types; empty for the others.
std::string display_name_for(const VL_File_Transfer_Data& job);
