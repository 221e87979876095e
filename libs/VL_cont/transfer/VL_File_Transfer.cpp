#include "VL_File_Transfer.h"

#include "TransferMessages.h"
#include "TransferPaths.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <iostream>
#include <new>

using namespace transfer;

namespace {
void trace_transfer(const std::string& line)
{
    std::cout << line << std::endl;
}

// Every job's socket buffers (UDT's, in blocks of a few hundred KiB) are made and freed on threads of their own.
// glibc raises its mmap threshold to the size of each mapped block freed, after which such blocks come from the
// per-thread arenas, which keep them: a sending process grew by about 4 MiB a job. A fixed threshold keeps them
// mapped and returned at once (and keeps the trim threshold fixed too), so many jobs stay flat without trimming
// the arenas by hand: a trim walks every arena while other threads allocate, and under a sanitizer, whose
// allocator replaces these arenas, it is not sound at all.
[[maybe_unused]] const bool fixed_mmap_threshold = (::mallopt(M_MMAP_THRESHOLD, 128 * 1024), true);
} // namespace

PathFileLock::PathFileLock(std::mutex& lock)
    : lock_(lock)
{
    lock_.lock();
    trace_transfer("修改编码并且上锁");
}

PathFileLock::~PathFileLock()
{
    trace_transfer("修改编码并且解锁");
    lock_.unlock();
}

void ThreadCount::add()
{
    std::lock_guard<std::mutex> hold(lock_);
    ++count_;
}

void ThreadCount::remove()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (--count_ == 0)
        idle_.notify_all();
}

bool ThreadCount::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(lock_);
    return idle_.wait_for(hold, limit, [&] { return count_ == 0; });
}

bool start_counted_thread(const std::shared_ptr<ThreadCount>& threads, std::function<void()> body)
{
    threads->add();
    try {
        std::thread([threads, body = std::move(body)]() mutable {
            // The body and what it holds go before the count drops, so a waiter sees everything released.
            auto run = std::move(body);
            run();
            run = nullptr;
            threads->remove();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        threads->remove();
        return false;
    }
}

namespace transfer {

bool new_job_sends(int type, bool opening, bool& refused)
{
    refused = false;
    if (opening)
        return type < 200;
    if (type <= 1000) {
        refused = true;
        return false;
    }
    return type >= 1200;
}

bool resumed_job_sends(int type)
{
    return type < 200 || type == 1000 || type >= 1200;
}

} // namespace transfer

VL_File_Transfer::VL_File_Transfer(std::string key, const VL_File_Transfer_Data& record,
                                   std::shared_ptr<BlockChannel> connection, TransferContext context)
    : key_(std::move(key))
    , record_(record)
    , context_(std::move(context))
    , connection_(std::move(connection))
{
}

std::shared_ptr<BlockChannel> VL_File_Transfer::connection() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return connection_;
}

std::shared_ptr<VL_File_Tran_Object> VL_File_Transfer::worker() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return worker_;
}

void VL_File_Transfer::report_transfer_error(int code)
{
    if (auto c = connection())
        c->close();
    if (auto w = worker()) {
        w->close_connections();
        w->stop_reports();
    }
    if (context_.ended)
        context_.ended();
    if (settings().reports.error)
        settings().reports.error(key_, code);
}

bool VL_File_Transfer::open_connection(int type)
{
    std::shared_ptr<BlockChannel> channel;
    if (settings().connector)
        channel = settings().connector(record_.peer_ip(), record_.peer_instance(), type_block_text(type));
    if (!channel)
        return false;
    std::lock_guard<std::mutex> hold(lock_);
    connection_ = std::move(channel);
    return true;
}

std::shared_ptr<VL_File_Tran_Object> VL_File_Transfer::make_worker(bool sending)
{
    sending_ = sending;
    std::shared_ptr<VL_File_Tran_Object> w;
    if (sending)
        w = std::make_shared<VL_File_Send>(key_, record_, connection(), context_);
    else
        w = std::make_shared<VL_File_Recv>(key_, record_, connection(), context_);
    w->set_opening(opening_);
    // What a peer asked for is sent from inside its root only; the user's own sends may follow links.
    w->set_confined(sending && !opening_);
    std::lock_guard<std::mutex> hold(lock_);
    worker_ = w;
    return w;
}

bool VL_File_Transfer::send_block(const std::string& text)
{
    char block[kMessageBlockSize];
    fill_message_block(text, block);
    auto c = connection();
    if (!c || !c->send(block, sizeof block, settings().ioTimeoutMs)) {
        if (c)
            c->close();
        return false;
    }
    return true;
}

bool VL_File_Transfer::recv_block(std::string& text)
{
    char block[kMessageBlockSize];
    auto c = connection();
    if (!c || !recv_exact(*c, block, sizeof block, settings().ioTimeoutMs))
        return false;
    text = message_block_text(block);
    return true;
}

namespace {
// A worker that cannot get its buffers fails its job like any other failed worker.
bool guarded(const std::function<bool()>& step)
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        trace_transfer("内存不足");
        return false;
    }
}
} // namespace

void VL_File_Transfer::end_worker(bool ok)
{
    auto w = worker();
    settings().pause(700);
    if (ok) {
        // finish closes the connections once the job is over on the wire: the sender right after the peer
        // acknowledged its last bytes, the receiver once the sender closed or its wait ran out.
        try {
            w->finish();
        } catch (const std::bad_alloc&) {
            // The end block had no buffer and finish did not report; the job has failed.
            trace_transfer("内存不足");
            w->close_connections();
            w->finish_transfer(0);
        }
        return;
    }
    w->close_connections();
    w->finish_transfer(w->failure_status());
}

void VL_File_Transfer::run_transfer()
{
    if (!replaced_job_ended())
        return;
    if (!valid_job_key(key_)) {
        report_transfer_error(3);
        return;
    }
    const bool opening = !connection();
    opening_ = opening;
    if (opening) {
        const std::string text = job_record_text(record_, key_);
        // A record that does not fit its block could not be read by the peer; say so before connecting.
        if (text.empty()) {
            report_transfer_error(2);
            return;
        }
        if (!open_connection(kNewJobType)) {
            report_transfer_error(1);
            return;
        }
        trace_transfer("打印输出" + text);
        if (!send_block(text)) {
            report_transfer_error(2);
            return;
        }
    }
    bool refused = false;
    const bool sending = new_job_sends(record_.type(), opening, refused);
    if (refused) {
        report_transfer_error(3);
        return;
    }
    auto w = make_worker(sending);
    VL_File_Tran_Object::start_progress_thread(w);
    end_worker(guarded([&] { return w->start(); }));
}

bool VL_File_Transfer::local_item_present(bool sending) const
{
    if (sending) {
        std::string fs_path;
        struct stat st {};
        PathFileLock hold(*context_.fileLock);
        return to_fs_text(record_.text3(), fs_path) && ::stat(fs_path.c_str(), &st) == 0;
    }
    const std::string name = last_component(record_.text4());
    trace_transfer("断线重连对象" + record_.text3() + "/" + name);
    ConfinedDir root;
    std::string fs_name;
    struct stat st {};
    std::string fs_partial;
    PathFileLock hold(*context_.fileLock);
    if (!valid_item_name(name) || !root.open(record_.text3(), {}) || !to_fs_text(name, fs_name))
        return false;
    // A file not yet whole is still under its partial name.
    return ::fstatat(root.fd(), fs_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
        || (!record_.flag1() && to_fs_text(partial_file_name(key_), fs_partial)
            && ::fstatat(root.fd(), fs_partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
}

bool VL_File_Transfer::resume_exchange(bool opening, bool sending, bool& refused_by_peer)
{
    refused_by_peer = false;
    auto w = worker();
    if (!local_item_present(sending)) {
        report_transfer_error(4);
        return false;
    }
    std::string text;
    if (opening) {
        if (!send_block(job_record_text(record_, key_))) {
            report_transfer_error(2);
            return false;
        }
        if (!recv_block(text)) {
            auto c = connection();
            if (c && c->peer_closed()) {
                // The owner refuses a resume by closing before its answer: no link error, the job ends refused.
                trace_transfer("对方拒绝了传输");
                refused_by_peer = true;
                w->set_failure_status(kJobRefused);
                c->close();
                w->close_connections();
                return false;
            }
            report_transfer_error(2);
            return false;
        }
        if (sending) {
            ResumePoint point;
            switch (parse_receiver_answer(text, point)) {
            case MessageRead::NotOurs:
                report_transfer_error(3);
                return false;
            case MessageRead::Refused:
                refused_by_peer = true;
                report_transfer_error(4);
                return false;
            case MessageRead::Ok:
                w->resumePoint = point;
                return true;
            }
            return false;
        }
        switch (parse_go_ahead(text)) {
        case MessageRead::NotOurs:
            report_transfer_error(3);
            return false;
        case MessageRead::Refused:
            report_transfer_error(4);
            return false;
        case MessageRead::Ok:
            break;
        }
        if (!w->load_transfer_record()) {
            report_transfer_error(4);
            return false;
        }
        if (!send_block(resume_point_text(w->resumePoint))) {
            report_transfer_error(2);
            return false;
        }
        return true;
    }
    if (!sending) {
        const bool loaded = w->load_transfer_record();
        if (!send_block(receiver_answer_text(loaded, w->resumePoint))) {
            report_transfer_error(2);
            return false;
        }
        if (!loaded) {
            report_transfer_error(4);
            return false;
        }
        return true;
    }
    if (!send_block(go_ahead_text()) || !recv_block(text)) {
        report_transfer_error(2);
        return false;
    }
    ResumePoint point;
    if (parse_resume_point(text, point) != MessageRead::Ok) {
        report_transfer_error(3);
        return false;
    }
    w->resumePoint = point;
    return true;
}

void VL_File_Transfer::run_reconnect()
{
    if (!replaced_job_ended())
        return;
    if (!valid_job_key(key_)) {
        report_transfer_error(3);
        return;
    }
    const bool opening = !connection();
    opening_ = opening;
    if (opening) {
        if (job_record_text(record_, key_).empty()) {
            report_transfer_error(2);
            return;
        }
        if (!open_connection(kResumeJobType)) {
            report_transfer_error(1);
            return;
        }
    }
    const bool sending = resumed_job_sends(record_.type());
    auto w = make_worker(sending);
    VL_File_Tran_Object::start_progress_thread(w);
    bool refused_by_peer = false;
    if (!resume_exchange(opening, sending, refused_by_peer)) {
        // A sender whose peer has no record ends as a failed job, so the main program can start afresh; a job
        // whose owner closed at once ends refused.
        if (refused_by_peer && opening && (sending || w->failure_status() == kJobRefused)) {
            settings().pause(700);
            w->finish_transfer(w->failure_status());
        }
        return;
    }
    end_worker(guarded([&] { return w->run(); }));
}

// ---------------------------------------------------------------------------------------------------------

TransferEngine::TransferEngine()
    : settings_(std::make_shared<TransferSettings>())
    , threads_(std::make_shared<ThreadCount>())
    , fileLock_(std::make_shared<std::mutex>())
    , jobs_(std::make_shared<JobMap>())
{
}

void TransferEngine::JobMap::forget(const std::string& key, const std::weak_ptr<VL_File_Transfer>& job)
{
    std::shared_ptr<VL_File_Transfer> gone;
    std::lock_guard<std::mutex> hold(lock);
    auto it = jobs.find(key);
    // A later job under the key took this one's place: its entry stays.
    if (it == jobs.end() || it->second != job.lock())
        return;
    gone = std::move(it->second);
    jobs.erase(it);
}

TransferSettings& TransferEngine::edit_settings()
{
    // Jobs hold the settings they started with; a change makes a new copy.
    settings_ = std::make_shared<TransferSettings>(*settings_);
    return *settings_;
}

void TransferEngine::set_app_path(const std::string& path)
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    edit_settings().appPath = path;
}

void TransferEngine::set_reports(const TransferReports& reports)
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    edit_settings().reports = reports;
}

void TransferEngine::set_connector(const TransferConnector& connector)
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    edit_settings().connector = connector;
}

void TransferEngine::set_pause(const std::function<void(int)>& pause)
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    edit_settings().pause = pause;
}

void TransferEngine::set_io_timeout_ms(int ms)
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    edit_settings().ioTimeoutMs = ms;
}

void TransferEngine::set_progress_interval_ms(int ms)
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    edit_settings().progressIntervalMs = ms;
}

void TransferEngine::set_peer_close_wait_ms(int ms)
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    edit_settings().peerCloseWaitMs = ms;
}

std::size_t TransferEngine::job_count() const
{
    std::lock_guard<std::mutex> hold(jobs_->lock);
    return jobs_->jobs.size();
}

namespace {

// The reports of one job, passed on while it is live.
// owe_close is called before a failure's report goes out.
TransferReports gated_reports(const TransferReports& reports, const std::shared_ptr<std::atomic<bool>>& live,
                              const std::function<void()>& owe_close)
{
    TransferReports out;
    if (reports.finished)
        out.finished = [inner = reports.finished, live, owe_close](int status, int type, std::string text5,
                                                                   std::string text6, std::string name,
                                                                   std::string key, int extra) {
            if (!live->load())
                return;
            if (status != 1)
                owe_close();
            inner(status, type, std::move(text5), std::move(text6), std::move(name), std::move(key), extra);
        };
    if (reports.fileReceived)
        out.fileReceived = [inner = reports.fileReceived, live](std::string key) {
            if (live->load())
                inner(std::move(key));
        };
    if (reports.progress)
        out.progress = [inner = reports.progress, live](std::string key, std::int64_t total, std::string speed,
                                                        int percent) {
            if (live->load())
                inner(std::move(key), total, std::move(speed), percent);
        };
    if (reports.error)
        out.error = [inner = reports.error, live](std::string key, int code) {
            if (live->load())
                inner(std::move(key), code);
        };
    return out;
}

} // namespace

void VL_File_Transfer::supersede()
{
    if (live_)
        live_->store(false);
    if (auto c = connection())
        c->close();
}

void VL_File_Transfer::mark_finished()
{
    std::lock_guard<std::mutex> hold(finishedLock_);
    finished_ = true;
    finishedChanged_.notify_all();
}

bool VL_File_Transfer::wait_finished(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(finishedLock_);
    return finishedChanged_.wait_for(hold, limit, [this] { return finished_; });
}

bool VL_File_Transfer::replaced_job_ended()
{
    std::shared_ptr<VL_File_Transfer> earlier = std::move(replaced_);
    // A receiving job this one replaces holds the same target file and resume record until its run returns:
    // going on before that would let its last writes and its record save land after this job read them. (A
    // replaced sender writes nothing; its blocked send may linger in the socket's close, so it is not waited for.)
    if (earlier && !earlier->sending()
        && !earlier->wait_finished(std::chrono::milliseconds(settings().ioTimeoutMs))) {
        trace_transfer("被替换的传输仍未结束" + key_);
        report_transfer_error(1);
        return false;
    }
    return true;
}

std::shared_ptr<VL_File_Transfer> TransferEngine::start_job(const VL_File_Transfer_Data& record,
                                                            const std::string& key,
                                                            std::shared_ptr<BlockChannel> connection, bool resume)
{
    TransferContext context;
    auto live = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard<std::mutex> hold(settingsLock_);
        auto own = std::make_shared<TransferSettings>(*settings_);
        own->reports = gated_reports(settings_->reports, live, [jobs = jobs_, key, live] {
            std::lock_guard<std::mutex> hold(jobs->lock);
            jobs->owed_closes[key] = live;
        });
        context.settings = std::move(own);
    }
    context.threads = threads_;
    context.fileLock = fileLock_;
    auto job = std::make_shared<VL_File_Transfer>(key, record, std::move(connection), context);
    job->set_live_flag(std::move(live));
    // An ended job leaves the map, so that it and its connections are freed with its thread.
    std::function<void()> ended = [jobs = jobs_, key, weak = std::weak_ptr<VL_File_Transfer>(job)] {
        jobs->forget(key, weak);
    };
    job->set_end_hook(ended);
    std::shared_ptr<VL_File_Transfer> earlier;
    {
        // In the map before its thread runs, so that a job that ends at once still leaves it.
        std::lock_guard<std::mutex> hold(jobs_->lock);
        std::shared_ptr<VL_File_Transfer>& entry = jobs_->jobs[key];
        earlier = std::move(entry);
        entry = job;
    }
    job->replaces(earlier);
    const bool started = start_counted_thread(threads_, [job, resume, ended] {
        if (resume)
            job->run_reconnect();
        else
            job->run_transfer();
        job->mark_finished();
        ended();
    });
    if (!started) {
        // Not registered after all: the earlier job keeps its place.
        std::lock_guard<std::mutex> hold(jobs_->lock);
        auto it = jobs_->jobs.find(key);
        if (it != jobs_->jobs.end() && it->second == job) {
            if (earlier)
                it->second = std::move(earlier);
            else
                jobs_->jobs.erase(it);
        }
        return nullptr;
    }
    // A resume under the key of a job that has not noticed its broken link yet: that job's late failure
    // would be taken for the resumed one's, and closing the key would end the wrong job.
    if (earlier)
        earlier->supersede();
    return job;
}

int TransferEngine::close_job(const std::string& key)
{
    trace_transfer("结束的UUId" + key);
    std::shared_ptr<VL_File_Transfer> job;
    {
        std::lock_guard<std::mutex> hold(jobs_->lock);
        std::shared_ptr<std::atomic<bool>> owed;
        auto o = jobs_->owed_closes.find(key);
        if (o != jobs_->owed_closes.end()) {
            owed = std::move(o->second);
            jobs_->owed_closes.erase(o);
        }
        auto it = jobs_->jobs.find(key);
        if (it == jobs_->jobs.end())
            return 1;
        // The close of a failed job that a resume under its key overtook: the resume goes on.
        if (owed && owed != it->second->live_flag())
            return 1;
        job = it->second;
        jobs_->jobs.erase(it);
    }
    // The job's connection is its worker's once there is one; closing it before the worker exists also ends
    // the job instead of leaving it running unregistered.
    if (auto c = job->connection())
        c->close();
    return 0;
}

int TransferEngine::add_connection(const std::string& key, std::shared_ptr<BlockChannel> connection)
{
    std::shared_ptr<VL_File_Transfer> job;
    {
        std::lock_guard<std::mutex> hold(jobs_->lock);
        auto it = jobs_->jobs.find(key);
        if (it == jobs_->jobs.end())
            return 1;
        job = it->second;
    }
    auto w = job->worker();
    if (w && !job->sending())
        w->add_extra_connection(std::move(connection));
    return 0;
}

bool TransferEngine::wait_idle(std::chrono::milliseconds limit)
{
    return threads_->wait_idle(limit);
}
