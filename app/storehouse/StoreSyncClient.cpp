#include "storehouse/StoreSyncClient.h"

#include "storehouse/StoreSyncAsk.h"
#include "storehouse/StoreSyncLink.h"
#include "storehouse/StoreSyncMonitor.h"
#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/StoreSyncTurn.h"
#include "storehouse/SyncCacheFileName.h"
#include "storehouse/SyncLocalScan.h"
#include "storehouse/SyncMountPoints.h"
#include "storehouse/SyncTurnTexts.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

using syncscan::local_form;
using synctext::kRootSilent;

// ---- SyncTimeComparer ----

int SyncTimeComparer::compare(const QDateTime& a, const QDateTime& b) const
{
    return compare_ms(a.toMSecsSinceEpoch(), b.toMSecsSinceEpoch());
}

int SyncTimeComparer::compare_ms(qint64 a, qint64 b) const
{
    // Whole seconds, as the store keeps them.
    const qint64 sa = a / 1000;
    const qint64 sb = b / 1000;
    if (sa - sb > tolerance_)
        return 1;
    if (sb - sa > tolerance_)
        return -1;
    return 0;
}

// ---- StoreSyncClient ----

StoreSyncClient::StoreSyncClient(const std::string& account, const std::string& address_list,
                                 const std::string& peer_id, Options options, QObject* parent)
    : QObject(parent)
    , account_(account)
    , address_list_(address_list)
    , peer_id_(peer_id)
    , calls_(std::move(options.calls))
    , clock_(options.clock ? std::move(options.clock) : std::make_shared<SyncClock>())
    , wake_ms_(options.wake_ms > 0 ? options.wake_ms : kWakeMs)
    , cache_folder_(options.cache_folder)
    , max_signature_(options.max_signature)
    , max_listing_(options.max_listing)
    , quiet_ms_(options.quiet_ms > 0 ? options.quiet_ms : kQuietMs)
    , mount_point_(std::move(options.mount_point))
    , watch_calls_(std::move(options.watch_calls))
    , gate_(std::make_shared<SyncFolderGate>(options.disk_look_ms))
{
    qRegisterMetaType<StoreSyncFolderResult>();
    sync_trace(QStringLiteral("###仓库同步初始化:") + QString::fromStdString(account_) + " " +
          QString::fromStdString(address_list_) + " " + QString::fromStdString(peer_id_));
    next_sync_ = clock_->now().addYears(100);
    // The kernel marks the mount table's file when a mount comes or goes.
    mount_table_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mount_table_fd_ >= 0) {
        mount_table_ = new QSocketNotifier(mount_table_fd_, QSocketNotifier::Exception, this);
        connect(mount_table_, &QSocketNotifier::activated, this, &StoreSyncClient::mount_table_changed);
    }
}

StoreSyncClient::~StoreSyncClient()
{
    stop_ = true;
    gate_->cancel();
    wake();
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        if (thread_.joinable())
            thread_.join();
    }
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        for (auto& m : monitors_)
            delete m.second;
        monitors_.clear();
    }
    delete mount_table_;
    if (mount_table_fd_ >= 0)
        ::close(mount_table_fd_);
}

bool StoreSyncClient::is_inside(const QString& folder, const QString& path)
{
    const QString f = QDir::cleanPath(folder);
    const QString p = QDir::cleanPath(path);
    return p == f || p.startsWith(f.endsWith('/') ? f : f + '/');
}

void StoreSyncClient::set_next_sync(const QDateTime& when)
{
    std::lock_guard<std::mutex> hold(time_lock_);
    next_sync_ = when;
}

QDateTime StoreSyncClient::next_sync_time() const
{
    std::lock_guard<std::mutex> hold(time_lock_);
    return next_sync_;
}

QMap<QString, StoreSyncFolderResult> StoreSyncClient::folder_results() const
{
    std::lock_guard<std::mutex> hold(results_lock_);
    return results_;
}

QStringList StoreSyncClient::pending_changes() const
{
    std::lock_guard<std::mutex> hold(change_lock_);
    return changes_;
}

QMap<QString, QString> StoreSyncClient::sync_folders() const
{
    std::lock_guard<std::mutex> hold(folders_lock_);
    return folders_;
}

void StoreSyncClient::wake()
{
    std::lock_guard<std::mutex> hold(wake_lock_);
    wake_cv_.notify_all();
}

void StoreSyncClient::set_sync_folders(const QMap<QString, QString>& folders)
{
    if (stop_)
        return;
    bool added = false;
    QStringList dropped;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        std::lock_guard<std::mutex> hold_monitors(monitors_lock_);
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            if (folders_.contains(it.key()))
                continue;
            const QString path = QDir::toNativeSeparators(QDir::cleanPath(it.value()));
            folders_.insert(it.key(), path);
            monitors_[it.key()] = new_monitor(it.key(), path);
            added = true;
        }
        for (const QString& key : folders_.keys()) {
            if (folders.contains(key))
                continue;
            folders_.remove(key);
            dropped << key;
            auto m = monitors_.find(key);
            if (m != monitors_.end()) {
                delete m->second;
                monitors_.erase(m);
            }
        }
    }
    {
        // A folder registered again starts afresh: what the store held of a disk no longer mounted is let go.
        std::lock_guard<std::mutex> hold(identities_lock_);
        for (const QString& key : dropped) {
            // Registered again, it knows no disk yet: what is mounted then is its own.
            SyncMountRecord afresh;
            afresh.afresh = true;
            mounts_[key] = afresh;
            mounts_loaded_.insert(key);
            QFile::remove(mounts_file(key));
            case_sent_.erase(key);
            folds_case_.erase(key);
        }
    }
    if (added)
        set_next_sync(clock_->now());
}

void StoreSyncClient::sync_now()
{
    if (stop_)
        return;
    force_full_ = true;
    set_next_sync(clock_->now());
    std::lock_guard<std::mutex> hold(thread_lock_);
    if (!thread_.joinable())
        thread_ = std::thread(&StoreSyncClient::thread_RunSync, this);
}

bool StoreSyncClient::stop()
{
    connect(this, &StoreSyncClient::clientStopAndDelete, this, &StoreSyncClient::slot_deleteClientSelf,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    set_next_sync(clock_->now().addYears(100));
    const bool was_stopped = stop_.exchange(true);
    // Before the monitors go: a registration that waits for a look ends at once.
    gate_->cancel();
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        for (auto& m : monitors_)
            delete m.second;
        monitors_.clear();
    }
    wake();
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        started = thread_.joinable();
    }
    // No thread will say it ended.
    if (!started && !was_stopped)
        deleteLater();
    return true;
}

void StoreSyncClient::slot_deleteClientSelf()
{
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        if (thread_.joinable())
            thread_.join();
    }
    deleteLater();
}

void StoreSyncClient::slot_StopSyncClient(const QString&) {}

void StoreSyncClient::note_change(const QString& folder)
{
    {
        std::lock_guard<std::mutex> hold(change_lock_);
        bool listed = false;
        for (const QString& entry : changes_)
            listed = listed || is_inside(entry, folder);
        // A folder covers the changes listed inside it: a small run takes one folder, and this one is it.
        if (!listed) {
            changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                          [&folder](const QString& entry) { return is_inside(folder, entry); }),
                           changes_.end());
            changes_ << folder;
        }
    }
    set_next_sync(clock_->now());
}

void StoreSyncClient::slot_directoryChanged(const QString& path)
{
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(path));
    sync_trace(QStringLiteral("###directory_Changed(%1)!!!").arg(folder));
    note_change(folder);
}

void StoreSyncClient::slot_fileChanged(const QString& path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    const QString folder = native.left(native.lastIndexOf(QDir::separator()));
    sync_trace(QStringLiteral("###file_Changed(%1)in(%2)!!!").arg(native, folder));
    note_change(folder);
}

void StoreSyncClient::emit_sync_status(const QString& key, int code, const QString& text)
{
    sync_trace(QStringLiteral("###同步状态改变了-函数内部发出信号 %1:%2:%3").arg(key).arg(code).arg(text));
    emit signal_SyncStatusChanged(key, code, text);
}

bool StoreSyncClient::due_now()
{
    std::lock_guard<std::mutex> hold(time_lock_);
    const QDateTime now = clock_->now();
    if (now < next_sync_)
        return false;
    next_sync_ = next_sync_.addSecs(kRunSpacingSeconds);
    // After a long suspend the old rhythm lies in the past: start it again from now.
    if (next_sync_ <= now)
        next_sync_ = now.addSecs(kRunSpacingSeconds);
    return true;
}

bool StoreSyncClient::is_mount_point(const QString& folder) const
{
    return mount_point_ ? mount_point_(folder) : syncmounts::is_mount_point(folder);
}

QString StoreSyncClient::mounts_file(const QString& key) const
{
    const QString folder = cache_folder_.isEmpty() ? sync_cache_folder() : cache_folder_;
    return folder + "/mounts/" + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString StoreSyncClient::mount_path(const QString& folder, const QString& point)
{
    if (point.startsWith('/'))
        return point;
    return point.isEmpty() ? folder : folder + '/' + local_form(point);
}

SyncMountRecord& StoreSyncClient::mounts_of(const QString& key)
{
    SyncMountRecord& mounts = mounts_[key];
    if (mounts_loaded_.count(key) == 0) {
        mounts = read_mount_record(mounts_file(key), kMaxMountsFile);
        // One that cannot be read now is read again at the next turn.
        if (mounts.unreadable == 0)
            mounts_loaded_.insert(key);
    }
    return mounts;
}

int StoreSyncClient::keep_mounts(const QString& key, const SyncMountRecord& record, SyncMountRecord& on_disk)
{
    SyncMountRecord& kept = mounts_of(key);
    const QString file = mounts_file(key);
    on_disk = read_mount_record(file, kMaxMountsFile);
    // What cannot be read is not written over: it may name a disk that is not here.
    if (on_disk.unreadable != 0)
        return on_disk.unreadable;
    if (on_disk == record) {
        kept = record;
        kept.found = true;
        return 0;
    }
    const int error = write_mount_record(file, record);
    if (error == 0) {
        kept = on_disk = record;
        kept.found = true;
        return 0;
    }
    sync_trace(QStringLiteral("###无法写入挂载点记录:") + file);
    on_disk = read_mount_record(file, kMaxMountsFile);
    // The record on disk may lack the new ones, the one here must lack none; it is written again next turn.
    for (auto it = record.points.constBegin(); it != record.points.constEnd(); ++it)
        kept.points.insert(it.key(), it.value());
    kept.afresh = false;
    if (kept.above.isEmpty()) {
        kept.above = record.above;
        kept.above_disk = record.above_disk;
    }
    return error;
}

void StoreSyncClient::mount_table_changed()
{
    // The look touches no disk, but it runs where a disk that hangs cannot stop the window.
    mounts_changed_ = true;
    wake();
}

void StoreSyncClient::look_at_mounts()
{
    const syncmounts::MountTable table = syncmounts::MountTable::read();
    const QMap<QString, QString> folders = sync_folders();
    for (auto it = mounts_around_.begin(); it != mounts_around_.end();)
        it = folders.contains(it->first) ? std::next(it) : mounts_around_.erase(it);
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        // Where the root was when a look at it last answered: a disk that does not answer is not asked here.
        QString real;
        if (!gate_->seen_real(it.value(), real))
            continue;
        const QStringList now = table.around(real.isEmpty() ? QDir::cleanPath(it.value()) : real);
        auto seen = mounts_around_.find(it.key());
        const bool changed = seen != mounts_around_.end() && seen->second != now;
        mounts_around_[it.key()] = now;
        if (!changed)
            continue;
        // A disk that came covers the folders that were watched there; one that went leaves its watches.
        sync_trace(QStringLiteral("###挂载点有变化:") + it.value());
        ask_renewal(it.key());
        note_change(it.value());
    }
}

bool StoreSyncClient::retry_due()
{
    return !retry_.isEmpty() && clock_->now() >= retry_at_;
}

void StoreSyncClient::schedule_retry(int result, bool full, const QStringList& changed)
{
    // A failed run failed each of its folders.
    QStringList again;
    if (result > 0)
        again = retry_now_;
    else if (result < 0 && !stop_)
        again = full ? QStringList(sync_folders().values()) : changed;
    again.removeDuplicates();
    if (again.isEmpty()) {
        retry_.clear();
        retry_wait_ms_ = 0;
        return;
    }
    retry_wait_ms_ = retry_wait_ms_ == 0 ? wake_ms_ : std::min<qint64>(retry_wait_ms_ * 2, kRunSpacingSeconds * 1000);
    retry_ = again;
    retry_at_ = clock_->now().addMSecs(retry_wait_ms_);
    sync_trace(QStringLiteral("###稍后重试:%1 %2ms").arg(retry_.join(' ')).arg(retry_wait_ms_));
}

void StoreSyncClient::thread_RunSync()
{
    std::unique_lock<std::mutex> lock(wake_lock_);
    auto woken = [this] { return stop_ || mounts_changed_; };
    while (!stop_) {
        // A change of the mount table is looked at when it comes; the wake-up keeps its time.
        const QDateTime wake_at = clock_->now().addMSecs(wake_ms_);
        clock_->wait(lock, wake_cv_, wake_ms_, woken);
        while (!stop_ && mounts_changed_.exchange(false)) {
            lock.unlock();
            look_at_mounts();
            lock.lock();
            clock_->wait(lock, wake_cv_, static_cast<int>(std::max<qint64>(0, clock_->now().msecsTo(wake_at))), woken);
        }
        if (stop_)
            break;
        lock.unlock();
        // Each wake-up looks too: a folder added since is compared with what is mounted now from then on.
        look_at_roots();
        look_at_mounts();
        look_at_unseen_changes();
        const bool due = due_now();
        const bool retry = retry_due();
        if (due || retry) {
            sync_trace(QStringLiteral("###thread_RunSync(enter sync process)!!!"));
            QStringList changed;
            {
                std::lock_guard<std::mutex> hold(change_lock_);
                changed = changes_;
                changes_.clear();
            }
            // The first run after sync_now is full and covers whatever changed before it; so does the hourly
            // one, and a retry adds its folders to the changed ones.
            const bool full = force_full_.exchange(false) || (due && changed.isEmpty());
            if (full)
                changed.clear();
            else if (retry)
                for (const QString& folder : retry_)
                    if (!changed.contains(folder))
                        changed << folder;
            int result = startSyncWork(full, changed);
            for (int retry = 0; result == -1 && retry < kRetries && !stop_; ++retry) {
                {
                    std::unique_lock<std::mutex> pause(wake_lock_);
                    clock_->wait(pause, wake_cv_, kRetryMs, [this] { return stop_.load(); });
                }
                if (stop_)
                    break;
                result = startSyncWork(full, changed);
            }
            schedule_retry(result, full, changed);
        }
        lock.lock();
    }
    lock.unlock();
    emit clientStopAndDelete();
}

void StoreSyncClient::look_at_roots()
{
    const QMap<QString, QString> folders = sync_folders();
    for (auto it = roots_.begin(); it != roots_.end();)
        it = folders.contains(it->first) ? std::next(it) : roots_.erase(it);
    const syncmounts::MountTable table = syncmounts::MountTable::read();
    for (auto it = folders.constBegin(); it != folders.constEnd() && !stop_; ++it) {
        // From a thread of its own: a disk that does not answer holds up no other folder.
        const SyncFolderGate::Root seen_now = gate_->look_at_root(it.value(), table);
        if (!seen_now.answered && stop_)
            break;
        const QString problem = seen_now.answered ? seen_now.problem : QString::fromUtf8(kRootSilent);
        auto seen = roots_.find(it.key());
        const bool first = seen == roots_.end();
        const QString before = first ? QString() : seen->second;
        roots_[it.key()] = problem;
        if (first || problem == before) {
            if (problem.isEmpty() && seen_now.seen && watched_elsewhere(it.key(), seen_now.device, seen_now.inode)) {
                // Another folder took the path (the watched one was moved away): this one is followed.
                sync_trace(QStringLiteral("###同步目录已换成另一个文件夹:") + it.value());
                ask_renewal(it.key());
                note_change(it.value());
            }
            continue;
        }
        if (!problem.isEmpty()) {
            // Gone (or put out of reach): the row says so now, not at the next run.
            sync_trace(QStringLiteral("###同步目录不可用:") + it.value() + " " + problem);
            emit_sync_status(it.key(), 4, problem);
            StoreSyncFolderResult result;
            result.folder_key = it.key();
            result.failure = problem;
            std::vector<StoreSyncFolderResult> results{result};
            finish_run(1, results);
            continue;
        }
        // Back: nothing watched it meanwhile, so its tree is watched anew and a run looks at all of it.
        sync_trace(QStringLiteral("###同步目录又可用了:") + it.value());
        ask_renewal(it.key());
        note_change(it.value());
    }
}

bool StoreSyncClient::watched_elsewhere(const QString& key, quint64 device, quint64 inode)
{
    std::lock_guard<std::mutex> hold(monitors_lock_);
    auto m = monitors_.find(key);
    return m != monitors_.end() && m->second->watches_other_than(device, inode);
}

void StoreSyncClient::look_at_unseen_changes()
{
    const QMap<QString, QString> folders = sync_folders();
    std::map<QString, int> refused;
    QStringList renew;
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        for (const auto& m : monitors_) {
            if (const int error = m.second->cannot_watch())
                refused[m.first] = error;
            // Refused watches are asked for again at the next registration; an instance only by a new monitor,
            // and so is a disk the registration left out that answered since.
            const QStringList left_out = m.second->left_out_disks();
            if (!m.second->has_instance() ||
                std::any_of(left_out.cbegin(), left_out.cend(), [](const QString& d) { return !SyncDiskLooks::waiting(d); }))
                renew << m.first;
        }
    }
    for (const QString& key : renew)
        ask_renewal(key);
    for (auto it = cannot_watch_.begin(); it != cannot_watch_.end();) {
        if (refused.count(it->first) == 0) {
            if (folders.contains(it->first))
                sync_trace(QStringLiteral("###又能监控同步目录了:") + folders.value(it->first));
            it = cannot_watch_.erase(it);
        } else {
            ++it;
        }
    }
    QStringList changed;
    for (const auto& r : refused) {
        if (!folders.contains(r.first))
            continue;
        // Unwatched, it may have changed at any time: looked at as a change would have it.
        if (cannot_watch_[r.first] != r.second)
            sync_trace(QStringLiteral("###无法监控同步目录（%1），每次唤醒时同步:%2")
                      .arg(QString::fromLocal8Bit(std::strerror(r.second)), folders.value(r.first)));
        cannot_watch_[r.first] = r.second;
        changed << folders.value(r.first);
    }
    {
        // A disk that did not answer at a turn and answered since: the turn left it out.
        std::lock_guard<std::mutex> hold(identities_lock_);
        for (auto it = silent_.begin(); it != silent_.end();) {
            const bool waits = std::any_of(it->second.cbegin(), it->second.cend(),
                                           [](const QString& disk) { return SyncDiskLooks::waiting(disk); });
            if (!waits && folders.contains(it->first))
                changed << folders.value(it->first);
            it = waits && folders.contains(it->first) ? std::next(it) : silent_.erase(it);
        }
    }
    changed.removeDuplicates();
    for (const QString& folder : changed)
        note_change(folder);
}

void StoreSyncClient::ask_renewal(const QString& key)
{
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        ++renewals_[key].asked;
    }
    QMetaObject::invokeMethod(this, [this, key] { renew_monitor(key); }, Qt::QueuedConnection);
}

StoreSyncClient::Renewals StoreSyncClient::renewals(const QString& key) const
{
    std::lock_guard<std::mutex> hold(monitors_lock_);
    const auto it = renewals_.find(key);
    return it != renewals_.end() ? it->second : Renewals();
}

void StoreSyncClient::renew_monitor(const QString& key)
{
    const QString path = sync_folders().value(key);
    std::lock_guard<std::mutex> hold(monitors_lock_);
    auto m = monitors_.find(key);
    if (stop_ || path.isEmpty() || m == monitors_.end())
        return;
    // One registration of a folder at a time: one still running (it may wait in a disk for good) is renewed
    // once it ends, and holds the folder's only instance meanwhile.
    if (m->second->loading()) {
        renew_after_.insert(key);
        return;
    }
    renew_after_.erase(key);
    // A fresh monitor: the old one may still hold the watches of a folder that was moved away.
    delete m->second;
    m->second = new_monitor(key, path);
}

StoreSyncMonitor* StoreSyncClient::new_monitor(const QString& key, const QString& path)
{
    auto* monitor = new StoreSyncMonitor(this, path, watch_calls_, gate_);
    // Made now, it answers every renewal asked so far once its registration has ended.
    const int answers = renewals_[key].asked;
    connect(monitor, &StoreSyncMonitor::loaded, this, [this, key, answers] {
        bool again = false;
        {
            std::lock_guard<std::mutex> hold(monitors_lock_);
            Renewals& renewals = renewals_[key];
            renewals.done = std::max(renewals.done, answers);
            again = renew_after_.count(key) > 0;
        }
        if (again)
            renew_monitor(key);
    }, Qt::QueuedConnection);
    monitor->start_load_thread();
    return monitor;
}


int StoreSyncClient::startSyncWork(bool full, const QStringList& changed)
{
    QMap<QString, QString> folders;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        folders = folders_;
    }
    if (folders.isEmpty())
        return 0;
    if (stop_)
        return -1;
    run_results_.clear();
    retry_now_.clear();
    // A stop ends a running run at its next block.
    StoreLinkCalls calls = calls_;
    calls.send = [this, send = calls_.send](VL_ContHandle handle, const char* data, int length) {
        return !stop_ && send && send(handle, data, length);
    };
    calls.recv = [this, recv = calls_.recv](VL_ContHandle handle, char* buffer, int length, int* received) {
        return !stop_ && recv && recv(handle, buffer, length, received);
    };
    StoreSyncLink link(address_list_, peer_id_, calls);
    if (!link.transfer.connectStore()) {
        sync_trace(QStringLiteral("FAIL:连接仓库失败"));
        // Every folder shows that its store cannot be reached until a run reaches it.
        QStringList keys;
        {
            std::lock_guard<std::mutex> hold(folders_lock_);
            keys = folders_.keys();
        }
        for (const QString& key : keys)
            emit_sync_status(key, 0);
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            StoreSyncFolderResult result;
            result.folder_key = it.key();
            result.failure = QStringLiteral("无法连接仓库，未同步");
            run_results_.push_back(result);
        }
        return finish_run(-1, run_results_);
    }
    if (full) {
        sync_trace(QStringLiteral("###SUCC:是大同步"));
        return finish_run(startTotalSync(link), run_results_);
    }
    sync_trace(QStringLiteral("###SUCC:是小同步"));
    const int result = start_small_sync(link, changed);
    sync_trace(QStringLiteral("###SUCC:同步完成后，重新扫描一下监控"));
    reload_monitors();
    return finish_run(result, run_results_);
}

int StoreSyncClient::finish_run(int outcome, std::vector<StoreSyncFolderResult>& results)
{
    const QDateTime now = clock_->now();
    for (StoreSyncFolderResult& result : results) {
        result.finished = now;
        {
            std::lock_guard<std::mutex> hold(results_lock_);
            results_[result.folder_key] = result;
        }
        emit signal_SyncFolderResult(result);
    }
    results.clear();
    return outcome;
}

void StoreSyncClient::reload_monitors()
{
    std::lock_guard<std::mutex> hold(monitors_lock_);
    for (auto& m : monitors_)
        m.second->start_load_thread();
}

void StoreSyncClient::take_turn(StoreSyncLink& link, const QString& key, const QString& folder, const QString& sub)
{
    run_results_.emplace_back();
    const std::size_t index = run_results_.size() - 1;
    if (link.transfer.handle() == nullptr && !link.unreachable) {
        link.unreachable = !link.transfer.connectStore();
        link.carried = false;
        link.turns.clear();
    }
    if (link.transfer.handle() == nullptr) {
        // The row says the folder was not reached, rather than stay as it was.
        link.failed = true;
        StoreSyncFolderResult& result = run_results_[index];
        result.folder_key = key;
        result.failure = QStringLiteral("无法连接仓库，未同步");
        sync_trace(QStringLiteral("###FAIL:startSyncWork:") + folder + " " + result.failure);
        emit_sync_status(key, 4, result.failure);
        return;
    }
    link.turns.push_back(index);
    StoreSyncTurn(*this, link, key, folder, sub, run_results_[index]).run();
}

void StoreSyncClient::link_broke(StoreSyncLink& link)
{
    link.failed = true;
    // The store may lack what the turns on it sent: their last stream or the end of the run did not arrive.
    for (const std::size_t index : link.turns) {
        StoreSyncFolderResult& result = run_results_[index];
        if (result.ok) {
            result.ok = false;
            result.failure = QStringLiteral("与仓库的连接中断，同步未完成");
        }
    }
    link.turns.clear();
    link.carried = false;
    link.transfer.close();
}

int StoreSyncClient::end_run(StoreSyncLink& link)
{
    if (link.transfer.handle() != nullptr && send_over(link.transfer) < 0)
        link_broke(link);
    return link.failed ? -1 : 1;
}

int StoreSyncClient::startTotalSync(StoreSyncLink& link)
{
    sync_trace(QStringLiteral("###enter大同步"));
    QMap<QString, QString> folders;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        folders = folders_;
    }
    for (auto it = folders.constBegin(); it != folders.constEnd() && !stop_; ++it) {
        sync_trace(QStringLiteral("大同步%1: %2").arg(it.key(), it.value()));
        take_turn(link, it.key(), it.value(), QString());
    }
    const int outcome = end_run(link);
    if (outcome > 0)
        sync_trace(QStringLiteral("###leave大同步"));
    return outcome;
}

int StoreSyncClient::start_small_sync(StoreSyncLink& link, const QStringList& changed)
{
    sync_trace(QStringLiteral("###enter小同步"));
    QMap<QString, QString> folders;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        folders = folders_;
    }
    // One step per sync folder, for the last changed folder of it in text order; the changed folders that step
    // does not cover wait for the next run.
    QStringList sorted = changed;
    sorted.sort();
    QMap<QString, QString> chosen;
    QMap<QString, QStringList> seen;
    for (const QString& folder : sorted)
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it)
            if (is_inside(it.value(), folder)) {
                chosen[it.key()] = folder;
                seen[it.key()] << folder;
            }
    QStringList later;
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it)
        for (const QString& folder : it.value())
            if (!is_inside(chosen[it.key()], folder))
                later << folder;
    if (!later.isEmpty()) {
        {
            std::lock_guard<std::mutex> hold(change_lock_);
            for (const QString& folder : later)
                if (!changes_.contains(folder))
                    changes_ << folder;
        }
        set_next_sync(clock_->now());
    }

    widen_ = false;
    for (auto it = chosen.constBegin(); it != chosen.constEnd() && !stop_; ++it) {
        QString folder;
        {
            std::lock_guard<std::mutex> hold(folders_lock_);
            folder = folders_.value(it.key());
        }
        // The folder left the client meanwhile.
        if (folder.isEmpty())
            return 0;
        // Nothing of the folder is looked at before the gate let it in: the turn finds what is left of the path.
        const QString sub = is_inside(folder, it.value()) ? store_relative_path(it.value(), folder) : QString();
        sync_trace(QStringLiteral("小同步%1: %2").arg(it.key(), sub));
        emit_sync_status(it.key(), 3);
        take_turn(link, it.key(), folder, sub);
    }
    // A file sent with another name elsewhere changed there too: every folder is looked at in this run.
    if (widen_) {
        sync_trace(QStringLiteral("###有多个名称的文件改变了，同步全部目录"));
        for (auto it = folders.constBegin(); it != folders.constEnd() && !stop_; ++it) {
            if (chosen.contains(it.key()) && chosen.value(it.key()) == it.value())
                continue;
            take_turn(link, it.key(), it.value(), QString());
        }
    }
    const int outcome = end_run(link);
    if (outcome > 0)
        sync_trace(QStringLiteral("###leave小同步"));
    return outcome;
}

QList<StoreSyncSkippedName> StoreSyncClient::keep_left_out(const QString& key, const QString& sub,
                                                           const QList<StoreSyncSkippedName>& named)
{
    const QString part = local_form(sub);
    std::lock_guard<std::mutex> hold(identities_lock_);
    QList<StoreSyncSkippedName>& kept = left_out_[key];
    QList<StoreSyncSkippedName> all;
    if (!sub.isEmpty())
        for (const StoreSyncSkippedName& name : kept)
            if (name.path != part && !name.path.startsWith(part + '/'))
                all.append(name);
    all.append(named);
    kept = all;
    return all;
}

QSet<QString> StoreSyncClient::note_silent(const QString& key, const QString& folder,
                                           const SyncFolderGate::Passage& passage)
{
    QSet<QString> places;
    for (const QString& place : passage.silent_places) {
        sync_trace(QStringLiteral("###磁盘没有响应:") + place);
        places.insert(store_relative_path(place, folder));
    }
    std::lock_guard<std::mutex> hold(identities_lock_);
    if (passage.silent_disks.isEmpty())
        silent_.erase(key);
    else
        silent_[key] = passage.silent_disks;
    return places;
}

int StoreSyncClient::send_over(StoreSyncTransfer& transfer)
{
    // The acknowledgment of the last stream has no later answer to come with: it is read here. A store still
    // sending it when the connection closes fails that send and drops the connection with the end unread.
    if (!transfer.take_acks() ||
        !store_ask(transfer, StoreSyncRequest::EndOfRun, StoreTextMap{{"req_file", "over"}}))
        return -1;
    // Everything the store keeps has been answered or acknowledged by now. The connection closes next, and a
    // close keeps unacknowledged bytes only for its short linger; the store closes its end once it has read
    // "over", which ends the wait too. A stop does not wait.
    if (!stop_)
        transfer.flush(kEndOfRunWaitMs);
    return 1;
}
