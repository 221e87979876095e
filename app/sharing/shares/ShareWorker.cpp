/*
 * Runs queued jobs one at a time on a thread that starts with the object. post appends a job under
 * the mutex and wakes run, which takes the front job, drops the lock and passes it to carry_out;
 * the notices go out last, through tell. The queue and the two flags are shared with the calling
 * threads and are touched only with mutex_ held, while the services are called without it, so a
 * slow save or send does not hold up post.
 */
#include "sharing/shares/ShareWorker.h"

#include "sharing/shares/ShareNotices.h"

#include <memory>

namespace {
constexpr int kShareNoticeKind = 8;
}

// The thread may enter run at once, so thread_ has to stay the last member declared: members are
// initialised in declaration order.
ShareWorker::ShareWorker(Services services)
    : services_(std::move(services))
    , thread_([this] { run(); })
{
}

ShareWorker::~ShareWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ShareWorker::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

bool ShareWorker::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // busy_ covers the job that run has already taken off the queue but not finished.
    return idle_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

void ShareWorker::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            if (stop_)
                return;
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // Read under the lock as the job is taken: a job begun before the stop still sends its
        // notices.
        const bool stopping = stop_;
        lock.unlock();
        carry_out(job, stopping);
        lock.lock();
        busy_ = false;
        if (jobs_.empty())
            idle_.notify_all();
    }
}

void ShareWorker::carry_out(Job& job, bool stopping)
{
    if (job.shares && services_.save)
        services_.save(*job.shares);
    if (stopping)
        return;
    if (job.followers && services_.followers && share_notices::follower_text(job.followers->followers).size() > 3)
        services_.followers(*job.followers);
    if (services_.align)
        services_.align();
    tell(job.notices);
}

void ShareWorker::tell(const std::list<FileShareMsgDataModel>& notices)
{
    if (notices.empty() || !services_.machines || !services_.send)
        return;
    const UserInformation_Model own = services_.own ? services_.own() : UserInformation_Model();
    for (const FileShareMsgDataModel& notice : notices) {
        const std::string account = notice.account().substr(0, 1024);
        const std::string text = share_notices::wire_text(notice);
        if (text.empty())
            continue;
        const auto machines = share_notices::machine_entries(services_.machines(account));
        if (machines.empty())
            continue;
        UserInformation_Model receiver;
        receiver.set_account(account);
        if (services_.fill_user)
            services_.fill_user(receiver);
        for (const auto& [instance_id, ip] : machines) {
            // Never to this very client.
            if (!own.instance_id().empty() && instance_id == own.instance_id())
                continue;
            receiver.set_instance_id(instance_id);
            receiver.set_ip(ip);
            services_.send(own, receiver, text, kShareNoticeKind);
        }
    }
}
