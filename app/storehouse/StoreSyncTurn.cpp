#include "storehouse/StoreSyncTurn.h"

#include "storehouse/StoreSyncAsk.h"
#include "storehouse/StoreSyncFileRecord.h"
#include "storehouse/SyncPlanRules.h"
#include "storehouse/SyncTurnTexts.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

using syncscan::BelowOpen;
using syncscan::LocalScan;
using syncscan::local_form;
using syncscan::open_below;
using syncscan::store_inside;
using namespace synctext;

namespace {

const QString kMissing = QStringLiteral("同步目录不存在，未同步");
const QString kRefused = QStringLiteral("仓库未接受此条目，下次同步再试");
const QString kRefusedDelete = QStringLiteral("仓库未删除此条目，下次同步再试");
const QString kUnconfirmed = QStringLiteral("仓库未确认收到此文件，下次同步再试");

// Below a folder the scan could not enter: what is there was not seen.
bool unseen(const LocalScan& scan, const QString& path)
{
    return std::any_of(scan.unknown.cbegin(), scan.unknown.cend(),
                       [&path](const QString& u) { return store_inside(u, path); });
}

// As for a folder that cannot be read: the store keeps what it has at and below the folder, nothing below it is
// sent, and it is named with why.
void leave_out_below(LocalScan& scan, const QString& point, const QString& why)
{
    const QString shown = local_form(point);
    for (auto it = scan.entries.begin(); it != scan.entries.end();)
        it = it.key() != point && store_inside(point, it.key()) ? scan.entries.erase(it) : std::next(it);
    auto inside = [&shown](const StoreSyncSkippedName& n) { return n.path.startsWith(shown + '/'); };
    scan.skipped.erase(std::remove_if(scan.skipped.begin(), scan.skipped.end(), inside), scan.skipped.end());
    for (auto it = scan.mounts.begin(); it != scan.mounts.end();)
        it = *it != point && store_inside(point, *it) ? scan.mounts.erase(it) : std::next(it);
    scan.unknown << point;
    scan.skipped.append({shown, why});
}

// What the store holds below a folder (store form) of its listing.
bool holds_below(const StoreRecordMap& remote, const QString& point)
{
    const QString prefix = point + '\\';
    auto it = remote.lowerBound(prefix);
    return it != remote.constEnd() && it.key().startsWith(prefix);
}

// A deleted folder takes its entries with it.
bool below(const QString& path, const QSet<QString>& folders)
{
    for (int at = path.lastIndexOf('\\'); at > 0; at = path.lastIndexOf('\\', at - 1))
        if (folders.contains(path.left(at)))
            return true;
    return false;
}

QString shown_name(const QString& store_key)
{
    QString relative;
    local_relative_path(store_key, relative);
    return relative;
}

} // namespace

StoreSyncTurn::StoreSyncTurn(StoreSyncClient& client, StoreSyncLink& link, const QString& key, const QString& folder,
                             const QString& sub, StoreSyncFolderResult& result)
    : client_(client)
    , link_(link)
    , transfer_(link.transfer)
    , sender_(link.transfer, sender_settings())
    , key_(key)
    , folder_(folder)
    , changed_(sub)
    , result_(result)
    , sub_(sub)
{
    result_.folder_key = key;
}

StoreSyncFileSender::Settings StoreSyncTurn::sender_settings() const
{
    StoreSyncFileSender::Settings settings;
    settings.cache_folder = client_.cache_folder_;
    settings.max_signature = client_.max_signature_;
    settings.stop = &client_.stop_;
    settings.changed_meanwhile = [client = &client_](const QString& folder) { client->note_change(folder); };
    return settings;
}

StoreSyncTurn::~StoreSyncTurn()
{
    if (root_fd_ >= 0)
        ::close(root_fd_);
}

int StoreSyncTurn::run()
{
    client_.emit_sync_status(key_, 1);
    if (look_at_disks() && open_folder() && scan() && begin() && plan() && apply())
        ending_ = Ending::InStep;
    if (ending_ == Ending::Widened) {
        // Nothing was asked of the store yet: the whole folder's turn takes its place.
        StoreSyncTurn whole(client_, link_, key_, folder_, QString(), result_);
        return whole.run();
    }
    return end();
}

bool StoreSyncTurn::skip(const QString& why)
{
    ending_ = Ending::Skipped;
    why_ = why;
    return false;
}

bool StoreSyncTurn::broke(const char* what)
{
    ending_ = Ending::Broken;
    what_ = what;
    return false;
}

bool StoreSyncTurn::cannot_go_on(const char* what)
{
    // A change of connection that failed has said why already.
    return ending_ != Ending::Going ? false : broke(what);
}

// ---- The folder's disks, opened and scanned before the store is asked ----

bool StoreSyncTurn::look_at_disks()
{
    // Read once a turn.
    table_ = syncmounts::MountTable::read();
    // One that does not answer within the bound is left out of the turn by its place, as a missing one is, and
    // holds up nothing else.
    const SyncFolderGate::Passage passage = client_.gate_->enter(folder_, table_);
    if (!passage.root.answered)
        return skip(client_.stop_ ? QStringLiteral("同步已停止") : QString::fromUtf8(kRootSilent));
    silent_ = client_.note_silent(key_, folder_, passage);
    // Only now is the small run's folder looked for. One inside a disk that does not answer makes a turn of the
    // rest of the folder; one that is gone, or is a link or no folder now, a turn of the folder above it, which
    // shows what became of it.
    if (!sub_.isEmpty())
        sub_ = std::any_of(silent_.cbegin(), silent_.cend(), [this](const QString& p) { return store_inside(p, sub_); })
                   ? QString()
                   : syncscan::nearest_folder(folder_, sub_);
    if (sub_ != changed_)
        sync_trace(QStringLiteral("###小同步改为上级目录%1: %2").arg(key_, sub_));
    root_ = sub_.isEmpty() ? folder_ : folder_ + '/' + local_form(sub_);
    QString problem = syncgate::root_problem(folder_);
    if (problem.isEmpty() && root_ != folder_ && QFileInfo(root_).isSymLink())
        problem = QStringLiteral("同步子目录是链接，未同步");
    if (problem.isEmpty() && root_ != folder_ && QFileInfo(root_).isDir() && !syncgate::can_list(root_))
        problem = QStringLiteral("同步子目录无法读取，未同步");
    return problem.isEmpty() || skip(problem);
}

bool StoreSyncTurn::open_folder()
{
    // Opened once, before the store is asked: the scan reads the folder that was opened, and one moved away
    // meanwhile is seen as such, not as a folder emptied here.
    root_fd_ = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd_ < 0 || ::fstat(root_fd_, &root_st_) != 0) {
        const QString why = syncgate::root_problem(folder_);
        return skip(why.isEmpty() ? kMissing : why);
    }
    // A disk that was mounted at a recorded folder and is not now: the folder shows what lies under the mount,
    // not the disk. Looked at before the store is asked, and again once the scan has ended, which alone decides.
    {
        std::lock_guard<std::mutex> hold(client_.identities_lock_);
        recorded_ = client_.mounts_of(key_);
    }
    // A record that cannot be read may name a disk that is not here: nothing goes until it reads.
    if (recorded_.unreadable != 0)
        return skip(record_unreadable(recorded_.unreadable));
    real_folder_ = QFileInfo(folder_).canonicalFilePath();
    // The disk the folder is on, taken before the scan: what the record keeps of it.
    above_ = syncmounts::mount_above(folder_, [this](const QString& path) { return client_.is_mount_point(path); });
    above_disk_ = recorded_.above != above_ || !recorded_.above_disk.known() ? disk_at(above_)
                  : syncmounts::weakly_known(recorded_.above_disk) ? syncmounts::kept_disk(recorded_.above_disk, disk_at(above_))
                                                                   : recorded_.above_disk;
    const QString disk_before = disks_missing();
    if (!disk_before.isEmpty())
        return skip(disk_before);
    // Whether a disk the record does not name covers what the store holds is told from the whole folder's
    // listing.
    if (!sub_.isEmpty() && meets_unrecorded_disk()) {
        ending_ = Ending::Widened;
        return false;
    }
    return true;
}

bool StoreSyncTurn::scan()
{
    LocalScan scan;
    scan.silent = silent_;
    if (client_.mount_point_)
        scan.mount_point = [this](const QString& path, int, const char*) { return client_.mount_point_(path); };
    scan.disk_of = [this](int fd) { return disk_of(fd); };
    {
        BelowOpen opened;
        open_below(folder_, root_, true, true, opened, root_fd_);
        // The scan's root as opened: a subfolder moved away since shows.
        scan_root_open_ = opened.fd >= 0 && ::fstat(opened.fd, &scan_root_st_) == 0;
        // A small run's subfolder, by what was opened: a disk mounted there since the look at it shows.
        if (opened.fd >= 0 && !sub_.isEmpty() &&
            ((client_.mount_point_ && client_.mount_point_(root_)) || syncmounts::is_mount_root(opened.fd))) {
            scan.mounts.insert(sub_);
            scan.disks.insert(sub_, disk_of(opened.fd));
        }
        if (opened.fd >= 0)
            syncscan::scan_local_folder(opened.release(), root_, folder_, scan);
        else if (opened.error == ENOENT && opened.failed != local_form(sub_))
            return skip(kMissing); // the path above the subfolder went
        else if (opened.error != ENOENT)
            scan.unknown << store_relative_path(root_, folder_);
        // Only a subfolder gone from a folder that is still here takes its entries from the store.
        for (const QString& place : silent_)
            scan.unknown << place;
    }
    // What the scan saw is not compared with the store's listing where the folder moved away meanwhile.
    if (moved_away())
        return skip(kMissing);
    // Whatever the looks saw: a disk taken away during the scan shows here.
    const QString gone_disk = disks_missing();
    if (!gone_disk.isEmpty())
        return skip(gone_disk);
    // The sync folder is a disk by what was opened.
    folder_mounted_ = client_.mount_point_ ? client_.mount_point_(folder_) : syncmounts::is_mount_root(root_fd_);
    scanned_ = scan;
    return true;
}

bool StoreSyncTurn::there(const QString& point) const
{
    return point == QLatin1String("/") || client_.is_mount_point(StoreSyncClient::mount_path(folder_, point));
}

bool StoreSyncTurn::present(const QString& point) const
{
    return there(point) || syncmounts::is_subvolume(StoreSyncClient::mount_path(folder_, point));
}

syncmounts::DiskIdentity StoreSyncTurn::disk_at(const QString& path) const
{
    // Not known through a test's hook.
    if (client_.mount_point_)
        return {};
    const int at = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0)
        return {};
    const syncmounts::DiskIdentity disk = syncmounts::identity_of(table_, at);
    ::close(at);
    return disk;
}

syncmounts::DiskIdentity StoreSyncTurn::disk_of(int fd) const
{
    return client_.mount_point_ ? syncmounts::DiskIdentity() : syncmounts::identity_of(table_, fd);
}

bool StoreSyncTurn::same_disk(const QString& point, const syncmounts::DiskIdentity& was) const
{
    // One recorded without what it is (an older record) is taken for it.
    if (!was.known())
        return true;
    const syncmounts::DiskIdentity now = disk_at(StoreSyncClient::mount_path(folder_, point));
    return !now.known() || syncmounts::same_disk(was, now);
}

bool StoreSyncTurn::stacked(const QString& point) const
{
    // Another disk mounted on a recorded one hides it as surely as its absence would.
    return !real_folder_.isEmpty() && point != QLatin1String("/") &&
           table_.stacked(StoreSyncClient::mount_path(real_folder_, point));
}

QString StoreSyncTurn::disks_missing() const
{
    // The disk of the sync folder itself, or of the folders above it, or of those above the small run's subfolder.
    const bool own = recorded_.points.contains(QString());
    const bool above = !recorded_.above.isEmpty();
    if ((own && !present(QString())) || (above && !present(recorded_.above)))
        return disk_gone("同步目录所在的磁盘不在，未同步");
    if ((own && stacked(QString())) || (above && stacked(recorded_.above)))
        return QString::fromUtf8(kFolderCovered);
    if ((own && !same_disk(QString(), recorded_.points.value(QString()))) ||
        (above && !same_disk(recorded_.above, recorded_.above_disk)))
        return disk_gone(kFolderOtherDisk);
    for (auto it = recorded_.points.constBegin(); it != recorded_.points.constEnd(); ++it) {
        if (it.key().isEmpty() || sub_.isEmpty() || !store_inside(it.key(), sub_))
            continue;
        if (!present(it.key()))
            return disk_gone("同步子目录所在的磁盘不在，未同步");
        if (!same_disk(it.key(), it.value()))
            return disk_gone(kSubOtherDisk);
    }
    return QString();
}

bool StoreSyncTurn::meets_unrecorded_disk() const
{
    bool whole = (there(QString()) && !recorded_.points.contains(QString())) ||
                 (!recorded_.above.isEmpty() && above_ != recorded_.above);
    QString point;
    for (const QString& name : local_form(sub_).split('/', Qt::SkipEmptyParts)) {
        point += '\\' + name;
        whole = whole || (recorded_.points.contains(point) ? stacked(point) : there(point));
    }
    return whole;
}

bool StoreSyncTurn::moved_away() const
{
    struct stat now {};
    if (::lstat(QFile::encodeName(folder_).constData(), &now) != 0 || now.st_dev != root_st_.st_dev ||
        now.st_ino != root_st_.st_ino)
        return true;
    if (!scan_root_open_ || root_ == folder_)
        return false;
    return ::lstat(QFile::encodeName(root_).constData(), &now) != 0 || now.st_dev != scan_root_st_.st_dev ||
           now.st_ino != scan_root_st_.st_ino;
}

// ---- The connection ----

bool StoreSyncTurn::begin()
{
    return ready() >= 0 && ask_for_folder();
}

bool StoreSyncTurn::ask_for_folder()
{
    const StoreTextMap folder{{"req_email", QString::fromStdString(client_.account_)}, {"req_uuid", key_}};
    StoreTextMap granted;
    if (!store_ask(transfer_, StoreSyncRequest::Permission, folder) || !store_answer(transfer_, granted))
        return broke("验证同步权限,连接断开");
    free_space_ = granted.value("free_diskspace");
    sync_trace(QStringLiteral("###enter:getAuthPermission获得结果qmap_ret.size(): %1:%2").arg(granted.size()).arg(free_space_));
    if (granted.value("auth_result") != QLatin1String("yes")) {
        sync_trace(QStringLiteral("###FAIL:startSyncWork:验证同步权限,没有权限"));
        return skip(QStringLiteral("仓库拒绝同步该目录，未同步"));
    }
    link_.carried = true;
    sync_trace(QStringLiteral("###SUCC:startSyncWork:验证同步权限成功"));
    client_.emit_sync_status(key_, 5, free_space_);
    client_.emit_sync_status(key_, 3);
    listed_.clear();
    StoreTextMap listing = folder;
    listing.insert("req_sub_path", sub_);
    if (!store_ask(transfer_, StoreSyncRequest::List, listing)) {
        sync_trace(QStringLiteral("###FAIL:发出仓库 同步大类请求SendRequest"));
        return broke("获取仓库目录列表,连接断开");
    }
    sync_trace(QStringLiteral("###enter:获得结果"));
    StoreSyncRequest reply(&transfer_);
    if (!reply.receive(client_.max_listing_) || !reply.decode(listed_)) {
        sync_trace(QStringLiteral("###FAIL:发出仓库 同步大类请求RecvRequest"));
        // A listing above the bound was read past: the connection goes on with the next folder.
        if (reply.too_large())
            return skip(QStringLiteral("同步目录的条目太多（仓库的目录列表超过%1 MB），无法同步")
                            .arg(client_.max_listing_ / (1024 * 1024)));
        return broke("获取仓库目录列表,连接断开");
    }
    sync_trace(QStringLiteral("###SUCC:startSyncWork:获取仓库目录列表 成功"));
    begun_ = true;
    return true;
}

int StoreSyncTurn::ready()
{
    if (transfer_.handle() != nullptr && transfer_.quiet_ms() <= client_.quiet_ms_)
        return 1;
    if (client_.stop_) {
        broke("停止");
        return -1;
    }
    sync_trace(QStringLiteral("###与仓库的连接空闲了%1ms，换一个连接:%2").arg(transfer_.quiet_ms()).arg(key_));
    // What the old connection still owes is read there; an entry whose answer does not come is unconfirmed.
    const bool answered = transfer_.take_acks();
    if (!answered)
        unconfirmed_ += owed_;
    owed_.clear();
    if (answered && link_.carried)
        client_.send_over(transfer_);
    transfer_.close();
    link_.carried = false;
    // The turns before this one on it ended with their answers read.
    if (!link_.turns.empty())
        link_.turns.erase(link_.turns.begin(), link_.turns.end() - 1);
    if (!transfer_.connectStore()) {
        link_.unreachable = true;
        broke("重新连接仓库失败");
        return -1;
    }
    if (!begun_)
        return 2;
    if (!ask_for_folder())
        return -1;
    // What follows is planned again from the new listing.
    replan_ = true;
    return 2;
}

// ---- The plan: from the scan and the store's listing, again from the listing of each new connection, less what
// the turn took up already ----

bool StoreSyncTurn::plan()
{
    if (moved_away())
        return skip(kMissing);
    LocalScan scan = scanned_;
    remote_ = listed_;
    if (covered_folder())
        return false;
    leave_out_covers(scan);
    leave_out_other_disks(scan);
    const QStringList unmounted = leave_out_unmounted(scan);
    if (folder_mounted_) {
        scan.mounts.insert(QString());
        scan.disks.insert(QString(), disk_of(root_fd_));
    }
    if (!record_disks(scan, unmounted))
        return false;
    {
        std::lock_guard<std::mutex> hold(client_.identities_lock_);
        bool folds = client_.folds_case_.count(key_) > 0;
        twins_ = syncplan::set_case_twins_aside(scan, remote_, client_.case_sent_[key_], folds);
        if (folds)
            client_.folds_case_.insert(key_);
    }
    planned_ = scan.skipped;
    StoreRecordMap replaced;
    compare(scan, replaced);
    limit_plan(scan, replaced);
    return true;
}

bool StoreSyncTurn::covered_folder()
{
    // A disk the record does not name, mounted on the sync folder or on the folder it was on, over what the store
    // holds: the store keeps its copy of the folder beneath. Without any record nothing tells whether the folder's
    // disk is its own; a folder registered again takes what is mounted now as its own.
    if (!sub_.isEmpty() || remote_.isEmpty() || recorded_.afresh)
        return false;
    if (folder_mounted_ && !recorded_.points.contains(QString()))
        return !skip(recorded_.found ? QString::fromUtf8(kFolderCovered) : not_yet_known());
    if (!recorded_.above.isEmpty() && above_ != recorded_.above && StoreSyncClient::is_inside(recorded_.above, above_))
        return !skip(QString::fromUtf8(kFolderCovered));
    return false;
}

void StoreSyncTurn::leave_out_covers(LocalScan& scan) const
{
    // Covers inside: a disk the record does not name over a folder the store holds entries below, or one mounted
    // on a recorded disk. The one beneath stays recorded, the cover is not; outer ones first, so that what lies
    // inside a cover is the cover's.
    QStringList found = scan.mounts.values();
    found.sort();
    for (const QString& point : found) {
        if (point.isEmpty() || unseen(scan, point))
            continue;
        const bool known = recorded_.points.contains(point);
        if (known ? !stacked(point) : recorded_.afresh || !holds_below(remote_, point))
            continue;
        leave_out_below(scan, point, known || recorded_.found ? QString::fromUtf8(kDiskCovered) : not_yet_known());
        if (!known)
            scan.mounts.remove(point);
    }
}

void StoreSyncTurn::leave_out_other_disks(LocalScan& scan) const
{
    // Another disk at a recorded place is left out as a missing one is, and the record keeps the one it had.
    for (auto it = recorded_.points.constBegin(); it != recorded_.points.constEnd(); ++it) {
        const QString& point = it.key();
        if (point.isEmpty() || !(sub_.isEmpty() || store_inside(sub_, point)) || unseen(scan, point) ||
            !scan.mounts.contains(point))
            continue;
        const syncmounts::DiskIdentity now = scan.disks.value(point);
        if (it.value().known() && now.known() && !syncmounts::same_disk(it.value(), now))
            leave_out_below(scan, point, disk_gone(kOtherDisk));
    }
}

QStringList StoreSyncTurn::leave_out_unmounted(LocalScan& scan) const
{
    QStringList unmounted;
    for (const QString& mount : recorded_.points.keys()) {
        if (mount.isEmpty() || !(sub_.isEmpty() || (mount != sub_ && store_inside(sub_, mount))))
            continue;
        // Only a disk that the scan went into and that is still there shows what is on it.
        if (!unseen(scan, mount) && (!scan.mounts.contains(mount) || !there(mount)) &&
            !syncmounts::is_subvolume(StoreSyncClient::mount_path(folder_, mount)))
            unmounted << mount;
    }
    for (const QString& mount : unmounted) {
        leave_out_below(scan, mount, disk_gone("此处挂载的磁盘不在，未同步"));
        scan.mounts.insert(mount);
    }
    return unmounted;
}

bool StoreSyncTurn::record_disks(LocalScan& scan, const QStringList& unmounted)
{
    // The mount points as this turn found them are recorded before anything goes: a later turn without the record
    // would take a disk that is not there for emptied folders. A disk the file does not hold sends nothing, and
    // without the record nothing is deleted.
    SyncMountRecord kept, on_disk;
    {
        std::lock_guard<std::mutex> hold(client_.identities_lock_);
        kept = client_.mounts_of(key_);
        // A recorded one below a folder the scan could not enter stays: the scan did not see it go.
        for (auto it = kept.points.begin(); it != kept.points.end();)
            it = (sub_.isEmpty() || store_inside(sub_, it.key())) && !unseen(scan, it.key()) ? kept.points.erase(it)
                                                                                          : std::next(it);
        // A place keeps the disk recorded there: another one there is not it.
        for (const QString& point : scan.mounts)
            kept.points.insert(point, syncmounts::kept_disk(recorded_.points.value(point), scan.disks.value(point)));
        kept.above = above_;
        kept.above_disk = above_disk_;
        kept.afresh = false;
        unsaved_ = client_.keep_mounts(key_, kept, on_disk);
    }
    if (on_disk.unreadable != 0)
        return skip(record_unreadable(on_disk.unreadable));
    if (unsaved_ == 0)
        return true;
    // A place is recorded when the file holds it with its disk.
    auto recorded_now = [&](const QString& point) {
        return on_disk.points.contains(point) && on_disk.points.value(point) == kept.points.value(point);
    };
    if ((scan.mounts.contains(QString()) && !recorded_now(QString())) || on_disk.above != above_ ||
        on_disk.above_disk != above_disk_)
        return skip(QStringLiteral("无法记录同步目录所在的磁盘（%1），未同步").arg(cause_of(unsaved_)));
    QStringList unrecorded;
    for (const QString& point : scan.mounts)
        if (!recorded_now(point) && !unmounted.contains(point))
            unrecorded << point;
    unrecorded.sort();
    for (const QString& point : unrecorded)
        if (!unseen(scan, point))
            leave_out_below(scan, point, QStringLiteral("无法记录此处挂载的磁盘（%1），未同步").arg(cause_of(unsaved_)));
    return true;
}

void StoreSyncTurn::compare(const LocalScan& scan, StoreRecordMap& replaced)
{
    const QMap<QString, SyncLocalEntry>& local = scan.entries;
    // What each file was when it was last in step; only this turn's part of the folder is looked at.
    QHash<QString, SyncFileIdentity> known;
    {
        std::lock_guard<std::mutex> hold(client_.identities_lock_);
        known = client_.identities_[key_];
    }
    // An entry that turned between file and folder goes from the store before the new one comes, so the delete
    // cannot take the upload with it. A file differs by its size, by its time beyond the tolerance, or by being
    // another file than the one last found in step.
    uploads_.clear();
    deltas_.clear();
    deletes_.clear();
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        const SyncLocalEntry& entry = it.value();
        auto r = remote_.constFind(it.key());
        if (r == remote_.constEnd()) {
            uploads_.insert(it.key(), entry.info);
        } else if (r->isFolder != entry.folder) {
            replaced.insert(it.key(), *r);
            uploads_.insert(it.key(), entry.info);
        } else if (!r->isFolder) {
            auto was = known.constFind(it.key());
            const bool swapped = was != known.constEnd() && *was != entry.identity;
            if (r->size != entry.size ||
                client_.comparer_.compare_ms(entry.modified_ms, r->modified.toMSecsSinceEpoch()) != 0 || swapped)
                deltas_.insert(it.key(), entry.info);
            else
                in_step_.insert(it.key(), entry.identity);
        }
    }
    for (auto it = remote_.constBegin(); it != remote_.constEnd(); ++it) {
        if (local.contains(it.key()) || replaced.contains(it.key()))
            continue;
        const bool hidden = std::any_of(scan.unknown.cbegin(), scan.unknown.cend(),
                                        [&it](const QString& u) { return store_inside(u, it.key()); });
        if (!hidden)
            deletes_.insert(it.key(), it.value());
    }
    // An entry whose answer did not come, which the store still does not hold as it is here: it may not have
    // arrived, and it goes at the next turn.
    for (const QString& path : unconfirmed_)
        if (uploads_.contains(path) || deltas_.contains(path)) {
            in_step_.remove(path);
            not_sent(path, kUnconfirmed);
            unconfirmed_named_ = true;
        }
    unconfirmed_.clear();
    // Nothing the turn asked for is asked for again: it may have reached the store.
    for (const QString& path : sent_) {
        uploads_.remove(path);
        deltas_.remove(path);
    }
    for (const QString& path : deleted_) {
        deletes_.remove(path);
        replaced.remove(path);
    }
}

void StoreSyncTurn::limit_plan(const LocalScan& scan, StoreRecordMap& replaced)
{
    if (unsaved_ != 0) {
        planned_.append({QStringLiteral("."), cache_unwritable(unsaved_)});
        for (auto it = deletes_.constBegin(); it != deletes_.constEnd(); ++it)
            planned_.append({shown_name(it.key()), QStringLiteral("本机的同步缓存无法写入，未从仓库删除，下次同步再试")});
        deletes_.clear();
    }
    // What the store has no room for is left out, so that the rest still goes: a full store cuts a stream.
    const QStringList too_big = syncplan::take_what_does_not_fit(syncplan::free_space_bytes(free_space_), scan.entries,
                                                                 remote_, uploads_, deltas_);
    if (!too_big.isEmpty() && !no_room_told_) {
        no_room_told_ = true;
        client_.emit_sync_status(key_, 2);
        client_.retry_now_ << root_;
    }
    // A file with another name elsewhere changed under that name too.
    for (const QMap<QString, QFileInfo>* sending : {&uploads_, &deltas_})
        for (auto it = sending->constBegin(); it != sending->constEnd(); ++it)
            client_.widen_ = client_.widen_ || scan.entries.value(it.key()).links > 1;
    for (const QString& path : too_big)
        planned_.append({shown_name(path), QStringLiteral("仓库空间不足，未同步")});
    // Before the uploads: entries that turned between file and folder, and names an upload folds onto.
    first_ = syncplan::take_case_twins(deletes_, uploads_);
    for (auto it = replaced.constBegin(); it != replaced.constEnd(); ++it)
        first_.insert(it.key(), it.value());
}

// ---- The plan's steps: a request asked for after the connection was changed goes on the new one; what follows
// it is planned again from the new listing ----

bool StoreSyncTurn::apply()
{
    for (bool again = true; again;) {
        again = false;
        if (!delete_first() || !upload_all() || !delete_rest() || !patch_all())
            return false;
        if (replan_) {
            replan_ = false;
            if (!plan())
                return false;
            again = true;
        }
    }
    return true;
}

bool StoreSyncTurn::delete_first()
{
    for (auto it = first_.constBegin(); it != first_.constEnd() && !replan_; ++it) {
        if (client_.stop_)
            return broke("停止");
        if (below(it.key(), gone_))
            continue;
        sync_trace(QStringLiteral("###startTotalSync-要删除的:") + it.key());
        // On a new connection this entry still goes (so that each plan takes at least one step), if the store
        // still lists it.
        const int went_on = ready();
        if (went_on < 0)
            return false;
        if (went_on == 2 && !listed_.contains(it.key()))
            continue;
        deleted_.insert(it.key());
        const int removed = sender_.remove(it.value());
        if (removed < 0)
            return broke("删除,连接断开");
        if (removed == 0)
            not_sent(it.key(), kRefusedDelete);
        else if (it.value().isFolder)
            gone_.insert(it.key());
    }
    return true;
}

bool StoreSyncTurn::upload_all()
{
    const StoreSyncFileSender::Ready go_on = [this] { return ready(); };
    for (auto it = uploads_.constBegin(); it != uploads_.constEnd() && !replan_; ++it) {
        if (client_.stop_)
            return broke("停止");
        sync_trace(QStringLiteral("###startTotalSync-要上传的:") + it.key());
        SyncFileIdentity identity;
        StoreSyncSkippedName why;
        sent_.insert(it.key());
        const int went = sender_.upload(it.value(), folder_, &identity, &why, go_on);
        if (went < 0)
            return cannot_go_on("上传,连接断开");
        if (went == 0)
            left_out_here(it.key(), why);
        else if (!it.value().isDir()) {
            in_step_.insert(it.key(), identity);
            owed_.insert(it.key());
        }
        if (went > 0 && twins_.contains(it.key())) {
            std::lock_guard<std::mutex> hold(client_.identities_lock_);
            client_.case_sent_[key_].insert(it.key());
        }
    }
    return true;
}

bool StoreSyncTurn::delete_rest()
{
    // Deletes go out without waiting for each answer, a window at a time; an entry below a folder that is also to
    // go waits for that folder's answer and goes only if it stayed.
    StoreRecordMap pending = replan_ ? StoreRecordMap() : deletes_;
    while (!pending.isEmpty() && !replan_) {
        // On a new connection this window still goes, less what the store no longer lists.
        const int went_on = ready();
        if (went_on < 0)
            return false;
        for (auto it = pending.begin(); went_on == 2 && it != pending.end();)
            it = listed_.contains(it.key()) ? std::next(it) : pending.erase(it);
        QSet<QString> folders;
        for (auto it = pending.constBegin(); it != pending.constEnd(); ++it)
            if (it.value().isFolder)
                folders.insert(it.key());
        StoreRecordMap later;
        std::deque<StoreSyncFileRecord> asked;
        auto take_answer = [&] {
            StoreTextMap reply;
            if (!store_answer(transfer_, reply))
                return false;
            if (reply.value("result") != QLatin1String("yes"))
                not_sent(asked.front().path, kRefusedDelete);
            else if (asked.front().isFolder)
                gone_.insert(asked.front().path);
            asked.pop_front();
            return true;
        };
        for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
            if (client_.stop_)
                return broke("停止");
            if (below(it.key(), gone_))
                continue;
            if (below(it.key(), folders)) {
                later.insert(it.key(), it.value());
                continue;
            }
            sync_trace(QStringLiteral("###startTotalSync-要删除的:") + it.key());
            deleted_.insert(it.key());
            if (!store_ask(transfer_, StoreSyncRequest::Delete, StoreRecordMap{{"req_file", it.value()}}))
                return broke("删除,连接断开");
            asked.push_back(it.value());
            asked.back().path = it.key();
            if (asked.size() >= StoreSyncClient::kDeleteWindow && !take_answer())
                return broke("删除,连接断开");
        }
        while (!asked.empty())
            if (!take_answer())
                return broke("删除,连接断开");
        pending = later;
    }
    return true;
}

bool StoreSyncTurn::patch_all()
{
    const StoreSyncFileSender::Ready go_on = [this] { return ready(); };
    for (auto it = deltas_.constBegin(); it != deltas_.constEnd() && !replan_; ++it) {
        if (client_.stop_)
            return broke("停止");
        sync_trace(QStringLiteral("###startTotalSync-要做差量更新的") + it.key());
        const QString store_key = it.key();
        // Its answer may be read after this step, while the turn lasts: it reaches the turn, not this frame.
        auto answered = [this, store_key](bool yes, const SyncFileIdentity& read_as) { patched(store_key, yes, read_as); };
        SyncFileIdentity identity;
        StoreSyncSkippedName why;
        sent_.insert(store_key);
        const int went = sender_.patch(it.value(), folder_, remote_.value(store_key), &identity, answered, &why, go_on);
        if (went < 0)
            return cannot_go_on("差量更新,连接断开");
        if (went == 0)
            left_out_here(store_key, why);
        else if (went == 1)
            in_step_.insert(store_key, identity);
        else
            owed_.insert(store_key);
    }
    return true;
}

void StoreSyncTurn::patched(const QString& store_key, bool yes, const SyncFileIdentity& read_as)
{
    owed_.remove(store_key);
    if (yes)
        in_step_.insert(store_key, read_as);
    else
        not_sent(store_key, kRefused);
}

void StoreSyncTurn::not_sent(const QString& store_key, const QString& why)
{
    // A replaced entry whose delete was refused is named once, for the delete.
    if (named_.contains(store_key))
        return;
    named_.insert(store_key);
    met_.append({shown_name(store_key), why});
}

void StoreSyncTurn::left_out_here(const QString& store_key, const StoreSyncSkippedName& why)
{
    // An entry that could not be read here is named under its own cause, once (a folder that turned into a link
    // takes the entries below it along).
    if (why.reason.isEmpty())
        return not_sent(store_key, kRefused);
    for (const QList<StoreSyncSkippedName>* names : {&planned_, &met_})
        for (const StoreSyncSkippedName& listed_name : *names)
            if (listed_name.path == why.path)
                return;
    met_.append(why);
}

void StoreSyncTurn::keep_identities(bool whole)
{
    // After a whole turn the turn's part holds just what was found or made in step; after another the files sent
    // meanwhile are added.
    std::lock_guard<std::mutex> hold(client_.identities_lock_);
    QHash<QString, SyncFileIdentity>& all = client_.identities_[key_];
    if (whole)
        for (auto it = all.begin(); it != all.end();)
            it = sub_.isEmpty() || store_inside(sub_, it.key()) ? all.erase(it) : std::next(it);
    for (auto it = in_step_.constBegin(); it != in_step_.constEnd(); ++it)
        all.insert(it.key(), it.value());
}

// ---- The end ----

int StoreSyncTurn::end()
{
    // What the connection still owes the turn is read before the next folder's turn or the run's end reads an
    // answer there: a patch's answer still counts, and one that does not come ends the turn as a broken connection.
    if (ending_ != Ending::Broken && !transfer_.take_acks())
        broke("读取仓库的回答,连接断开");
    if (ending_ == Ending::Broken) {
        sync_trace(QStringLiteral("###FAIL:startSyncWork:") + QString::fromUtf8(what_));
        // A request that failed right after seconds of work here: the store ended the connection meanwhile.
        const bool after_work = transfer_.quiet_before_last_send_ms() >= StoreSyncClient::kNamedQuietMs;
        keep_identities(false);
        // A stop is no failure to retry.
        result_.failure = client_.stop_ ? QStringLiteral("同步已停止")
                          : after_work  ? QStringLiteral("本机读取同步目录时，仓库断开了连接，同步未完成")
                                        : QStringLiteral("与仓库的连接断开，同步未完成");
        client_.emit_sync_status(key_, 4, result_.failure);
        // What is still owed goes with the connection.
        client_.link_broke(link_);
        return -1;
    }
    keep_identities(ending_ == Ending::InStep);
    // A file the store did not confirm goes at the next wake-up, as what a full store left out does.
    if (unconfirmed_named_)
        client_.retry_now_ << root_;
    if (ending_ == Ending::Skipped) {
        sync_trace(QStringLiteral("###FAIL:startSyncWork:") + folder_ + " " + why_);
        result_.failure = why_;
        client_.emit_sync_status(key_, 4, why_);
        return 1;
    }
    result_.skipped = client_.keep_left_out(key_, sub_, planned_ + met_);
    result_.ok = true;
    // The row's line names a full store first.
    client_.emit_sync_status(key_, 4, (no_room_told_ ? QStringLiteral("仓库空间不足，") : QString()) +
                                          skipped_names_text(result_.skipped));
    return 1;
}
