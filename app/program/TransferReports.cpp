/*
 * Turns job reports into changes of the transfer list and into balloon texts. The result, progress
 * and link handlers share one pattern: find the entry by its key under the list lock, change it,
 * unlock, and only then raise a balloon or save. One instance sits behind a shared mutex; reports
 * run in it under the shared lock through with_installed, while install and uninstall swap it
 * under the exclusive lock. The start and reconnect functions given to the peer engine depend on
 * no instance and take their connection from ContHandles.
 */
#include "program/TransferReports.h"

#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "program/ContHandles.h"
#include "qt/GbkCodec.h"

#include <cstring>
#include <shared_mutex>

namespace {

// Stands between the job key and the file name in a sent-back file's name, as in "K1-_-a.doc".
const std::string kSentBackMarker = "-_-";

std::string gbk(const char* utf8)
{
    return to_gbk(QString::fromUtf8(utf8));
}

// A function-local static is built on first use, so it does not depend on the order in which other
// files' statics are made.
std::shared_mutex& installed_mutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

// Touch the pointer only with installed_mutex held: shared to use it, exclusive to replace it.
std::unique_ptr<TransferReports>& installed_reports()
{
    static std::unique_ptr<TransferReports> reports;
    return reports;
}

} // namespace

// The parameter is moved from before received_ is built, so received_ reads the member services_.
// That works because services_ is declared ahead of received_ in the class; keep that order.
TransferReports::TransferReports(ManageNetObj* net, Services services)
    : net_(net)
    , services_(std::move(services))
    , received_(net, services_.received)
{
    // Filled in once here so that transfer_result can call it without a test. The balloon function
    // may stay null and is tested before each call.
    if (!services_.interrupt)
        services_.interrupt = [](TransferRecord& entry) { entry.mark_interrupted(); };
}

std::string TransferReports::balloon_title()
{
    return gbk("文件操作");
}

// The last marker counts, so "K2-_-K1-_-a.doc" gives "a.doc". A name without a marker comes back
// unchanged.
std::string TransferReports::without_job_key(const std::string& name)
{
    // The marker's bytes never occur inside a two-byte character, so a byte search is safe.
    const std::string::size_type marker = name.rfind(kSentBackMarker);
    return marker == std::string::npos ? name : name.substr(marker + kSentBackMarker.size());
}

// Only types 101 and 1101 have the key cut off, and only 1100 and 1101 use user2. A failed 1101
// and an unknown type give an empty text, which transfer_result takes as no balloon unless it has
// a reason to tell.
std::string TransferReports::result_text(bool ok, int type, const std::string& user2, const std::string& name)
{
    const std::string file = type == 101 || type == 1101 ? without_job_key(name) : name;
    const std::string quoted = gbk("《") + file + gbk("》");
    switch (type) {
    case 100: return gbk("文件") + quoted + gbk(ok ? "发送成功" : "发送失败");
    case 101: return gbk("修改文件") + quoted + gbk(ok ? "成功" : "失败");
    case 200: return gbk("文件") + quoted + gbk(ok ? "下载完成" : "下载失败");
    case 201: return gbk("打开文件") + quoted + gbk(ok ? "（可以修改）" : "失败");
    case 202: return gbk("打开文件") + quoted + gbk(ok ? "（不可以修改）" : "失败");
    case 1100: return user2 + gbk("发送给我的文件") + quoted + gbk(ok ? "接受完成" : "接受失败");
    case 1101: return ok ? user2 + gbk("修改了文件") + quoted : std::string();
    default: return std::string();
    }
}

std::string TransferReports::link_text(int code)
{
    switch (code) {
    case 1: return gbk("连接失败");
    case 2: return gbk("连接断开");
    case 3: return gbk("连接异常");
    case 4: return gbk("断线重连失败");
    default: return std::string();
    }
}

// Builds the text first, then updates the entry, then tells the user. For type 200, status 3 and
// "a.doc" the balloon reads 文件《a.doc》下载失败, then "：" and the disk-full text. Status 0 fails without
// a reason.
void TransferReports::transfer_result(int status, int type, const std::string&, const std::string& user2,
                                      const std::string& name, const std::string& key, int quiet)
{
    const bool ok = status == 1;
    // Failures the user can act on are named: a changed source is downloaded again, a full disk is freed, a
    // refused job is not retried.
    std::string reason;
    if (status == 2)
        reason = TransferRecord::source_changed_text();
    else if (status == 3)
        reason = TransferRecord::disk_full_text();
    else if (status == 4)
        reason = TransferRecord::refused_text();
    std::string text = result_text(ok, type, user2, name);
    // A failed 1101 has no text of its own, so with status 3 the reason stands alone.
    if (!reason.empty())
        text = text.empty() ? reason : text + gbk("：") + reason;

    // listed means the key is in the list, even as a deleted entry; found means an entry was
    // changed and the list needs saving.
    bool listed = false;
    bool found = false;
    // Locked and unlocked by hand: leave the loop with break, since a return would keep the list
    // locked.
    net_->lock_transfer_list();
    for (TransferRecord& entry : net_->transfer_list()) {
        if (entry.key() != key)
            continue;
        listed = true;
        // A record the user deleted stays deleted: a late report would bring a cancelled transfer back.
        if (entry.state() == TransferRecord::Deleted)
            break;
        if (ok) {
            entry.mark_done();
        } else {
            // Runs with the list still locked. The reason is written after it, so a text set by
            // the interrupt function cannot replace the reason.
            services_.interrupt(entry);
            if (status == 2 || status == 4)
                entry.mark_ended(reason);
            else if (status == 3)
                entry.set_speed_text(reason);
        }
        found = true;
        break;
    }
    net_->unlock_transfer_list();
    // A friend's job that was never listed here (an item of another kind than asked for) is the friend's news.
    const bool answering = type > 1000;
    // quiet silences plain results but not failures with a reason. With quiet 0, an unlisted type
    // 1100 shows nothing, while an unlisted type 200 still does. The call comes after the unlock,
    // so the balloon function does not run with the list locked.
    if (!text.empty() && (quiet == 0 || !reason.empty()) && services_.balloon && (listed || !answering))
        services_.balloon(balloon_title(), text);
    if (found)
        net_->save_transfer_list();
}

void TransferReports::file_received(const std::string& key)
{
    received_.open(key);
}

// Drops late progress for deleted or ended entries, which would otherwise overwrite the reason
// shown in the speed text. Unlike a result, progress does not save the list.
void TransferReports::transfer_progress(const std::string& key, std::int64_t done, const std::string& speed,
                                        int percent)
{
    net_->lock_transfer_list();
    for (TransferRecord& entry : net_->transfer_list()) {
        if (entry.key() == key) {
            if (entry.state() == TransferRecord::Deleted || entry.ended())
                break;
            entry.set_speed_text(speed);
            entry.set_percent(percent);
            entry.set_bytes_done(done);
            break;
        }
    }
    net_->unlock_transfer_list();
}

// Every code interrupts the entry, even one without a text. The balloon depends on the code alone,
// not on whether the key was found.
void TransferReports::link_state(const std::string& key, int code)
{
    net_->lock_transfer_list();
    for (TransferRecord& entry : net_->transfer_list()) {
        if (entry.key() == key) {
            if (entry.state() == TransferRecord::Deleted)
                break;
            entry.set_state(TransferRecord::Interrupted);
            entry.set_speed_text("0K/s");
            break;
        }
    }
    net_->unlock_transfer_list();
    const std::string text = link_text(code);
    if (!text.empty() && services_.balloon)
        services_.balloon(balloon_title(), text);
}

// The exclusive lock waits for running with_installed calls, so never call this from inside such
// work: the thread would wait for itself. The old instance is destroyed after the lock is
// released, so its ending does not hold up callbacks. A null argument leaves none installed.
void TransferReports::install(std::unique_ptr<TransferReports> reports)
{
    std::unique_ptr<TransferReports> previous;
    {
        std::unique_lock<std::shared_mutex> lock(installed_mutex());
        previous = std::move(installed_reports());
        installed_reports() = std::move(reports);
    }
    // No callback reaches the previous one any more; its file threads end here.
    previous.reset();
}

// Comparing net keeps a late call for an old ManageNetObj from removing the reports already
// installed for a newer one.
void TransferReports::uninstall(const ManageNetObj* net)
{
    std::unique_ptr<TransferReports> previous;
    {
        std::unique_lock<std::shared_mutex> lock(installed_mutex());
        if (installed_reports() && installed_reports()->net_ == net)
            previous = std::move(installed_reports());
    }
    previous.reset();
}

// The shared lock is held for the whole of work, so several reports may run at once. With nothing
// installed, work is not called and the report is dropped.
void TransferReports::with_installed(const std::function<void(TransferReports&)>& work)
{
    std::shared_lock<std::shared_mutex> lock(installed_mutex());
    if (TransferReports* reports = installed_reports().get())
        work(*reports);
}

TransferCalls TransferReports::program_transfer_calls()
{
    TransferCalls calls;
    // The job takes the connection from the engine's table: the library closes it when the job ends.
    // A served job always comes with the peer's connection. Without it (closed as the window went) the library
    // would open a connection of its own, so nothing starts.
    calls.send_or_recv = [](const VL_File_Transfer_Data& r, const std::string& key, int handle,
                            int new_entry) -> long long {
        const VL_ContHandle connection = ContHandles::instance().take(handle);
        if (connection == nullptr)
            return 0;
        const VL_JobHandle job = SYSTEM_DK().file_send_or_recv(
            r.local_ip().c_str(), r.local_instance().c_str(), r.peer_ip().c_str(), r.peer_instance().c_str(),
            r.text3().c_str(), r.text4().c_str(), r.text5().c_str(), r.text6().c_str(), r.flag1(), r.flag2(),
            r.type(), key.c_str(), connection, new_entry);
        // The job handle is not kept; the engine learns only whether a job started (1) or not (0).
        return job != nullptr ? 1 : 0;
    };
    // Nothing is returned, so a resume without a connection ends silently.
    calls.reconnect = [](const VL_File_Transfer_Data& r, const std::string& key, int handle) {
        const VL_ContHandle connection = ContHandles::instance().take(handle);
        if (connection != nullptr)
            SYSTEM_DK().reconnect_record_in_thread(r, key, connection);
    };
    return calls;
}
