#pragma once
// Two sides of a transfer in one process: the opening engine, whose connector makes an in-memory link,
// and the answering engine, started on the far end as the peer engine does (job-record block read, record
// mirrored). Reports of each side are recorded; tests wait for them with a bound.

#include "MemoryChannel.h"
#include "VL_File_Transfer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FinishedReport {
    int status = -1;
    int type = 0;
    std::string text5, text6, displayName, key;
    int extra = 0;
};

class RecordedReports {
public:
    TransferReports reports();
    // Waits up to 60 s for pred over this recorder; true when it held.
    bool wait(const std::function<bool(RecordedReports&)>& pred);

    std::vector<FinishedReport> finished;
    std::vector<std::pair<std::string, int>> errors;
    std::vector<std::string> received;
    std::vector<std::string> speeds;
    int progressCount = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Bytes that repeat only every few megabytes, so a misplaced piece shows.
std::string pattern_bytes(std::size_t length, unsigned seed);
bool files_equal(const std::string& a, const std::string& b);
// True when path names anything, a dangling link included.
bool exists(const std::string& path);
// The names in dir, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir);
// Waits (bounded, as wait) until count jobs have finished.
bool wait_finished(RecordedReports& r, std::size_t count);

VL_File_Transfer_Data make_record(int type, const std::string& here, const std::string& there, bool folder);

class TransferPair {
public:
    TransferPair();
    ~TransferPair();

    // The answering side's part; by default the peer engine's (read the job-record block, mirror, start).
    using Answer = std::function<void(std::shared_ptr<BlockChannel> far_end, int type_block)>;
    void set_answer(Answer answer) { answer_ = std::move(answer); }
    // The next connection breaks after this many bytes (-1: never).
    void cut_next_after(std::int64_t bytes) { cutAfter_ = bytes; }
    // The send that carries the next connection past this many bytes first runs hook.
    void hook_next_after(std::int64_t bytes, std::function<void()> hook)
    {
        hookAfter_ = bytes;
        hook_ = std::move(hook);
    }

    TransferEngine opener;
    TransferEngine answerer;
    RecordedReports openerReports;
    RecordedReports answererReports;
    std::string openerApp;
    std::string answererApp;

    void answer_as_peer_engine(std::shared_ptr<BlockChannel> far_end, int type_block);
    bool wait_idle();

private:
    Answer answer_;
    std::int64_t cutAfter_ = -1;
    std::int64_t hookAfter_ = -1;
    std::function<void()> hook_;
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
};
