/*
 * Runs a fake store inside the test process on top of the real connection library, which is loaded
 * at run time. start_store picks the address and the folders, then StoreTestPeer::start fills the
 * global function table, registers on_accept as the callback and waits until the port is taken.
 * Each accepted connection gets its own thread in serve, which exchanges the type blocks and then
 * lets a Session receive, record and answer requests until one of them ends the conversation. The
 * script file decides at each request whether the answer is honest or misbehaves. Connection
 * threads share the function table, the temp-name counter and the peer's mutex-guarded record and
 * paths, so the table has to be complete before listening starts.
 */
#include "StoreTestPeer.h"

#include "CallServerState.h"

#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/SyncDeltaFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits.h>

namespace testpeers {
namespace {

// The accept callback is a plain function pointer with no context argument, so it finds its peer
// through this pointer. It also enforces one store per process, as start claims it by swapping it
// from null.
std::atomic<StoreTestPeer*> the_peer{nullptr};
// Shared by all connection threads, hence atomic: two uploads running at once must not receive
// into the same temp file.
std::atomic<unsigned> next_temp{0};

using Listen = bool (*)(int (*)(void*, const char*), int);
using LoadDll = bool (*)();
using AddToList = bool (*)(void*);
using Send = int (*)(void*, const char*, int);
using Recv = int (*)(void*, char*, int, int*);
using Close = bool (*)(void*);

// Filled once by start before it listens, then read by the connection threads without a lock.
// Writing to it while connections are open would be a data race.
struct Exports {
    AddToList add = nullptr;
    Send send = nullptr;
    Recv recv = nullptr;
    Close close = nullptr;
};
Exports exports;

// Adapts the library's functions to the calls the transfer code expects. Send and receive report
// success only when the library returns exactly 1. serve replaces the recv entry with one that
// goes through ReceiveLimit.
StoreLinkCalls link_calls()
{
    StoreLinkCalls calls;
    calls.send = [](VL_ContHandle h, const char* data, int length) { return exports.send(h, data, length) == 1; };
    calls.recv = [](VL_ContHandle h, char* buffer, int length, int* received) {
        return exports.recv(h, buffer, length, received) == 1;
    };
    calls.close = [](VL_ContHandle h) { exports.close(h); };
    return calls;
}

// The store's receive limit, as the connection library's own (60 s) ends a connection on which one receive has
// waited that long, but lowered by the script: once a receive has waited longer than the limit, the connection is
// closed from here, which ends that receive.
class ReceiveLimit {
public:
    // The thread starts inside the initialiser list and uses the lock, the condition and the flags
    // at once, so thread_ has to stay the last member declared.
    ReceiveLimit(void* connection, std::function<void()> on_close)
        : connection_(connection)
        , on_close_(std::move(on_close))
        , thread_([this] { watch(); })
    {
    }
    // The watcher thread holds this object's address, so the object must stay where it was built.
    ReceiveLimit(const ReceiveLimit&) = delete;
    ReceiveLimit& operator=(const ReceiveLimit&) = delete;
    // Joining waits for a close already under way in the watcher, so neither the connection nor
    // the callback is used by it once this object is gone. The flag is set under the lock so that
    // the watcher cannot miss the wake-up.
    ~ReceiveLimit()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The limit of the receives from now on, in milliseconds; 0: the library's own.
    void set(int ms)
    {
        // No wake-up is sent: serve's thread calls this between its receives, while the watcher
        // has nothing to time, and the next receive wakes the watcher, which then reads the new
        // limit.
        std::lock_guard<std::mutex> hold(lock_);
        limit_ms_ = ms;
    }
    // Marks the start of the wait, wakes the watcher and then blocks in the library with the lock
    // released, so that the watcher can run its clock and close the connection meanwhile. Each
    // call starts a fresh limit; time spent between receives does not count.
    bool receive(VL_ContHandle h, char* buffer, int length, int* received)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            since_ = std::chrono::steady_clock::now();
            receiving_ = true;
        }
        changed_.notify_all();
        const bool ok = exports.recv(h, buffer, length, received) == 1;
        {
            std::lock_guard<std::mutex> hold(lock_);
            receiving_ = false;
        }
        return ok;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(lock_);
        while (!ended_) {
            // With no receive under way or no limit set there is no deadline, so the watcher
            // sleeps until receive or the destructor wakes it.
            if (!receiving_ || limit_ms_ <= 0) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = since_ + std::chrono::milliseconds(limit_ms_);
            const auto started = since_;
            // Comparing since_ with the remembered start catches a receive that ended and was
            // followed by another before the watcher woke. Without it the new receive would be cut
            // at the old one's deadline. A true result means the deadline no longer applies, and
            // the loop looks again.
            if (changed_.wait_until(lock, deadline, [&] { return ended_ || !receiving_ || since_ != started; }))
                continue;
            // Released before the callback and the close, because the interrupted receive needs
            // this lock to finish. The watcher ends afterwards, so it closes the connection at
            // most once.
            lock.unlock();
            on_close_();
            exports.close(connection_);
            return;
        }
    }

    void* connection_;
    std::function<void()> on_close_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point since_;
    bool receiving_ = false;
    bool ended_ = false;
    int limit_ms_ = 0;
    std::thread thread_;
};

// True when the UDP port is taken on the address (UDT listens on UDP).
bool port_taken(const std::string& address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    // Tries to bind the port itself and reads the outcome. Only "address in use" counts as taken;
    // another failure, such as an address this machine does not have, gives false. The probe
    // socket is closed at once, so the port is free again for the library.
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

// A sync-folder key names one folder of the tree and nothing else.
bool safe_key(const QString& key)
{
    // The key is appended to the tree's path as a single component, so separators, "." and ".."
    // would lead to another folder, and a NUL would end the path early in system calls. The length
    // counts UTF-16 units.
    return !key.isEmpty() && key.size() <= 128 && key != "." && key != ".." && !key.contains('/') &&
           !key.contains('\\') && !key.contains(QChar(0));
}

QString free_space_text(const QString& folder)
{
    struct statvfs s {};
    if (::statvfs(QFile::encodeName(folder).constData(), &s) != 0)
        return "0GB";
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Multiplying as
    // doubles avoids integer overflow on large disks. For example, 5368709120 bytes give "5.00GB",
    // a GB being 1024 cubed here.
    const double bytes = static_cast<double>(s.f_bavail) * static_cast<double>(s.f_frsize);
    return QString::number(bytes / (1024.0 * 1024.0 * 1024.0), 'f', 2) + "GB";
}

// Makes the record line's text, such as "a=1 b=2"; an empty map gives an empty string, leaving
// just the type and a space in the line.
QString describe(const StoreTextMap& map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << it.key() + "=" + it.value();
    return parts.join(' ');
}

// Each entry reads like "req_file=/a/b.txt folder=0 size=12 name=b.txt", which is what a test sees
// in the record for uploads, deletes and delta requests.
QString describe(const StoreRecordMap& map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << QString("%1=%2 folder=%3 size=%4 name=%5")
                     .arg(it.key(), it.value().path)
                     .arg(it.value().isFolder ? 1 : 0)
                     .arg(it.value().size)
                     .arg(it.value().name);
    return parts.join(' ');
}

// One connection's conversation.
class Session {
public:
    // The callbacks keep the session apart from the peer: action gives the script's rule for a
    // request type, whole the rule for the entire store, record notes a line, and before_request
    // runs ahead of each receive. The transfer is held by reference and must outlive the session.
    Session(StoreSyncTransfer& transfer, QString tree, std::function<std::string(int)> action,
            std::function<void(const std::string&)> record, std::function<std::string()> whole,
            std::function<void()> before_request)
        : transfer_(transfer)
        , tree_(std::move(tree))
        , action_(std::move(action))
        , record_(std::move(record))
        , whole_(std::move(whole))
        , before_request_(std::move(before_request))
    {
    }

    // False once the connection is done with.
    bool next()
    {
        // Has to come before the receive, since it sets the limit for that very wait. The action
        // is looked up only after the request arrived, so a script changed while the connection
        // was idle already applies to it.
        before_request_();
        StoreSyncRequest request(&transfer_);
        if (!request.receive())
            return false;
        const int type = request.type();
        const std::string act = action_(type);
        // The kind of the payload picks the decoder and the handler. A payload that does not
        // decode is recorded with its type and ends the conversation without an answer.
        if (request.kind() == StoreSyncRequest::RecordMap) {
            StoreRecordMap map;
            if (!request.decode(map)) {
                record_(std::to_string(type) + " undecodable");
                return false;
            }
            record_(std::to_string(type) + " " + describe(map).toStdString());
            return records(type, map, act);
        }
        StoreTextMap map;
        if (!request.decode(map)) {
            record_(std::to_string(type) + " undecodable");
            return false;
        }
        record_(std::to_string(type) + " " + describe(map).toStdString());
        return texts(type, map, act);
    }

private:
    bool answer(int type, const StoreTextMap& map, const std::string& act)
    {
        StoreSyncRequest a(&transfer_, type, StoreSyncRequest::TextMap);
        a.set_map_payload(map);
        return send(a, act);
    }
    bool answer(int type, const StoreRecordMap& map, const std::string& act)
    {
        StoreSyncRequest a(&transfer_, type, StoreSyncRequest::RecordMap);
        a.set_record_payload(map);
        return send(a, act);
    }
    // Last step of both answer overloads, and the place where "miscount" takes effect; other
    // actions pass through as an ordinary send. The header must be written first, because the
    // miscount branch edits its bytes.
    bool send(StoreSyncRequest& a, const std::string& act)
    {
        a.write_header();
        if (act != "miscount")
            return a.send();
        // The header claims one block more than its size gives.
        QByteArray header = a.header();
        // The count sits in header bytes 20 to 23, highest byte first. A true count of 3 becomes 4
        // and is written as 00 00 00 04.
        const quint32 count = static_cast<quint32>(a.count() + 1);
        for (int i = 0; i < 4; ++i)
            header[20 + i] = static_cast<char>(count >> (8 * (3 - i)));
        // Pads the header with zeros to a whole block, the unit in which it is sent.
        header.append(QByteArray(StoreSyncRequest::kBlock - header.size(), '\0'));
        transfer_.send_block(header.constData(), StoreSyncRequest::kBlock);
        QByteArray block(StoreSyncRequest::kBlock, '\0');
        // Sends as many zero blocks as the false header claims, so the stream agrees with the
        // count and only the size contradicts it. Returning true keeps the connection open for the
        // client's reaction.
        for (quint32 i = 0; i < count; ++i)
            transfer_.send_block(block.constData(), StoreSyncRequest::kBlock);
        return true;
    }

    // Turns a path from a request into a local one. It fails until a permission or list request
    // has set folder_, and for an empty relative path, which would name the sync folder itself and
    // let a delete remove it whole.
    bool target_of(const QString& store_path, QString& target) const
    {
        QString relative;
        if (folder_.isEmpty() || !local_relative_path(store_path, relative) || relative.isEmpty())
            return false;
        target = place(relative);
        return true;
    }

    // Where a relative path lands: as given, or, on a store that folds case, on the entries already there
    // whose names differ only by case.
    QString place(const QString& relative) const
    {
        // The script is read for each path, so folding can be switched on in the middle of a
        // connection.
        if (whole_() != "fold")
            return folder_ + "/" + relative;
        QString at = folder_;
        for (const QString& name : relative.split('/')) {
            QString found = name;
            // An exact match wins over one that differs by case. With "Docs/Readme.txt" present,
            // "docs/README.txt" lands on "Docs/Readme.txt". A part without a match keeps the name
            // as given, so new files and folders get the client's spelling.
            if (!QFileInfo::exists(at + "/" + name))
                for (const QString& there :
                     QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                    if (there.compare(name, Qt::CaseInsensitive) == 0)
                        found = there;
            at += "/" + found;
        }
        return at;
    }

    // The file lies directly in the tree, beside the sync folders: on the same file system as a
    // rename needs, yet outside the folders that listings walk. The process id keeps two store
    // processes on one tree apart. An example is "/.store-4242-7-upload" below the tree.
    QString temp_name(const char* what) const
    {
        return tree_ + QString("/.store-%1-%2-%3").arg(::getpid()).arg(++next_temp).arg(what);
    }

    // Receives a stream; with "cut", or on a full store, only half of its blocks, and then the connection goes.
    bool take_stream(StoreSyncRequest& request, const QString& target, qint64 size, const std::string& act)
    {
        // An empty file still passes on a full store, as it needs no space for content.
        if (act == "cut" || (whole_() == "full" && size > 0)) {
            // Integer division, so a stream of 5 blocks is read for 2 and one of a single block
            // not at all. The blocks are dropped and the target stays untouched; returning false
            // makes serve close the connection.
            const qint64 half = StoreSyncRequest::block_count(size) / 2;
            QByteArray block(StoreSyncRequest::kBlock, '\0');
            int received = 0;
            for (qint64 i = 0; i < half; ++i)
                transfer_.receive_block(block.data(), StoreSyncRequest::kBlock, &received);
            record_("cut");
            return false;
        }
        return request.receive_file(target, size);
    }

    bool texts(int type, const StoreTextMap& map, const std::string& act)
    {
        // The end of a run gets no answer; the false result ends the loop in serve.
        if (type == StoreSyncRequest::EndOfRun)
            return false;
        if (act == "cut") {
            record_("cut");
            return false;
        }
        // Both requests name the sync folder, and the one named last is where later uploads,
        // deletes and deltas land. A rejected key returns before folder_ changes. The folder is
        // created on first use, so a new key lists as empty.
        if (type == StoreSyncRequest::Permission || type == StoreSyncRequest::List) {
            const QString key = map.value("req_uuid");
            if (!safe_key(key))
                return answer(type, StoreTextMap{{"auth_result", "no"}}, act);
            folder_ = tree_ + "/" + key;
            QDir().mkpath(folder_);
        }
        if (type == StoreSyncRequest::Permission)
            return answer(type,
                          StoreTextMap{{"auth_result", act == "refuse" ? "no" : "yes"},
                                       {"free_diskspace", whole_() == "full" ? "0.00GB" : free_space_text(tree_)}},
                          act);
        // A refused listing or a sub-path that does not convert is answered with an empty list
        // rather than with an error.
        if (type == StoreSyncRequest::List) {
            StoreRecordMap list;
            QString sub;
            if (act != "refuse" && local_relative_path(map.value("req_sub_path"), sub)) {
                const QString root = sub.isEmpty() ? folder_ : place(sub);
                // Hidden and System bring in dot files and dangling links as well, so the client
                // sees what is really in the tree. Links to folders are listed but not entered.
                QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    it.next();
                    // Built against folder_ even when only a sub-folder is listed, so the records
                    // of a partial listing share the base of a full one.
                    StoreSyncFileRecord r = StoreSyncFileRecord::from_local(it.fileInfo(), folder_);
                    if (act == "huge" && !r.isFolder)
                        r.size = 1ll << 40;
                    list.insert(r.path, r);
                }
            }
            return answer(type, list, act);
        }
        // An unknown text request gets a plain "no" and the connection goes on.
        return answer(type, StoreTextMap{{"result", "no"}}, act);
    }

    bool records(int type, const StoreRecordMap& map, const std::string& act)
    {
        // The three types left out here carry a stream after their answer, and "cut" has to strike
        // inside that stream; their own cases handle it. Others are cut before anything is
        // answered or changed on disk.
        if (act == "cut" && type != StoreSyncRequest::Upload && type != StoreSyncRequest::DeltaRequest &&
            type != StoreSyncRequest::DeltaUpload) {
            record_("cut");
            return false;
        }
        // Uploads carry their record under another key than the rest. A missing key yields a
        // default record.
        const StoreSyncFileRecord r =
            map.value(type == StoreSyncRequest::Upload ? "req_file_upload" : "req_file");
        QString target;
        const bool named = target_of(r.path, target);
        switch (type) {
        case StoreSyncRequest::Upload: {
            const bool accept = named && act != "refuse" && r.size >= 0;
            // The client waits for this answer before it streams, so the decision has to be sent
            // first. After a "no" no stream follows, and the session must go straight on to the
            // next request.
            if (!answer(type, StoreTextMap{{"upload_result", accept ? "yes" : "no"}}, act))
                return false;
            if (!accept)
                return true;
            // A folder has no content to stream. The result of mkpath is ignored so that the
            // conversation goes on either way.
            if (r.isFolder)
                return QDir().mkpath(target) || true;
            QDir().mkpath(QFileInfo(target).path());
            StoreSyncRequest stream(&transfer_);
            const QString temp = temp_name("upload");
            // Received under a temp name, so an interrupted upload leaves the old file as it was;
            // the target changes only in replace_with, after the whole stream has arrived.
            if (!take_stream(stream, temp, r.size, act))
                return false;
            replace_with(temp, target, r.modified);
            return true;
        }
        case StoreSyncRequest::Delete: {
            bool done = false;
            if (named && act != "refuse") {
                QFileInfo info(target);
                // isDir follows links, so the extra test makes a link to a folder go as a link
                // instead of emptying the folder it points to. Deleting something that is not
                // there answers "no".
                done = info.isDir() && !info.isSymLink() ? QDir(target).removeRecursively()
                                                         : QFile::remove(target);
            }
            return answer(type, StoreTextMap{{"result", done ? "yes" : "no"}}, act);
        }
        case StoreSyncRequest::DeltaRequest: {
            StoreSyncFileRecord chunk;
            chunk.path = r.path;
            chunk.modified = QDateTime::currentDateTime();
            const QString sig = temp_name("chunk");
            chunk.name = QFileInfo(sig).fileName();
            // The size is set only when a signature was really made from an existing file.
            // Otherwise no stream follows the answer.
            if (named && act != "refuse" && QFileInfo(target).isFile() &&
                syncfiles::make_signature(QFile::encodeName(target).toStdString(),
                                          QFile::encodeName(sig).toStdString(), 0) == 0)
                chunk.size = QFileInfo(sig).size();
            if (act == "garble" && chunk.size > 0) {
                QFile bad(sig);
                // Opened for reading and writing because write-only would truncate the file. Only
                // the first four bytes change, so the length still matches the announced size.
                if (bad.open(QIODevice::ReadWrite))
                    bad.write(QByteArray("\x00\x04\x00\x00", 4)); // 1024-byte blocks
            }
            qint64 streamed = chunk.size;
            // Changes the announced and the streamed size together, 2560 bytes above the greatest
            // signature size for the copy. It must happen before the answer, which carries the
            // size to the client.
            if (act == "oversize" && chunk.size > 0)
                streamed = chunk.size = syncfiles::max_signature_size(QFileInfo(target).size()) + 40 * 64;
            const bool ok = answer(type, StoreRecordMap{{"req_chunk", chunk}}, act);
            if (ok && streamed > 0) {
                StoreSyncRequest stream(&transfer_);
                // The answer has already promised the full signature; one zero block is sent and
                // then the connection ends.
                if (act == "cut") {
                    QByteArray block(StoreSyncRequest::kBlock, '\0');
                    transfer_.send_block(block.constData(), StoreSyncRequest::kBlock);
                    record_("cut");
                    QFile::remove(sig);
                    return false;
                }
                stream.send_file(sig, streamed);
            }
            // The signature is made anew for each request, so its file is dropped whether or not
            // the answer went out.
            QFile::remove(sig);
            return ok;
        }
        case StoreSyncRequest::DeltaUpload: {
            // A delta needs an existing file to apply to; for a missing one the client gets "no"
            // and has to send the content another way.
            const bool accept = named && act != "refuse" && QFileInfo(target).isFile() && r.size >= 0;
            if (!answer(type, StoreTextMap{{"result", accept ? "yes" : "no"}}, act))
                return false;
            if (!accept)
                return true;
            StoreSyncRequest stream(&transfer_);
            const QString delta = temp_name("delta");
            if (!take_stream(stream, delta, r.size, act))
                return false;
            const QString out = temp_name("patched");
            // The patch reads the old copy while it writes, so the result goes to a file of its
            // own. A failed patch leaves the target as it was.
            const bool patched = syncfiles::apply_patch(QFile::encodeName(target).toStdString(),
                                                        QFile::encodeName(delta).toStdString(),
                                                        QFile::encodeName(out).toStdString()) == 0;
            QFile::remove(delta);
            if (patched) {
                replace_with(out, target, r.modified);
            } else {
                QFile::remove(out);
            }
            record_(patched ? "patched" : "patch failed");
            // This is the second answer to the same request: the first accepted the delta, this
            // one tells whether it applied. The empty action keeps it honest, so "miscount" spoils
            // only the first answer.
            return answer(type, StoreTextMap{{"result", patched ? "yes" : "no"}}, std::string());
        }
        default:
            return answer(type, StoreTextMap{{"result", "no"}}, act);
        }
    }

    // The new content takes the target's name in one step, with its time, as a store keeps a file.
    static void replace_with(const QString& temp, const QString& target, const QDateTime& when)
    {
        const QByteArray from = QFile::encodeName(temp);
        // The time is set on the temp file before the rename, so the target never shows up with a
        // wrong one. An invalid time leaves the moment of writing.
        if (when.isValid()) {
            // Seconds rounded down, so that a time before 1970 keeps a fraction in [0, 1 s) as utimensat wants.
            const qint64 ms = when.toMSecsSinceEpoch();
            // For -1500 ms the division gives -1 and the remainder -500, so seconds becomes -2 and
            // the rest 500 ms, or 500000000 ns. For 1500 ms it is 1 s and 500 ms.
            const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
            // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
            // modification time.
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {static_cast<time_t>(seconds), static_cast<long>(ms - seconds * 1000) * 1000000}};
            ::utimensat(AT_FDCWD, from.constData(), times, 0);
        }
        // A file in the way is replaced by the rename itself; a folder stays.
        ::rename(from.constData(), QFile::encodeName(target).constData());
    }

    // Owned by serve, as is the limit that its receives pass through.
    StoreSyncTransfer& transfer_;
    QString tree_;
    QString folder_;
    std::function<std::string(int)> action_;
    std::function<void(const std::string&)> record_;
    std::function<std::string()> whole_; // the script's rule for the whole store
    std::function<void()> before_request_;
};

} // namespace

StoreTestPeer::StoreTestPeer(std::vector<StoreHouseTree> trees)
    : trees_(std::move(trees))
{
}

bool StoreTestPeer::start(const std::string& library_path, const std::string& bind_address, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    StoreTestPeer* none = nullptr;
    // Claims the process-wide slot in one step, so of two peers starting at once just one
    // succeeds.
    if (!the_peer.compare_exchange_strong(none, this))
        return fail("a store already runs in this process");
    library_ = ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr)
        return fail(std::string("dlopen: ") + ::dlerror());
    exports.add = reinterpret_cast<AddToList>(::dlsym(library_, "DLL_add_socket_list"));
    exports.send = reinterpret_cast<Send>(::dlsym(library_, "DLL_Cont_send"));
    exports.recv = reinterpret_cast<Recv>(::dlsym(library_, "DLL_Cont_recv"));
    exports.close = reinterpret_cast<Close>(::dlsym(library_, "DLL_Cont_close"));
    auto load = reinterpret_cast<LoadDll>(::dlsym(library_, "DLL_LoadDll"));
    auto listen = reinterpret_cast<Listen>(::dlsym(library_, "DLL_Cont_listening"));
    // Checked before anything is called, as a null entry would crash later in a connection thread,
    // far from the cause.
    if (!exports.add || !exports.send || !exports.recv || !exports.close || !load || !listen)
        return fail("the connection library lacks an export");
    for (const StoreHouseTree& t : trees_)
        QDir().mkpath(QString::fromStdString(t.folder));
    // Without this check, a port held by another program would look like success to the loop
    // below, which takes a busy port as the sign that the library listens.
    if (port_taken(bind_address, 9765))
        return fail("UDP port 9765 is taken on " + bind_address);
    load();
    // Connections may arrive from here on, so the function table and the folders are ready by now.
    // The return value is not used; the port probe decides.
    listen(&StoreTestPeer::on_accept, 9765);
    // Waits at most about 5 seconds, 500 tries 10 ms apart.
    for (int i = 0; i < 500; ++i) {
        if (port_taken(bind_address, 9765))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("the store does not listen on " + bind_address + ":9765");
}

int StoreTestPeer::on_accept(void* connection, const char* request)
{
    StoreTestPeer* peer = the_peer.load();
    if (peer == nullptr) {
        exports.close(connection);
        return 0;
    }
    // The callback returns at once and the conversation runs on a thread of its own. The request
    // text is copied into a string first, because the thread goes on after this call has returned.
    std::thread(&StoreTestPeer::serve, peer, connection, std::string(request ? request : "")).detach();
    return 0;
}

void StoreTestPeer::serve(void* connection, const std::string& peer_id)
{
    exports.add(connection);
    // Declared before the transfer, whose receive call refers to it, and so destroyed after it.
    ReceiveLimit limit(connection, [this] { record("timed out"); });
    StoreLinkCalls calls = link_calls();
    calls.recv = [&limit](VL_ContHandle h, char* buffer, int length, int* received) {
        return limit.receive(h, buffer, length, received);
    };
    // A missing rule gives an empty string, which atoi turns into 0, the library's own limit.
    auto read_limit = [this, &limit] { limit.set(std::atoi(rule("limit").c_str())); };
    // Applied here already, so the limit also covers the wait for the caller's type block.
    read_limit();
    StoreSyncTransfer transfer(connection, calls);
    // The rest of the array is zero, so a whole block goes out. The same buffer then takes the
    // caller's block.
    char block[StoreSyncRequest::kBlock] = "duvrekok";
    int received = 0;
    const StoreHouseTree* tree = nullptr;
    for (const StoreHouseTree& t : trees_)
        if (t.peer_id == peer_id)
            tree = &t;
    if (transfer.send_block(block, sizeof block) != 0 || transfer.receive_block(block, sizeof block, &received) != 0) {
        transfer.close();
        return;
    }
    // The length is bounded by strnlen, since a caller may fill the block without a terminating
    // zero.
    const std::string type(block, strnlen(block, sizeof block));
    // An unknown peer id is refused only after the blocks were exchanged, so the record line can
    // show the type the caller announced.
    if (tree == nullptr || type != StoreSyncTransfer::type_block()) {
        record("refused connection " + peer_id + " " + type);
        transfer.close();
        return;
    }
    record("connected " + peer_id);
    Session session(transfer, QString::fromStdString(tree->folder),
                    [this](int t) { return action_for(t); }, [this](const std::string& line) { record(line); },
                    [this] { return rule("*"); }, read_limit);
    while (session.next()) {
    }
    transfer.close();
    record("closed " + peer_id);
}

std::string StoreTestPeer::action_for(int type) const
{
    return rule(std::to_string(type));
}

std::string StoreTestPeer::rule(const std::string& what) const
{
    std::string path;
    {
        // Held only to copy the path; reading the file under it would hold up other connections
        // that want to record.
        std::lock_guard<std::mutex> lock(mutex_);
        path = script_path_;
    }
    if (path.empty())
        return std::string();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string which, action;
        // Lines with fewer than two words and those starting with "#" are skipped, and words after
        // the second are ignored.
        if (!(words >> which >> action) || which[0] == '#')
            continue;
        // The first matching line wins. With the line "limit 500", asking for "limit" gives "500".
        if (which == what)
            return action;
    }
    return std::string();
}

void StoreTestPeer::record(const std::string& line)
{
    // One lock covers the list and the file, so lines from several connections stay whole and have
    // the same order in both.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(line);
    if (!record_path_.empty()) {
        // Kept open: a run records a line for each of its requests. Flushed, so that a reader sees each line.
        if (!record_out_.is_open())
            record_out_.open(record_path_, std::ios::app);
        record_out_ << line << '\n';
        record_out_.flush();
    }
}

void StoreTestPeer::set_script_file(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_path_ = path;
}

void StoreTestPeer::set_record_file(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_path_ = path;
    // The next recorded line opens the new path; without the close it would still go to the old
    // file.
    record_out_.close();
}

std::vector<std::string> StoreTestPeer::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

} // namespace testpeers

namespace testpeers {

// Returns true with store null when there is nothing to serve, and false with store null when the
// start failed, so the caller needs the result as well as the pointer.
bool start_store(CallServerState& state, const std::string& server_address, std::string& store_address,
                 const std::string& script, const std::string& record, std::unique_ptr<StoreTestPeer>& store,
                 std::string* error)
{
    std::vector<Share> houses;
    for (const Share& h : state.store_houses())
        if (!h.store_peer_id.empty())
            houses.push_back(h);
    if (houses.empty())
        return true;
    if (store_address.empty())
        for (const Share& h : houses)
            if (store_address.empty() && !h.store_ips.empty())
                store_address = h.store_ips.substr(0, h.store_ips.find('|'));
    if (store_address.empty()) {
        const std::size_t dot = server_address.rfind('.');
        const int last = std::atoi(server_address.c_str() + dot + 1);
        // A server whose last number is 7 gets a store on 8; 254 steps down to 253, because 255 is
        // commonly the broadcast address.
        store_address = server_address.substr(0, dot + 1) + std::to_string(last < 254 ? last + 1 : last - 1);
    }
    std::vector<StoreHouseTree> trees;
    for (Share& h : houses) {
        if (h.store_ips.empty()) {
            h.store_ips = store_address;
            // h is a copy, so the filled-in address has to be handed back to the state.
            state.add_store_house(h);
        }
        std::string tree = h.store_tree;
        if (tree.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            // An empty TMPDIR counts as unset. The peer id in the name keeps the trees of several
            // store houses apart.
            tree = std::string(tmp && *tmp ? tmp : "/tmp") + "/varbolinte-store-" + h.store_peer_id;
        }
        trees.push_back({h.store_peer_id, tree});
    }
    ::setenv("VARBOLINTE_BIND", store_address.c_str(), 1);
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string folder = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    folder = folder.substr(0, folder.rfind('/'));
    store.reset(new StoreTestPeer(trees));
    store->set_script_file(script);
    store->set_record_file(record);
    // The library traces on standard output, where the ready line must come first: its start-up lines go to
    // standard error, and later ones must not end the program when nobody reads them any more.
    ::signal(SIGPIPE, SIG_IGN);
    // Flushed before the switch, so text already buffered still reaches the real standard output.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const bool started = store->start(folder + "/libVL_cont.so", store_address, error);
    // Flushed again before switching back, or the library's buffered start-up lines would come out
    // on standard output after all.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    if (!started)
        store.reset();
    return started;
}

} // namespace testpeers
