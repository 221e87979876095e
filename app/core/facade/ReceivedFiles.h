#pragma once
// A friend's file that arrived to be opened: the local copy is opened with the desktop's handler on a thread of
// its own. When the handler gives a process to wait on, the copy is checked once that process has ended: a
// changed copy of a file opened for change goes back to the friend (type 101), anything else is removed a few
// seconds later. The desktop usually gives no process (it hands the file to an application and returns), so
// the copy is then watched instead: each completed save of a file opened for change goes back, and the copy
// stays for as long as it is watched, because the user may still be editing it.

#include "VL_File_Transfer_Data.h"
#include "core/services/DK_WatcherFile.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ManageNetObj;
class QThread;
class QUrl;

// The application a file was opened with, when it can be waited on.
struct LaunchedFile {
    // Waits at most the slice; true once the application has ended or can no longer be waited on. Empty: the
    // desktop gave nothing to wait on.
    std::function<bool(std::chrono::milliseconds slice)> wait_exit;
};

// Opens a local file with its application.
using FileLauncher = std::function<LaunchedFile(const QString& path)>;

struct ReceivedFileServices {
    // Null: the desktop's handler (QDesktopServices), which gives nothing to wait on.
    FileLauncher launch;
    // The desktop's handler that the default launch calls on the GUI thread: false when no application took the
    // file. Null: QDesktopServices::openUrl.
    std::function<bool(const QUrl& url)> desktop_open;
    // Tells the user, on the GUI thread, that no application took the file. Null: a trace line only.
    std::function<void(const QString& text)> tell_user;
    // Starts the send-back job of the record under the key: whether the library took it. Null: the facade.
    std::function<bool(const VL_File_Transfer_Data& record, const std::string& key)> start_send_back;
    // The wait before an unchanged copy is removed (5 s). Null: a real sleep.
    DK_WatcherFile::Sleeper removal_sleeper;
    // How long a watched copy must stay unchanged before a save counts as complete.
    std::chrono::milliseconds settle{1500};
    // New job keys. Null: make_guid_text.
    std::function<std::string()> new_key;
    // The road's trace lines. Null: standard output.
    std::function<void(const std::string& line)> trace;
};

class ReceivedFiles {
public:
    ReceivedFiles(ManageNetObj* net, ReceivedFileServices services);
    // Ends every watch and waits for the threads.
    ~ReceivedFiles();
    ReceivedFiles(const ReceivedFiles&) = delete;
    ReceivedFiles& operator=(const ReceivedFiles&) = delete;

    // Opens the received file of the transfer entry with the key, on a thread of its own. Nothing is opened
    // for an unknown key or a key that cannot name a file.
    void open(const std::string& key);

    // Ends the watch of the copy received under the key. The copy is removed unless a send-back job still
    // needs it (one that has not finished, so that it can be resumed). A wait for an application is given up
    // and its copy left alone.
    void end_watch(const std::string& key);
    void end_all();

    // What the user is told when the desktop cannot open a copy: it names the file and its folder.
    static QString cannot_open_text(const QString& path);

    // Keys of the copies being watched.
    std::vector<std::string> watched() const;

    // The local copy of a received file: folder + "/" + key + "-_-" + the file name of the friend's path.
    static QString local_copy_path(const QString& folder, const std::string& key, const QString& remote_path);
    // The friend's path split at its last "/" or "\" (a friend may run another system): the file name, and the
    // folder ("/" or "D:/" for a root).
    static QString remote_file_name(const QString& remote_path);
    static QString remote_folder(const QString& remote_path);

private:
    struct Opened;

    void open_received_file_thread(const std::shared_ptr<Opened>& opened);
    void wait_for_application(Opened& opened, const LaunchedFile& launched);
    void watch(Opened& opened);
    // Turns the job into a send-back of the local copy, records it and starts it; its key.
    std::string send_back(const Opened& opened);
    bool send_back_running(const std::string& key);
    bool send_back_pending(const std::vector<std::string>& keys);
    void trace(const std::string& line) const;
    void reap();

    ManageNetObj* net_;
    ReceivedFileServices services_;
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Opened>> opened_;
    bool closing_ = false;
};
