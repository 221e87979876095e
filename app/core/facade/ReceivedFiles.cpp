/*
 * Opens the local copy of a received file on a thread of its own and, for jobs of type 201, sends
 * a changed copy back. open() finds the transfer entry and starts the thread, which launches an
 * application and then either polls for its exit or watches the copy in an event loop. mutex_
 * guards opened_ and closing_; the transfer list has a lock of its own. Other threads end a watch
 * through the stop flag and quit(), and ended threads are joined by reap() or the destructor.
 */
#include "core/facade/ReceivedFiles.h"

#include "GuidText.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The stop flag is looked at between two waits of this length, so it bounds how late a stop is
// noticed.
constexpr std::chrono::milliseconds kWaitSlice{100};
const char* const kSentBackMarker = "-_-";

// What tells a saved copy from the one that was opened. A save that renames a new file over the copy gives
// it a new inode.
struct FileStamp {
    bool exists = false;
    std::int64_t modified_ns = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && modified_ns == o.modified_ns && size == o.size && inode == o.inode;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// Whatever stat cannot read, and whatever is no regular file, gets the default stamp with exists
// false.
FileStamp stamp_of(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    // Nanoseconds tell apart two saves within one second, even when the size is the same: 5 s and
    // 20 ns become 5000000020.
    const std::int64_t modified_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return {true, modified_ns, static_cast<std::int64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino)};
}

bool key_names_file(const std::string& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(QString::fromStdString(key)).hasMatch();
}

// The later of the two kinds wins, so "C:\a/b" gives 4; without a separator the result is -1.
int last_separator(const QString& path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

// The desktop hands the file to an application and returns: nothing to wait on. A file no application takes
// is told to the user, who would otherwise see nothing happen.
LaunchedFile open_with_desktop(const QString& path, const std::function<bool(const QUrl&)>& desktop_open,
                               const std::function<void(const QString&)>& tell_user)
{
    const QUrl url = QUrl::fromLocalFile(path);
    // Queued to the application object's thread, because this runs on the received file's thread.
    // The lambda holds copies, since the caller does not wait for it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [url, path, desktop_open, tell_user] {
                const bool opened = desktop_open ? desktop_open(url) : QDesktopServices::openUrl(url);
                if (opened)
                    return;
                const QString text = ReceivedFiles::cannot_open_text(path);
                if (tell_user)
                    tell_user(text);
                else
                    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            },
            Qt::QueuedConnection);
    }
    // The empty result has no wait_exit, which makes the caller watch the copy instead of waiting
    // for a process.
    return {};
}

} // namespace

QString ReceivedFiles::cannot_open_text(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("系统没有可以打开文件“%1”的程序。该文件在文件夹“%2”中。")
        .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()));
}

// State of one opened copy, shared by the list and the thread's lambda, so it outlives whichever
// lets go first. The three flags are atomic because one thread sets them while others read them.
struct ReceivedFiles::Opened {
    DK_WatcherFile file;
    QString path;
    FileStamp opened_as;
    std::atomic<bool> stop{false};
    std::atomic<bool> watching{false};
    std::atomic<bool> done{false};
    QThread* thread = nullptr;
};

ReceivedFiles::ReceivedFiles(ManageNetObj* net, ReceivedFileServices services)
    : net_(net)
    , services_(std::move(services))
{
    if (!services_.launch) {
        services_.launch = [open = services_.desktop_open, tell = services_.tell_user](const QString& path) {
            return open_with_desktop(path, open, tell);
        };
    }
    if (!services_.start_send_back) {
        services_.start_send_back = [](const VL_File_Transfer_Data& record, const std::string& key) {
            return SYSTEM_DK().file_send_or_recv_data(record, key, nullptr) != nullptr;
        };
    }
    if (!services_.new_key)
        services_.new_key = make_guid_text;
}

ReceivedFiles::~ReceivedFiles()
{
    // closing_ is set under the same lock that open() holds while it starts a thread, so each
    // thread is either in this copy of the list or never started.
    std::list<std::shared_ptr<Opened>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        all = opened_;
    }
    for (const std::shared_ptr<Opened>& opened : all) {
        opened->stop = true;
        opened->thread->quit();
    }
    // Waiting begins only after every thread was told to stop, so they wind down side by side and
    // not one after the other.
    for (const std::shared_ptr<Opened>& opened : all) {
        opened->thread->wait();
        delete opened->thread;
    }
}

QString ReceivedFiles::remote_file_name(const QString& remote_path)
{
    // Without a separator this is mid(0), the whole path.
    return remote_path.mid(last_separator(remote_path) + 1);
}

// The folder keeps its root: "/a.txt" gives "/", and "C:\a.txt" gives "C:/", since a bare "C:"
// does not name the drive's root. "D:/docs/a.txt" gives "D:/docs", and a name alone gives an empty
// text.
QString ReceivedFiles::remote_folder(const QString& remote_path)
{
    const int cut = last_separator(remote_path);
    if (cut < 0)
        return QString();
    if (cut == 0)
        return remote_path.left(1);
    QString folder = remote_path.left(cut);
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:$"));
    if (drive.match(folder).hasMatch())
        folder += QLatin1Char('/');
    return folder;
}

// The key in front keeps two received files of the same name apart: key "k1" and "C:\docs\a.txt"
// in "/tmp" give "/tmp/k1-_-a.txt".
QString ReceivedFiles::local_copy_path(const QString& folder, const std::string& key, const QString& remote_path)
{
    return folder + QLatin1Char('/') + QString::fromStdString(key) + QLatin1String(kSentBackMarker)
           + remote_file_name(remote_path);
}

void ReceivedFiles::trace(const std::string& line) const
{
    if (services_.trace) {
        services_.trace(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Ended entries are taken out under the lock but joined outside it.
void ReceivedFiles::reap()
{
    std::list<std::shared_ptr<Opened>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = opened_.begin(); it != opened_.end();) {
            if ((*it)->done) {
                ended.push_back(*it);
                it = opened_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::shared_ptr<Opened>& opened : ended) {
        // done is set shortly before the thread really ends, and a QThread must not be deleted
        // while it still runs.
        opened->thread->wait();
        delete opened->thread;
    }
}

void ReceivedFiles::open(const std::string& key)
{
    reap();
    auto opened = std::make_shared<Opened>();
    bool found = false;
    net_->lock_transfer_list();
    for (const TransferRecord& entry : net_->transfer_list()) {
        if (entry.key() == key) {
            // Copied while the list is locked, so the thread later works on its own job data even
            // if the entry changes or goes.
            opened->file.set_job(entry.get_transfer_data());
            found = true;
            break;
        }
    }
    net_->unlock_transfer_list();
    opened->file.set_key(key);
    // Without its entry there is no folder to find the copy in; the key becomes part of a file name.
    if (!found || !key_names_file(key)) {
        trace("received file without its transfer entry: " + key);
        return;
    }

    // Held from the closing_ check until the thread has started, so nobody who walks opened_ meets
    // an entry without a running thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
        return;
    opened->thread = QThread::create([this, opened] {
        open_received_file_thread(opened);
        opened->done = true;
    });
    opened->thread->setObjectName(QStringLiteral("received-file"));
    opened_.push_back(opened);
    opened->thread->start();
}

void ReceivedFiles::open_received_file_thread(const std::shared_ptr<Opened>& opened)
{
    trace("******************************线程中打开***********************");
    const VL_File_Transfer_Data job = opened->file.job();
    const QString remote = from_gbk(job.text4());
    opened->path = local_copy_path(from_gbk(job.text3()), opened->file.key(), remote);
    opened->file.set_local_path(to_gbk(opened->path));
    // Stamped before the launch, so whatever the application writes afterwards counts as a change.
    opened->opened_as = stamp_of(opened->path);

    const LaunchedFile launched = services_.launch(opened->path);
    if (launched.wait_exit)
        wait_for_application(*opened, launched);
    else
        watch(*opened);
    DebugStream(0) << "****************************线程中打开结束*********************";
}

void ReceivedFiles::wait_for_application(Opened& opened, const LaunchedFile& launched)
{
    while (!launched.wait_exit(kWaitSlice)) {
        // The program is ending: the copy stays where it is.
        if (opened.stop)
            return;
    }
    const FileStamp now = stamp_of(opened.path);
    // A changed copy stays on disk because the send-back reads it. A changed copy of any other job
    // type goes the way of an unchanged one and is removed later.
    if (now.exists && now != opened.opened_as && opened.file.job().type() == 201) {
        trace("****************************已经修改了需要回传*********************");
        send_back(opened);
        return;
    }
    trace("***************************没有修改或权限为只读********************");
    if (services_.removal_sleeper)
        opened.file.set_sleeper(services_.removal_sleeper);
    opened.file.remove_file_later();
}

// Runs until the copy disappears or the thread is told to stop. Watcher signals only restart the
// settle timer; check() compares stamps once the folder has been quiet for that interval, so a
// burst of writes leads to one send-back.
void ReceivedFiles::watch(Opened& opened)
{
    const bool may_change = opened.file.job().type() == 201;
    // The stamp of the last version dealt with; a save counts as new only when it differs from
    // this one.
    FileStamp last = opened.opened_as;
    std::vector<std::string> sent;
    bool gone = false;

    QEventLoop loop;
    QFileSystemWatcher watcher;
    // Saves that write a new file and rename it over the old one end the file's own watch; the folder's goes on.
    watcher.addPath(opened.path);
    watcher.addPath(QFileInfo(opened.path).absolutePath());
    opened.watching = true;
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(static_cast<int>(services_.settle.count()));
    std::uint64_t watched_inode = last.inode;
    bool deferred = false;
    auto check = [&] {
        const FileStamp now = stamp_of(opened.path);
        if (!now.exists) {
            // Deleted or moved away: nothing left to watch.
            gone = true;
            loop.quit();
            return;
        }
        // A new file in the copy's place: the watch of the old one tells nothing any more.
        if (now.inode != watched_inode || !watcher.files().contains(opened.path)) {
            watcher.removePath(opened.path);
            watcher.addPath(opened.path);
            watched_inode = now.inode;
        }
        if (now == last)
            return;
        // One send-back at a time: an older one finishing last would leave the friend an older file. The
        // newer save goes once the running one has ended (or, at the watch's end, at once).
        if (may_change && !opened.stop && !sent.empty() && send_back_running(sent.back())) {
            // Only the first postponement of a row is traced. The timer then calls check() again
            // each interval, and because last is unchanged the save is still seen as new.
            if (!deferred)
                trace("****************************上次回传未结束，稍后回传*********************");
            deferred = true;
            settle.start();
            return;
        }
        deferred = false;
        last = now;
        if (may_change) {
            trace("****************************已经修改了需要回传*********************");
            sent.push_back(send_back(opened));
        }
    };
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &settle, [&settle] { settle.start(); });
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &settle, [&settle] { settle.start(); });
    QObject::connect(&settle, &QTimer::timeout, &loop, check);
    // quit() on the thread ends this local loop too; a stop that is already set skips it.
    if (!opened.stop)
        loop.exec();

    // A save just before the watch ended still goes back.
    if (!gone) {
        check();
        settle.stop();
    }
    opened.watching = false;
    // The copy is kept while a send-back of this watch is running or interrupted, since that
    // transfer still needs the file.
    if (gone || send_back_pending(sent))
        return;
    trace("***************************监视结束，删除本地副本********************");
    QFile::remove(opened.path);
}

// Turns the received job round: text3 becomes the local copy and text4 the remote folder without
// the file name, so "D:/docs/a.txt" becomes "D:/docs". The send-back gets a key and list entry of
// its own, leaving the received file's entry untouched.
std::string ReceivedFiles::send_back(const Opened& opened)
{
    VL_File_Transfer_Data record = opened.file.job();
    record.set_text3(to_gbk(opened.path));
    record.set_text4(to_gbk(remote_folder(from_gbk(record.text4()))));
    record.set_type(101);
    const std::string key = services_.new_key();

    TransferRecord entry(true);
    entry.set_transfer_data(record);
    entry.set_key(key);
    // The entry is listed before the start, so that a failed start has an entry to mark under this
    // key.
    net_->lock_transfer_list();
    net_->transfer_list().push_back(entry);
    net_->unlock_transfer_list();
    net_->save_transfer_list();

    if (services_.start_send_back(record, key))
        return key;
    net_->mark_transfer_not_started(key);
    // The key is returned after a failed start as well; callers judge the outcome by the entry's
    // state.
    return key;
}

bool ReceivedFiles::send_back_running(const std::string& key)
{
    bool running = false;
    net_->lock_transfer_list();
    for (const TransferRecord& entry : net_->transfer_list()) {
        if (entry.key() == key && entry.state() == TransferRecord::Running)
            running = true;
    }
    net_->unlock_transfer_list();
    return running;
}

// Unlike send_back_running(), this counts interrupted transfers and looks at every key given. Keys
// no longer in the list count as ended.
bool ReceivedFiles::send_back_pending(const std::vector<std::string>& keys)
{
    bool pending = false;
    net_->lock_transfer_list();
    for (const TransferRecord& entry : net_->transfer_list()) {
        for (const std::string& key : keys) {
            if (entry.key() == key && (entry.state() == TransferRecord::Running
                                       || entry.state() == TransferRecord::Interrupted))
                pending = true;
        }
    }
    net_->unlock_transfer_list();
    return pending;
}

// Only signals the threads and returns; they are joined later. A file opened twice under one key
// has both its threads stopped.
void ReceivedFiles::end_watch(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<Opened>& opened : opened_) {
        if (opened->file.key() == key) {
            opened->stop = true;
            opened->thread->quit();
        }
    }
}

// closing_ stays unset, so files can still be opened afterwards.
void ReceivedFiles::end_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<Opened>& opened : opened_) {
        opened->stop = true;
        opened->thread->quit();
    }
}

std::vector<std::string> ReceivedFiles::watched() const
{
    std::vector<std::string> keys;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<Opened>& opened : opened_) {
        // A copy whose application is being waited for is left out, since only watch() sets
        // watching.
        if (opened->watching && !opened->done)
            keys.push_back(opened->file.key());
    }
    return keys;
}
