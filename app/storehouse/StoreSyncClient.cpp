#include "storehouse/StoreSyncClient.h"

#include "storehouse/StoreSyncMonitor.h"
#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/SyncCacheFileName.h"
#include "storehouse/SyncDeltaFiles.h"

#include <QDir>
#include <QFile>

#include <dirent.h>

#include <cstdio>
#include <set>

namespace {

void trace(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

bool ask(StoreSyncTransfer& transfer, qint32 type, const StoreTextMap& payload)
{
    StoreSyncRequest request(&transfer, type, StoreSyncRequest::TextMap);
    request.set_map_payload(payload);
    request.write_header();
    return request.send();
}

bool ask(StoreSyncTransfer& transfer, qint32 type, const StoreRecordMap& payload)
{
    StoreSyncRequest request(&transfer, type, StoreSyncRequest::RecordMap);
    request.set_record_payload(payload);
    request.write_header();
    return request.send();
}

template <class Map>
bool answer(StoreSyncTransfer& transfer, Map& map)
{
    StoreSyncRequest reply(&transfer);
    return reply.receive() && reply.decode(map);
}

// Store paths ("\a\b") at or below another.
bool store_inside(const QString& folder, const QString& path)
{
    return path == folder || path.startsWith(folder + '\\');
}

bool can_list(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr)
        return false;
    ::closedir(dir);
    return true;
}

// Why the sync folder cannot be synchronised now; empty when it can.
QString root_problem(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink())
        return QStringLiteral("同步目录是链接，未同步");
    if (!info.exists())
        return QStringLiteral("同步目录不存在，未同步");
    if (!info.isDir())
        return QStringLiteral("同步目录不是文件夹，未同步");
    if (!can_list(folder))
        return QStringLiteral("同步目录无法读取，未同步");
    return QString();
}

// The entries below root, keyed by their store path against base. What cannot be seen (a folder that cannot be
// listed, a link, anything but a file or folder) goes to unknown, so that the store keeps what it has there.
void scan_local_folder(const QString& root, const QString& base, QMap<QString, QFileInfo>& local,
                       QStringList& unknown)
{
    DIR* dir = ::opendir(QFile::encodeName(root).constData());
    if (dir == nullptr) {
        unknown << store_relative_path(root, base);
        return;
    }
    QStringList folders;
    while (dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QFileInfo info(root + '/' + name);
        const QString key = store_relative_path(info.absoluteFilePath(), base);
        if (info.isSymLink() || (!info.isDir() && !info.isFile())) {
            unknown << key;
            continue;
        }
        local.insert(key, info);
        if (info.isDir())
            folders << info.absoluteFilePath();
    }
    ::closedir(dir);
    for (const QString& folder : folders)
        scan_local_folder(folder, base, local, unknown);
}

QString local_form(const QString& store_path)
{
    QString relative;
    return local_relative_path(store_path, relative) ? relative : QString();
}

} // namespace

// ---- SyncTimeComparer ----

int SyncTimeComparer::compare(const QDateTime& a, const QDateTime& b) const
{
    // Whole seconds, as the store keeps them.
    const qint64 sa = a.toMSecsSinceEpoch() / 1000;
    const qint64 sb = b.toMSecsSinceEpoch() / 1000;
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
{
    trace(QStringLiteral("###仓库同步初始化:") + QString::fromStdString(account_) + " " +
          QString::fromStdString(address_list_) + " " + QString::fromStdString(peer_id_));
    next_sync_ = clock_->now().addYears(100);
}

StoreSyncClient::~StoreSyncClient()
{
    stop_ = true;
    wake();
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        if (thread_.joinable())
            thread_.join();
    }
    std::lock_guard<std::mutex> hold(monitors_lock_);
    for (auto& m : monitors_)
        delete m.second;
    monitors_.clear();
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
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        std::lock_guard<std::mutex> hold_monitors(monitors_lock_);
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            if (folders_.contains(it.key()))
                continue;
            const QString path = QDir::toNativeSeparators(QDir::cleanPath(it.value()));
            folders_.insert(it.key(), path);
            auto* monitor = new StoreSyncMonitor(this, path);
            monitors_[it.key()] = monitor;
            monitor->start_load_thread();
            added = true;
        }
        for (const QString& key : folders_.keys()) {
            if (folders.contains(key))
                continue;
            folders_.remove(key);
            auto m = monitors_.find(key);
            if (m != monitors_.end()) {
                delete m->second;
                monitors_.erase(m);
            }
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
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        for (auto& m : monitors_)
            delete m.second;
        monitors_.clear();
    }
    connect(this, &StoreSyncClient::clientStopAndDelete, this, &StoreSyncClient::slot_deleteClientSelf,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    set_next_sync(clock_->now().addYears(100));
    const bool was_stopped = stop_.exchange(true);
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
        if (!listed)
            changes_ << folder;
    }
    set_next_sync(clock_->now());
}

void StoreSyncClient::slot_directoryChanged(const QString& path)
{
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(path));
    trace(QStringLiteral("###directory_Changed(%1)!!!").arg(folder));
    note_change(folder);
}

void StoreSyncClient::slot_fileChanged(const QString& path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    const QString folder = native.left(native.lastIndexOf(QDir::separator()));
    trace(QStringLiteral("###file_Changed(%1)in(%2)!!!").arg(native, folder));
    note_change(folder);
}

void StoreSyncClient::emit_sync_status(const QString& key, int code, const QString& text)
{
    trace(QStringLiteral("###同步状态改变了-函数内部发出信号 %1:%2:%3").arg(key).arg(code).arg(text));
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

void StoreSyncClient::thread_RunSync()
{
    std::unique_lock<std::mutex> lock(wake_lock_);
    while (!stop_) {
        clock_->wait(lock, wake_cv_, wake_ms_, [this] { return stop_.load(); });
        if (stop_)
            break;
        lock.unlock();
        if (due_now()) {
            trace(QStringLiteral("###thread_RunSync(enter sync process)!!!"));
            QStringList changed;
            {
                std::lock_guard<std::mutex> hold(change_lock_);
                changed = changes_;
                changes_.clear();
            }
            // The first run after sync_now is full and covers whatever changed before it.
            const bool full = force_full_.exchange(false) || changed.isEmpty();
            if (full)
                changed.clear();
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
        }
        lock.lock();
    }
    lock.unlock();
    emit clientStopAndDelete();
}

int StoreSyncClient::startSyncWork(bool full, const QStringList& changed)
{
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        if (folders_.isEmpty())
            return 0;
    }
    if (stop_)
        return -1;
    // A stop ends a running run at its next block.
    StoreLinkCalls calls = calls_;
    calls.send = [this, send = calls_.send](VL_ContHandle handle, const char* data, int length) {
        return !stop_ && send && send(handle, data, length);
    };
    calls.recv = [this, recv = calls_.recv](VL_ContHandle handle, char* buffer, int length, int* received) {
        return !stop_ && recv && recv(handle, buffer, length, received);
    };
    StoreSyncTransfer transfer(address_list_, peer_id_, calls);
    if (!transfer.connectStore()) {
        trace(QStringLiteral("FAIL:连接仓库失败"));
        // Every folder shows that its store cannot be reached until a run reaches it.
        QStringList keys;
        {
            std::lock_guard<std::mutex> hold(folders_lock_);
            keys = folders_.keys();
        }
        for (const QString& key : keys)
            emit_sync_status(key, 0);
        return -1;
    }
    if (full) {
        trace(QStringLiteral("###SUCC:是大同步"));
        return startTotalSync(transfer);
    }
    trace(QStringLiteral("###SUCC:是小同步"));
    const int result = start_small_sync(transfer, changed);
    trace(QStringLiteral("###SUCC:同步完成后，重新扫描一下监控"));
    reload_monitors();
    return result;
}

void StoreSyncClient::reload_monitors()
{
    std::lock_guard<std::mutex> hold(monitors_lock_);
    for (auto& m : monitors_)
        m.second->start_load_thread();
}

int StoreSyncClient::startTotalSync(StoreSyncTransfer& transfer)
{
    trace(QStringLiteral("###enter大同步"));
    QMap<QString, QString> folders;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        folders = folders_;
    }
    for (auto it = folders.constBegin(); it != folders.constEnd() && !stop_; ++it) {
        trace(QStringLiteral("大同步%1: %2").arg(it.key(), it.value()));
        if (sync_folder(transfer, it.key(), it.value(), QString()) < 0)
            return -1;
    }
    send_over(transfer);
    trace(QStringLiteral("###leave大同步"));
    return 1;
}

int StoreSyncClient::start_small_sync(StoreSyncTransfer& transfer, const QStringList& changed)
{
    trace(QStringLiteral("###enter小同步"));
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

    for (auto it = chosen.constBegin(); it != chosen.constEnd() && !stop_; ++it) {
        QString folder;
        {
            std::lock_guard<std::mutex> hold(folders_lock_);
            folder = folders_.value(it.key());
        }
        // The folder left the client meanwhile.
        if (folder.isEmpty())
            return 0;
        // A changed folder that is gone: its nearest remaining parent shows what went.
        QString scan = it.value();
        while (scan != folder && !QFileInfo::exists(scan) && is_inside(folder, scan))
            scan = QFileInfo(scan).path();
        if (!is_inside(folder, scan))
            scan = folder;
        const QString sub = store_relative_path(scan, folder);
        trace(QStringLiteral("小同步%1: %2").arg(it.key(), sub));
        emit_sync_status(it.key(), 3);
        if (sync_folder(transfer, it.key(), folder, sub) < 0)
            return -1;
    }
    send_over(transfer);
    trace(QStringLiteral("###leave小同步"));
    return 1;
}

int StoreSyncClient::sync_folder(StoreSyncTransfer& transfer, const QString& key, const QString& folder,
                                 const QString& sub)
{
    // A turn that ends early says why; the run is tried again (a stop is no failure to retry).
    auto fail = [&](const char* what) {
        trace(QStringLiteral("###FAIL:startSyncWork:") + QString::fromUtf8(what));
        emit_sync_status(key, 4, stop_ ? QStringLiteral("同步已停止") : QStringLiteral("与仓库的连接断开，同步未完成"));
        return -1;
    };
    emit_sync_status(key, 1);
    const QString root = sub.isEmpty() ? folder : folder + '/' + local_form(sub);
    QString problem = root_problem(folder);
    if (problem.isEmpty() && root != folder && QFileInfo(root).isSymLink())
        problem = QStringLiteral("同步子目录是链接，未同步");
    if (problem.isEmpty() && root != folder && QFileInfo(root).isDir() && !can_list(root))
        problem = QStringLiteral("同步子目录无法读取，未同步");
    if (!problem.isEmpty()) {
        trace(QStringLiteral("###FAIL:startSyncWork:") + folder + " " + problem);
        emit_sync_status(key, 4, problem);
        return 1;
    }

    QString free_space;
    const int permission = getAuthPermission(transfer, key, free_space);
    if (permission < 0)
        return fail("验证同步权限,连接断开");
    if (permission == 0) {
        trace(QStringLiteral("###FAIL:startSyncWork:验证同步权限,没有权限"));
        emit_sync_status(key, 4, QStringLiteral("仓库拒绝同步该目录，未同步"));
        return 1;
    }
    trace(QStringLiteral("###SUCC:startSyncWork:验证同步权限成功"));
    emit_sync_status(key, 5, free_space);
    emit_sync_status(key, 3);

    StoreRecordMap remote;
    if (request_directory_list(transfer, key, sub, remote) < 0)
        return fail("获取仓库目录列表,连接断开");
    trace(QStringLiteral("###SUCC:startSyncWork:获取仓库目录列表 成功"));

    QMap<QString, QFileInfo> local;
    QStringList unknown;
    if (QFileInfo(root).isDir())
        scan_local_folder(root, folder, local, unknown);

    // The comparison. An entry that turned between file and folder goes from the store before the new one
    // comes, so the delete cannot take the upload with it.
    QMap<QString, QFileInfo> uploads, deltas;
    StoreRecordMap deletes, replaced;
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        auto r = remote.constFind(it.key());
        if (r == remote.constEnd()) {
            uploads.insert(it.key(), it.value());
        } else if (r->isFolder != it.value().isDir()) {
            replaced.insert(it.key(), *r);
            uploads.insert(it.key(), it.value());
        } else if (!r->isFolder && comparer_.compare(it.value().lastModified(), r->modified) != 0) {
            deltas.insert(it.key(), it.value());
        }
    }
    for (auto it = remote.constBegin(); it != remote.constEnd(); ++it) {
        if (local.contains(it.key()) || replaced.contains(it.key()))
            continue;
        bool hidden = false;
        for (const QString& u : unknown)
            hidden = hidden || store_inside(u, it.key());
        if (!hidden)
            deletes.insert(it.key(), it.value());
    }

    for (auto it = replaced.constBegin(); it != replaced.constEnd(); ++it) {
        if (stop_)
            return fail("停止");
        trace(QStringLiteral("###startTotalSync-要删除的:") + it.key());
        if (delete_remote_file(transfer, it.value()) < 0)
            return fail("删除,连接断开");
    }
    for (auto it = uploads.constBegin(); it != uploads.constEnd(); ++it) {
        if (stop_)
            return fail("停止");
        trace(QStringLiteral("###startTotalSync-要上传的:") + it.key());
        if (upload_file(transfer, it.value(), folder) < 0)
            return fail("上传,连接断开");
    }
    // A deleted folder takes its entries with it.
    QStringList gone;
    for (auto it = replaced.constBegin(); it != replaced.constEnd(); ++it)
        if (it.value().isFolder)
            gone << it.key();
    for (auto it = deletes.constBegin(); it != deletes.constEnd(); ++it) {
        if (stop_)
            return fail("停止");
        bool covered = false;
        for (const QString& g : gone)
            covered = covered || store_inside(g, it.key());
        if (covered)
            continue;
        trace(QStringLiteral("###startTotalSync-要删除的:") + it.key());
        const int result = delete_remote_file(transfer, it.value());
        if (result < 0)
            return fail("删除,连接断开");
        if (result == 1 && it.value().isFolder)
            gone << it.key();
    }
    for (auto it = deltas.constBegin(); it != deltas.constEnd(); ++it) {
        if (stop_)
            return fail("停止");
        trace(QStringLiteral("###startTotalSync-要做差量更新的") + it.key());
        if (delta_update_file(transfer, it.value(), folder, remote.value(it.key())) < 0)
            return fail("差量更新,连接断开");
    }
    emit_sync_status(key, 4);
    return 1;
}

int StoreSyncClient::getAuthPermission(StoreSyncTransfer& transfer, const QString& key, QString& free_space)
{
    if (!ask(transfer, StoreSyncRequest::Permission,
             StoreTextMap{{"req_email", QString::fromStdString(account_)}, {"req_uuid", key}}))
        return -1;
    StoreTextMap reply;
    if (!answer(transfer, reply))
        return -1;
    free_space = reply.value("free_diskspace");
    trace(QStringLiteral("###enter:getAuthPermission获得结果qmap_ret.size(): %1:%2").arg(reply.size()).arg(free_space));
    return reply.value("auth_result") == QLatin1String("yes") ? 1 : 0;
}

int StoreSyncClient::request_directory_list(StoreSyncTransfer& transfer, const QString& key, const QString& sub,
                                            StoreRecordMap& remote)
{
    if (!ask(transfer, StoreSyncRequest::List,
             StoreTextMap{{"req_email", QString::fromStdString(account_)}, {"req_uuid", key}, {"req_sub_path", sub}})) {
        trace(QStringLiteral("###FAIL:发出仓库 同步大类请求SendRequest"));
        return -1;
    }
    trace(QStringLiteral("###enter:获得结果"));
    if (!answer(transfer, remote)) {
        trace(QStringLiteral("###FAIL:发出仓库 同步大类请求RecvRequest"));
        return -1;
    }
    return 1;
}

int StoreSyncClient::upload_file(StoreSyncTransfer& transfer, const QFileInfo& info, const QString& base)
{
    StoreSyncFileRecord record = StoreSyncFileRecord::from_local(info, base);
    QFile file(info.absoluteFilePath());
    if (!info.isDir()) {
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        // What is announced is what the open file holds now; the stream sends exactly that many bytes.
        record.size = file.size();
        record.modified = file.fileTime(QFileDevice::FileModificationTime);
    }
    if (!ask(transfer, StoreSyncRequest::Upload, StoreRecordMap{{"req_file_upload", record}}))
        return -1;
    StoreTextMap reply;
    if (!answer(transfer, reply))
        return -1;
    if (reply.value("upload_result") != QLatin1String("yes"))
        return 0;
    if (record.isFolder)
        return 1;
    // The store's acknowledgment is read with its next answer, so the next request need not wait for it.
    StoreSyncRequest stream(&transfer);
    if (!stream.send_file(file, record.size, true))
        return transfer.handle() == nullptr ? -1 : 0;
    return 1;
}

int StoreSyncClient::delete_remote_file(StoreSyncTransfer& transfer, const StoreSyncFileRecord& record)
{
    if (!ask(transfer, StoreSyncRequest::Delete, StoreRecordMap{{"req_file", record}}))
        return -1;
    StoreTextMap reply;
    if (!answer(transfer, reply))
        return -1;
    return reply.value("result") == QLatin1String("yes") ? 1 : 0;
}

int StoreSyncClient::delta_update_file(StoreSyncTransfer& transfer, const QFileInfo& info, const QString& base,
                                      const StoreSyncFileRecord& remote)
{
    // An emptied file has no delta: it goes whole.
    if (QFileInfo(info.absoluteFilePath()).size() == 0)
        return upload_file(transfer, QFileInfo(info.absoluteFilePath()), base);
    const StoreSyncFileRecord record = StoreSyncFileRecord::from_local(info, base);
    if (!ask(transfer, StoreSyncRequest::DeltaRequest, StoreRecordMap{{"req_file", record}}))
        return -1;
    StoreRecordMap chunk_reply;
    if (!answer(transfer, chunk_reply))
        return -1;
    const StoreSyncFileRecord chunk = chunk_reply.value("req_chunk");
    if (chunk.size <= 0)
        return 0;

    const QString folder = cache_folder_.isEmpty() ? sync_cache_folder() : cache_folder_;
    const QDateTime now = QDateTime::currentDateTime();
    QString signature, delta;
    sync_cache_file_name(1, signature, folder, now);
    sync_cache_file_name(2, delta, folder, now);
    {
        StoreSyncRequest stream(&transfer);
        if (!stream.receive_signature(signature, chunk.size, remote.size) || QFileInfo(signature).size() == 0) {
            QFile::remove(signature);
            return transfer.handle() == nullptr ? -1 : 0;
        }
    }
    const int built = syncfiles::file_delta(QFile::encodeName(info.absoluteFilePath()).toStdString(),
                                            QFile::encodeName(signature).toStdString(),
                                            QFile::encodeName(delta).toStdString(), 2);
    QFile::remove(signature);
    if (built < 0 || QFileInfo(delta).size() == 0) {
        QFile::remove(delta);
        return 0;
    }
    StoreSyncFileRecord delta_record = StoreSyncFileRecord::from_local(QFileInfo(delta), folder);
    delta_record.path = record.path;
    delta_record.modified = record.modified;
    StoreTextMap reply;
    if (!ask(transfer, StoreSyncRequest::DeltaUpload, StoreRecordMap{{"req_file", delta_record}}) ||
        !answer(transfer, reply)) {
        QFile::remove(delta);
        return -1;
    }
    if (reply.value("result") != QLatin1String("yes")) {
        QFile::remove(delta);
        return 0;
    }
    {
        StoreSyncRequest stream(&transfer);
        if (!stream.send_file(delta, delta_record.size)) {
            QFile::remove(delta);
            return transfer.handle() == nullptr ? -1 : 0;
        }
    }
    const bool answered = answer(transfer, reply);
    QFile::remove(delta);
    if (!answered)
        return -1;
    return reply.value("result") == QLatin1String("yes") ? 1 : 0;
}

int StoreSyncClient::send_over(StoreSyncTransfer& transfer)
{
    // The acknowledgment of the last stream has no later answer to come with: it is read here. A store still
    // sending it when the connection closes fails that send and drops the connection with the end unread.
    if (!transfer.take_acks() ||
        !ask(transfer, StoreSyncRequest::EndOfRun, StoreTextMap{{"req_file", "over"}}))
        return -1;
    // The connection closes next, and a close keeps unacknowledged bytes only for its short linger. A stop
    // does not wait.
    if (!stop_)
        transfer.flush(kEndOfRunWaitMs);
    return 1;
}
