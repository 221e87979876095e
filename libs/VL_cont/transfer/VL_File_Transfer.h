#pragma once
// Transfer jobs: each runs on a thread of its own, opens or takes a connection, chooses its worker by the
// job type and, for a resumed job, agrees on the resume point with its peer first. TransferEngine holds
// the jobs by key and the settings they share; VL_cont's exports are thin over it.

#include "BlockChannel.h"
#include "TransferContext.h"
#include "VL_File_Tran_Object.h"
#include "VL_File_Transfer_Data.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class VL_File_Transfer {
public:
    VL_File_Transfer(std::string key, const VL_File_Transfer_Data& record, std::shared_ptr<BlockChannel> connection,
                     TransferContext context);

    const std::string& key() const { return key_; }
    std::shared_ptr<BlockChannel> connection() const;
    std::shared_ptr<VL_File_Tran_Object> worker() const;
    bool sending() const { return sending_; }

    void run_transfer();
    void run_reconnect();
    // The flag that gates this job's reports (TransferEngine gives each job its own).
    void set_live_flag(std::shared_ptr<std::atomic<bool>> live) { live_ = std::move(live); }
    const std::shared_ptr<std::atomic<bool>>& live_flag() const { return live_; }
    // Called when the job has ended (TransferContext::ended); set before the job's thread starts.
    void set_end_hook(std::function<void()> ended) { context_.ended = std::move(ended); }
    // A later job under the same key took this one's place: no more reports, and its connection is closed.
    void supersede();
    // Set by the job's thread once its run has returned (its files and resume record are let go).
    void mark_finished();
    // Whether the run has returned within limit.
    bool wait_finished(std::chrono::milliseconds limit);
    // The earlier job under the same key that this one takes the place of; set before the thread starts. When
    // that job receives, the run waits (bounded by the time limit of a receive) until its run has returned.
    void replaces(std::shared_ptr<VL_File_Transfer> earlier) { replaced_ = std::move(earlier); }

private:
    bool replaced_job_ended();
    void report_transfer_error(int code);
    bool open_connection(int type_block);
    std::shared_ptr<VL_File_Tran_Object> make_worker(bool sending);
    bool send_block(const std::string& text);
    bool recv_block(std::string& text);
    bool local_item_present(bool sending) const;
    bool resume_exchange(bool opening, bool sending, bool& refused_by_peer);
    void end_worker(bool ok);
    const TransferSettings& settings() const { return *context_.settings; }

    const std::string key_;
    const VL_File_Transfer_Data record_;
    TransferContext context_;
    std::atomic<bool> sending_{false};
    bool opening_ = false;
    mutable std::mutex lock_; // guards connection_ and worker_, which other threads read
    std::shared_ptr<BlockChannel> connection_;
    std::shared_ptr<VL_File_Tran_Object> worker_;
    std::shared_ptr<std::atomic<bool>> live_;
    std::mutex finishedLock_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
    std::shared_ptr<VL_File_Transfer> replaced_;
};

class TransferEngine {
public:
    TransferEngine();

    // Settings are taken by each job when it starts.
    void set_app_path(const std::string& path);
    void set_reports(const TransferReports& reports);
    void set_connector(const TransferConnector& connector);
    void set_pause(const std::function<void(int)>& pause);
    void set_io_timeout_ms(int ms);
    void set_progress_interval_ms(int ms);
    void set_peer_close_wait_ms(int ms);

    // Starts a new (resume false) or resumed job; connection is null on the opening side. Null when the
    // job's thread cannot be started. A job under a registered key takes the earlier job's place, which is
    // superseded: the reports name jobs by key, so two jobs under one key could not be told apart.
    std::shared_ptr<VL_File_Transfer> start_job(const VL_File_Transfer_Data& record, const std::string& key,
                                                std::shared_ptr<BlockChannel> connection, bool resume);
    // 0 when the key was registered (its entry is removed and its connection closed), 1 otherwise. A job
    // leaves the map by itself once it has ended, before its last report, and is freed when its thread ends.
    // The first close after a job reported its failure is that job's, even when a resume took the key since.
    int close_job(const std::string& key);
    // 0 when the key is registered, 1 otherwise; a receiving job keeps the connection and stops reporting.
    int add_connection(const std::string& key, std::shared_ptr<BlockChannel> connection);
    // The jobs registered now.
    std::size_t job_count() const;

    // True when every job and progress thread has ended within the limit.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    TransferSettings& edit_settings();

    std::mutex settingsLock_;
    std::shared_ptr<TransferSettings> settings_;
    std::shared_ptr<ThreadCount> threads_;
    std::shared_ptr<std::mutex> fileLock_;
    // Shared with the end hooks of the jobs, which may run after the engine is gone.
    struct JobMap {
        std::mutex lock;
        std::map<std::string, std::shared_ptr<VL_File_Transfer>> jobs;
        // Per key, the job (by its live flag) that reported its failure and whose close, which the main program
        // sends after such a report from a thread of its own, has not come yet.
        std::map<std::string, std::shared_ptr<std::atomic<bool>>> owed_closes;
        // Removes key's entry when it is still job.
        void forget(const std::string& key, const std::weak_ptr<VL_File_Transfer>& job);
    };
    std::shared_ptr<JobMap> jobs_;
};

namespace transfer {
// The worker's direction by job type: true to send. For a new job, opening tells the two sides apart;
// refused is set for an answering side given a type of 1000 or less.
bool new_job_sends(int type, bool opening, bool& refused);
bool resumed_job_sends(int type);
} // namespace transfer
