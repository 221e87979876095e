#pragma once
// Watches one sync folder for its sync client. The tree is registered on a thread of its own, so a large
// tree does not hold up the caller: every folder of the tree, and files only until 256 paths (folders
// included) were added in that registration. The watcher itself is used only on the monitor's thread; the
// registration hands its paths over to it.
//
// A folder watch does not report writes into the files inside it, so the monitor also reports a file of a
// watched folder that was written and closed, through the same file-change signal.
//
// A folder bound at several places in the tree is one folder to the kernel, whose one watch reports under one
// of its paths: each change is reported under every path the folder is watched at.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QFileSystemWatcher;
class QSocketNotifier;

class StoreSyncMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int kFileCap = 256;

    // owner: the monitor's parent; its slot_directoryChanged(QString) and slot_fileChanged(QString), when it
    // has them, receive the changes.
    StoreSyncMonitor(QObject* owner, const QString& folder);
    // Cancels a running registration and waits for it before the watcher goes.
    ~StoreSyncMonitor() override;

    // Starts a registration; refused (with a trace line) while one runs. Any thread may call it.
    void start_load_thread();
    bool loading() const { return loading_; }

    QStringList watched_directories() const;
    // Whether the folder this monitor first watched at its path is another than the one given (device and
    // inode): a folder moved away keeps its watches, so one put in its place is not watched. False before the
    // folder was first watched. Any thread may ask.
    bool watches_other_than(quint64 device, quint64 inode) const;
    QStringList watched_files() const;

signals:
    void directoryChanged(const QString& path);
    void fileChanged(const QString& path);
    // A registration ended and all its paths are watched.
    void loaded();

private slots:
    // On the monitor's thread: watches the paths the registration handed over.
    void drain_paths();

private:
    void load_tree();
    void add_tree(const QString& folder, QStringList& directories, QStringList& files);
    void take_paths(const QStringList& directories, const QStringList& files);
    void read_written_files();
    // The paths the folder at path is watched at, path among them.
    QStringList twins_of(const QString& path) const;

    QString folder_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::mutex registration_lock_;
    std::thread registration_;
    std::atomic<bool> loading_{false};
    std::atomic<bool> stop_{false};
    int count_ = 0;
    std::atomic<bool> root_known_{false};
    std::atomic<quint64> root_device_{0};
    std::atomic<quint64> root_inode_{0};
    int inotify_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::map<int, QStringList> written_watches_;
    QHash<QString, int> watch_of_;
    std::mutex pending_lock_;
    QStringList pending_directories_;
    QStringList pending_files_;
    bool pending_end_ = false;
};
