// The sync engine through the program's real VL_cont to the store test peer and the call server (testpeers,
// from a seed): the comparison and what each run sends, small runs, refused folders, what cannot be seen
// locally and what is left out under which cause, a folder that goes and comes back, the retries on a driven
// clock, the store-house model's registrations and the manager's clients from sign-in to sign-out.

#include "../support/OwnMounts.h"
#include "../support/OwnTempFolder.h"
#include "../support/SilentFolder.h"
#include "../support/SlowFolder.h"
#include "../support/WaitUntil.h"
#include "PeerProcess.h"

#include "DynamicLibrary.h"
#include "core/facade/SYSTEM_DK.h"
#include "storehouse/StoreSyncClient.h"
#include "storehouse/StoreSyncMonitor.h"
#include "storehouse/SyncDiskLook.h"
#include "storehouse/SyncMountPoints.h"
#include "storehouse/SyncMountRecord.h"
#include "storehouse/VL_Sync_Manage.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <memory>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// A late answer's handler that still points into a finished turn's frame is reported, not left to chance.
extern "C" const char* __asan_default_options()
{
    return "detect_stack_use_after_return=1";
}
#endif

namespace {

// What the last version kept of a record.
struct SyncMountRecordLastVersion {
    QSet<QString> points;
    QString above;
};

const std::string kPeerId = "STORE-PEER-0052";
const std::string kOwner = "owner@example.com";
const std::string kHouse = "H1";
const std::string kCarried = "SH-5"; // field 5 of the store house: what its sync folders carry
const std::string kMachine = "MACHINE-1";

// How a row names a recorded disk that is not there, with how to let the store's copy of it go.
const QString kLetGo = QStringLiteral("（若不再使用该磁盘，删除并重新添加此同步目录）");
const QString kFolderDiskGone = QStringLiteral("同步目录所在的磁盘不在，未同步") + kLetGo;
const QString kSubDiskGone = QStringLiteral("同步子目录所在的磁盘不在，未同步") + kLetGo;
const QString kDiskGone = QStringLiteral("此处挂载的磁盘不在，未同步") + kLetGo;

const DynamicLibrary& module()
{
    static const DynamicLibrary loaded = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return loaded;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

void set_mtime(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

QByteArray random_bytes(int size)
{
    std::vector<quint32> words(static_cast<std::size_t>(size) / 4 + 1);
    QRandomGenerator::global()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

// Relative paths below a folder ("d/" for folders).
QStringList tree_of(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << QDir(folder).relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? "/" : "");
    }
    entries.sort();
    return entries;
}

template <class Pred>
bool sync_wait(Pred done, int ms = 60000)
{
    return wait_until(done, std::chrono::milliseconds(ms), WaitEvents::run_and_delete, std::chrono::milliseconds(5));
}

// Text of a request's map as it travels: UTF-16, big-endian.
QByteArray utf16_be(const QByteArray& text)
{
    QByteArray out;
    for (const char ch : text)
        out.append('\0').append(ch);
    return out;
}

struct Status {
    QString key;
    int code;
    QString text;
    bool on_gui_thread;
};

void collect_statuses(StoreSyncClient& c, std::vector<Status>& statuses)
{
    QObject::connect(&c, &StoreSyncClient::signal_SyncStatusChanged,
                     [&statuses](const QString& key, int code, const QString& text) {
                         statuses.push_back({key, code, text, true});
                     });
}

std::vector<int> codes_of(const std::vector<Status>& statuses, const QString& key)
{
    std::vector<int> codes;
    for (const Status& s : statuses)
        if (s.key == key)
            codes.push_back(s.code);
    return codes;
}

// A clock the test drives: the 20-second waits end at a tick (or a stop); the retry pauses pass at once
// unless held.
class DrivenClock : public SyncClock {
public:
    QDateTime now() const override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return now_;
    }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int ms,
              const std::function<bool()>& done) override
    {
        // A wait of no time is the rest of the one before (the client looked at the mount table meanwhile): it
        // is not shown again, and a tick sent meanwhile ends it.
        if (ms != 0) {
            // Taken before the wait is shown: a tick the test sends as soon as it sees the wait is not lost.
            seen_ = ticks_;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                waits_.push_back(ms);
                now_ = now_.addMSecs(ms);
            }
            if (ms == StoreSyncClient::kRetryMs && !hold_retries)
                return;
        }
        const int seen = seen_;
        wake.wait(lock, [&] { return done() || ticks_ > seen; });
    }
    void tick(StoreSyncClient& client)
    {
        ++ticks_;
        client.wake();
    }
    void jump(qint64 seconds)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        now_ = now_.addSecs(seconds);
    }
    std::vector<int> waits() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return waits_;
    }

    std::atomic<bool> hold_retries{false};

private:
    mutable std::mutex mutex_;
    QDateTime now_ = QDateTime(QDate(2026, 1, 1), QTime(8, 0));
    std::vector<int> waits_;
    std::atomic<int> ticks_{0};
    int seen_ = 0; // the waiting thread's
};

class SyncEngineTest : public ::testing::Test {
public:
    static int record_size() { return record().size(); }
    // Every connection the store took since line `from` of its record has been ended by the store, so that
    // what it wrote after its last answer (a file renamed into place after its acknowledgment) is in place.
    static bool store_sessions_ended_since(int from)
    {
        const QStringList since = record_since(from);
        return lines_starting(since, "closed").size() == lines_starting(since, "connected").size();
    }
    static void store_script(const QByteArray& rules) { write_all(work_->filePath("script"), rules); }
    // The requests the store took on each connection since line `from` of its record, in order, less the end of a
    // run (the store may record it after the next connection began).
    static std::vector<QStringList> requests_by_connection(int from)
    {
        std::vector<QStringList> connections;
        for (const QString& line : record_since(from)) {
            if (line.startsWith("connected"))
                connections.emplace_back();
            else if (!connections.empty() && !line.isEmpty() && line[0].isDigit() && !line.startsWith("59000"))
                connections.back() << line;
        }
        return connections;
    }

protected:
    static void SetUpTestSuite()
    {
        work_ = new QTemporaryDir;
        const QString seed = work_->filePath("seed.json");
        std::ofstream(seed.toStdString())
            << R"({"accounts": [{"email": ")" << kOwner << R"(", "password_md5": "pw"}],
                  "store_houses": [{"id": ")" << kHouse << R"(", "path": "Store", "size": "1GB", "owner": ")" << kOwner
            << R"(", "machine_key": "", "text": ")" << kCarried << R"(", "kind": 1, "followers": {},
                     "store": {"peer_id": ")" << kPeerId << R"(", "tree": ")"
            << work_->filePath("tree").toStdString() << R"("}}]})";
        write_all(work_->filePath("script"), "");
        peers_ = new testpeers::PeerProcess(TESTPEERS_PROGRAM, seed.toStdString(),
                                            {"--store-script", work_->filePath("script").toStdString(),
                                             "--store-record", work_->filePath("record").toStdString()});
        const std::string& a = peers_->address();
        store_address_ = a.substr(0, a.rfind('.')) + "." + std::to_string(std::atoi(a.c_str() + a.rfind('.') + 1) + 1);
        setenv("VARBOLINTE_SERVER", a.c_str(), 1);
        QDir().mkpath(work_->filePath("cache/mounts"));
        // The runs with another user's rights keep their records of disks in the same cache, as its owner would.
        ::chmod(QFile::encodeName(work_->path()).constData(), 0711);
        ::chmod(QFile::encodeName(work_->filePath("cache")).constData(), 0777);
        ::chmod(QFile::encodeName(work_->filePath("cache/mounts")).constData(), 0777);
    }
    static void TearDownTestSuite()
    {
        delete peers_;
        delete work_;
    }
    void SetUp() override
    {
        ASSERT_TRUE(peers_->running());
        ASSERT_TRUE(module().loaded()) << module().error();
        write_all(work_->filePath("script"), "");
    }

    static void sign_in()
    {
        static bool done = false;
        if (done)
            return;
        const SYSTEM_DK facade(module());
        std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
            messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
        ASSERT_EQ(facade.log_in(kOwner.c_str(), "pw", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                                messages.get(), pending.get(), machines.get()),
                  0);
        done = true;
    }

    static QString tree(const QString& key) { return work_->filePath("tree/" + key); }
    static QStringList record() { return QString::fromUtf8(read_all(work_->filePath("record"))).split('\n', Qt::SkipEmptyParts); }
    // The record's lines from index `from` on.
    static QStringList record_since(int from) { return record().mid(from); }
    static QStringList lines_starting(const QStringList& lines, const QString& prefix)
    {
        QStringList found;
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                found << l;
        return found;
    }

    // One run of the client on this thread; when it reached the store, returns once the store has ended the
    // connection, so that what it wrote after its last answer is in place.
    static int run(StoreSyncClient& c, bool full, const QStringList& changed = {})
    {
        const int before = record().size();
        const int result = c.startSyncWork(full, changed);
        if (result != 0) {
            EXPECT_TRUE(sync_wait([&] { return !lines_starting(record_since(before), "closed").isEmpty(); }));
        }
        return result;
    }

    // One full run with an ordinary user's rights when the test runs as root, so that the rights it sets hold;
    // returns once the store has ended the connection.
    static int run_as_somebody_else(StoreSyncClient& c)
    {
        const int before = record().size();
        const bool root = ::geteuid() == 0;
        if (root && ::seteuid(65534) != 0)
            return -2;
        const int result = c.startSyncWork(true);
        if (root && ::seteuid(0) != 0)
            std::abort();
        EXPECT_TRUE(sync_wait([&] { return !lines_starting(record_since(before), "closed").isEmpty(); }));
        return result;
    }

    static StoreSyncClient::Options options(std::shared_ptr<SyncClock> clock = nullptr, int wake_ms = 0)
    {
        StoreSyncClient::Options o;
        o.calls = facade_link_calls(module());
        o.cache_folder = work_->filePath("cache");
        o.clock = std::move(clock);
        o.wake_ms = wake_ms;
        return o;
    }

    // Options whose client does act once, as it asks the store for a listing, while armed.
    static StoreSyncClient::Options acting_at_listing(std::atomic<bool>& armed, std::function<void()> act)
    {
        StoreSyncClient::Options o = options();
        o.calls.send = [send = o.calls.send, &armed, act](VL_ContHandle h, const char* data, int length) {
            if (armed && QByteArray::fromRawData(data, length).contains(utf16_be("req_sub_path")) && armed.exchange(false))
                act();
            return send(h, data, length);
        };
        return o;
    }

    std::unique_ptr<StoreSyncClient> client(std::vector<Status>& statuses)
    {
        auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
        QObject::connect(c.get(), &StoreSyncClient::signal_SyncStatusChanged,
                         [&statuses](const QString& key, int code, const QString& text) {
                             statuses.push_back({key, code, text, QThread::currentThread() == qApp->thread()});
                         });
        return c;
    }

    static QTemporaryDir* work_;
    static testpeers::PeerProcess* peers_;
    static std::string store_address_;
};

QTemporaryDir* SyncEngineTest::work_ = nullptr;
testpeers::PeerProcess* SyncEngineTest::peers_ = nullptr;
std::string SyncEngineTest::store_address_;

TEST(SyncTimeComparer, TwoSecondsApartAreTheSame)
{
    const SyncTimeComparer comparer;
    const QDateTime t(QDate(2026, 3, 1), QTime(11, 59, 59));
    struct Case {
        qint64 ms;
        int expected;
    } cases[] = {{0, 0}, {2000, 0}, {-2000, 0}, {2999, 0}, {3000, 1}, {-3000, -1}, {86400000, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(comparer.compare(t.addMSecs(c.ms), t), c.expected) << c.ms;
    // Across a minute boundary the difference is the time's, not the digits'.
    EXPECT_EQ(comparer.compare(QDateTime(QDate(2026, 3, 1), QTime(12, 0, 1)), t), 0);
}

TEST(SyncPaths, FoldersMatchNameByName)
{
    EXPECT_TRUE(StoreSyncClient::is_inside("/data/foo", "/data/foo"));
    EXPECT_TRUE(StoreSyncClient::is_inside("/data/foo", "/data/foo/x/y"));
    EXPECT_TRUE(StoreSyncClient::is_inside("/data/foo/", "/data/foo/x"));
    EXPECT_FALSE(StoreSyncClient::is_inside("/data/foo", "/data/foo2"));
    EXPECT_FALSE(StoreSyncClient::is_inside("/data/foo", "/data/fo"));
    EXPECT_FALSE(StoreSyncClient::is_inside("/data/foo", "/other/data/foo"));
    // The relative path is the prefix removed, never an inner occurrence.
    EXPECT_EQ(store_relative_path("/data/foo/data/foo/a", "/data/foo"), "\\data\\foo\\a");
}

TEST_F(SyncEngineTest, AFullRunBringsTheStoreInStepAndASecondSendsNothing)
{
    QTemporaryDir local;
    const QString L = local.path();
    const QString S = tree("cmp");
    const QDateTime T = QDateTime::currentDateTime().addDays(-1).addMSecs(-QDateTime::currentDateTime().time().msec());
    const QByteArray far_store = random_bytes(30000), early_store = random_bytes(30000);
    QByteArray far_local = far_store, early_local = early_store;
    far_local.replace(1000, 20, "twenty changed bytes");
    early_local.insert(15000, "inserted");

    // What the store holds.
    write_all(S + "/t1", "a file that became a folder");
    write_all(S + "/t2/child.txt", "a folder that became a file");
    write_all(S + "/near.txt", QByteArray(100, 'A'));
    write_all(S + "/far.txt", far_store);
    write_all(S + "/early.txt", early_store);
    write_all(S + "/samesize.txt", "short");
    write_all(S + "/empty.txt", "content that goes");
    write_all(S + "/storeonly.txt", "x");
    write_all(S + "/storeonly_dir/x.txt", "x");
    for (const char* f : {"/near.txt", "/far.txt", "/early.txt", "/samesize.txt", "/empty.txt"})
        set_mtime(S + f, T);
    // What is here.
    write_all(L + "/t1/inner.txt", "inner");
    write_all(L + "/t2", "now a file");
    write_all(L + "/near.txt", QByteArray(100, 'B'));
    write_all(L + "/far.txt", far_local);
    write_all(L + "/early.txt", early_local);
    write_all(L + "/samesize.txt", "much longer than the store's");
    write_all(L + "/empty.txt", "");
    write_all(L + "/new.txt", "brand new");
    write_all(L + "/newdir/deep/file.bin", random_bytes(5000));
    set_mtime(L + "/near.txt", T.addSecs(2));
    set_mtime(L + "/far.txt", T.addSecs(3));
    set_mtime(L + "/early.txt", T.addSecs(-3));
    set_mtime(L + "/samesize.txt", T);
    set_mtime(L + "/empty.txt", T.addSecs(60));

    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"cmp", L}});
    const int before = record().size();
    ASSERT_EQ(run(*c, true), 1);

    EXPECT_EQ(tree_of(S), (QStringList{"early.txt", "empty.txt", "far.txt", "near.txt", "new.txt", "newdir/",
                                       "newdir/deep/", "newdir/deep/file.bin", "samesize.txt", "t1/", "t1/inner.txt",
                                       "t2"}));
    EXPECT_EQ(read_all(S + "/new.txt"), "brand new");
    EXPECT_EQ(read_all(S + "/newdir/deep/file.bin"), read_all(L + "/newdir/deep/file.bin"));
    EXPECT_EQ(read_all(S + "/t1/inner.txt"), "inner");
    EXPECT_EQ(read_all(S + "/t2"), "now a file");
    EXPECT_EQ(read_all(S + "/far.txt"), far_local);
    EXPECT_EQ(read_all(S + "/early.txt"), early_local);
    EXPECT_EQ(read_all(S + "/near.txt"), QByteArray(100, 'A'));
    // Another size is a change whatever the time says.
    EXPECT_EQ(read_all(S + "/samesize.txt"), "much longer than the store's");
    EXPECT_EQ(QFileInfo(S + "/empty.txt").size(), 0);

    const QStringList sent = record_since(before);
    EXPECT_EQ(lines_starting(sent, "patched").size(), 3) << sent.join('\n').toStdString();
    EXPECT_EQ(lines_starting(sent, "50006").size(), 3);
    EXPECT_EQ(lines_starting(sent, "59000 req_file=over").size(), 1);
    // The delete of the replaced folder went before the upload of the file that took its name.
    const int del_t2 = sent.indexOf(QRegularExpression("^50004 req_file=\\\\t2 .*"));
    const int up_t2 = sent.indexOf(QRegularExpression("^50002 req_file_upload=\\\\t2 .*"));
    ASSERT_GE(del_t2, 0);
    EXPECT_LT(del_t2, up_t2);
    EXPECT_EQ(codes_of(statuses, "cmp"), (std::vector<int>{1, 5, 3, 4}));
    EXPECT_FALSE(statuses[1].text.isEmpty()); // the free space

    // Nothing differs any more: the second run sends no content and changes nothing.
    const int second = record().size();
    ASSERT_EQ(run(*c, true), 1);
    const QStringList again = record_since(second);
    for (const char* request : {"50002", "50004", "50006", "50007"})
        EXPECT_TRUE(lines_starting(again, request).isEmpty()) << again.join('\n').toStdString();
    // The cache holds nothing afterwards.
    EXPECT_TRUE(QDir(work_->filePath("cache")).entryList(QDir::Files).isEmpty());
}

// Entries that would differ from the store in any of these ways (run by run).
QStringList sent_changes(const QStringList& sent)
{
    QStringList found;
    for (const QString& l : sent)
        for (const char* request : {"50002", "50004", "50006", "50007"})
            if (l.startsWith(request))
                found << l;
    return found;
}

void write_bytes(const QByteArray& path, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, data.constData(), static_cast<size_t>(data.size())), data.size());
    ::close(fd);
}

TEST_F(SyncEngineTest, NamesTheStoreCannotHoldAreLeftOutAndShown)
{
    QTemporaryDir local;
    const QString L = local.path();
    const QString S = tree("names");
    write_all(L + "/a/b.txt", "the real one");
    write_all(L + "/a\\b.txt", "a backslash inside");
    write_all(L + "/\\leading.txt", "x");
    write_all(L + "/trailing\\", "x");
    write_all(L + "/中文 #|.txt", "UTF-8 is fine");
    // Names from a GBK archive and a Latin-1 one, and a GBK folder with a file in it.
    const QByteArray Lb = QFile::encodeName(L);
    write_bytes(Lb + "/\xd6\xd0\xce\xc4.txt", "gbk");
    write_bytes(Lb + "/caf\xe9.txt", "latin-1");
    ASSERT_EQ(::mkdir((Lb + "/\xb5\xb5\xb0\xb8").constData(), 0755), 0);
    write_bytes(Lb + "/\xb5\xb5\xb0\xb8/inner.txt", "inside");

    std::vector<Status> statuses;
    auto c = client(statuses);
    std::vector<StoreSyncFolderResult> emitted;
    QObject::connect(c.get(), &StoreSyncClient::signal_SyncFolderResult,
                     [&emitted](const StoreSyncFolderResult& r) { emitted.push_back(r); });
    c->set_sync_folders({{"names", L}});
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(tree_of(S), (QStringList{"a/", "a/b.txt", "中文 #|.txt"}));
    EXPECT_EQ(read_all(S + "/a/b.txt"), "the real one");

    ASSERT_EQ(emitted.size(), 1u);
    const StoreSyncFolderResult result = c->folder_results().value("names");
    EXPECT_EQ(result.folder_key, "names");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.failure.isEmpty());
    QStringList backslash, not_utf8;
    for (const StoreSyncSkippedName& n : result.skipped)
        (n.reason.contains("UTF-8") ? not_utf8 : backslash) << n.path;
    backslash.sort();
    EXPECT_EQ(backslash, (QStringList{"\\leading.txt", "a\\b.txt", "trailing\\"}));
    ASSERT_EQ(not_utf8.size(), 3) << not_utf8.join(' ').toStdString();
    for (const QString& name : not_utf8)
        EXPECT_TRUE(name.contains(QChar(0xFFFD))) << name.toStdString();
    EXPECT_EQ(emitted[0].skipped, result.skipped);

    // Nothing churns: the next run sends and deletes nothing.
    const int before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(sent_changes(record_since(before)).isEmpty()) << record_since(before).join('\n').toStdString();
}

TEST_F(SyncEngineTest, SizeOrAnotherFileIsAChangeWhateverTheTime)
{
    QTemporaryDir local;
    const QString L = local.path();
    const QString S = tree("swap");
    const QDateTime T = QDateTime::currentDateTime().addDays(-1).addMSecs(-QDateTime::currentDateTime().time().msec());
    // The store kept a prefix of a file whose writing ended within the time tolerance.
    write_all(S + "/grown.bin", QByteArray(393216, 'p'));
    set_mtime(S + "/grown.bin", T);
    write_all(L + "/grown.bin", QByteArray(393216, 'p') + random_bytes(100000));
    set_mtime(L + "/grown.bin", T.addSecs(1));
    write_all(L + "/swapped.txt", QByteArray(1000, 'A'));
    set_mtime(L + "/swapped.txt", T);

    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"swap", L}});
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(read_all(S + "/grown.bin"), read_all(L + "/grown.bin"));
    EXPECT_EQ(read_all(S + "/swapped.txt"), QByteArray(1000, 'A'));

    // mv puts another file of the same size and time in its place.
    write_all(L + "/other.tmp", QByteArray(1000, 'B'));
    set_mtime(L + "/other.tmp", T);
    ASSERT_EQ(::rename(QFile::encodeName(L + "/other.tmp").constData(), QFile::encodeName(L + "/swapped.txt").constData()), 0);
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(read_all(S + "/swapped.txt"), QByteArray(1000, 'B'));

    const int before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(sent_changes(record_since(before)).isEmpty()) << record_since(before).join('\n').toStdString();
}

// Modification time in milliseconds since 1970, set and read through the system (no rounding on the way).
void set_mtime_ms(const QString& path, qint64 ms)
{
    const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(ms - seconds * 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

qint64 mtime_ms(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

TEST_F(SyncEngineTest, TimesBefore1970ReachTheStoreAndNothingIsSentAgain)
{
    QTemporaryDir local;
    const QString L = local.path();
    const QString S = tree("old");
    struct Case {
        const char* name;
        qint64 ms;
    } cases[] = {
        {"moon.txt", -14182939500},  // 1969-07-20 20:17:40.500
        {"last.txt", -1},            // 1969-12-31 23:59:59.999
        {"whole.txt", -315619200000}, // 1960-01-01, no fraction
        {"after.txt", 1500},
    };
    for (const Case& k : cases) {
        write_all(L + "/" + k.name, k.name);
        set_mtime_ms(L + "/" + k.name, k.ms);
    }
    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"old", L}});
    ASSERT_EQ(run(*c, true), 1);
    for (const Case& k : cases) {
        EXPECT_EQ(read_all(S + "/" + k.name), k.name);
        EXPECT_EQ(mtime_ms(S + "/" + k.name), k.ms) << k.name;
    }
    const int before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(sent_changes(record_since(before)).isEmpty()) << record_since(before).join('\n').toStdString();
}

// The names a folder's last result lists, each as "path: reason", in text order.
std::vector<std::string> skipped_of(const StoreSyncFolderResult& result)
{
    std::vector<std::string> names;
    for (const StoreSyncSkippedName& n : result.skipped)
        names.push_back((n.path + ": " + n.reason).toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SyncEngineTest, DeletesTheStoreRefusesAreNamed)
{
    const std::string no_delete = ": 仓库未删除此条目，下次同步再试";
    const std::string no_upload = ": 仓库未接受此条目，下次同步再试";
    struct Case {
        const char* key;
        const char* script;
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        // Store-only entries: the folder's entries are asked once the folder stayed.
        {"nodel", "50004 refuse\n",
         {"gone.txt" + no_delete, "gone_dir" + no_delete, "gone_dir/x.txt" + no_delete, "t1" + no_delete}},
        // A file that became a folder: both its delete and its upload refused, named once, for the delete.
        {"noboth", "50004 refuse\n50002 refuse\n",
         {"gone.txt" + no_delete, "gone_dir" + no_delete, "gone_dir/x.txt" + no_delete, "t1" + no_delete,
          "t1/inner.txt" + no_upload}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.path();
        const QString S = tree(k.key);
        write_all(S + "/gone.txt", "deleted here");
        write_all(S + "/gone_dir/x.txt", "deleted here");
        write_all(S + "/t1", "a file that became a folder");
        write_all(L + "/t1/inner.txt", "inner");
        write_all(work_->filePath("script"), k.script);
        std::vector<Status> statuses;
        auto c = client(statuses);
        c->set_sync_folders({{k.key, L}});
        ASSERT_EQ(run(*c, true), 1);
        write_all(work_->filePath("script"), "");
        const StoreSyncFolderResult result = c->folder_results().value(k.key);
        EXPECT_TRUE(result.ok);
        std::vector<std::string> expected = k.skipped;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(skipped_of(result), expected);
        EXPECT_EQ(read_all(S + "/gone.txt"), "deleted here");
        ASSERT_FALSE(statuses.empty());
        EXPECT_TRUE(statuses.back().text.startsWith(QStringLiteral("有%1个条目未同步").arg(k.skipped.size())))
            << statuses.back().text.toStdString();
    }
}

TEST_F(SyncEngineTest, ASmallRunKeepsTheNamesTheOtherRunsLeftOut)
{
    QTemporaryDir local;
    const QString L = local.path();
    const QByteArray Lb = QFile::encodeName(L);
    write_all(L + "/a\\b.txt", "x");
    write_all(L + "/c\\d.txt", "x");
    write_bytes(Lb + "/caf\xe9.txt", "latin-1");
    ASSERT_EQ(::mkdir((Lb + "/\xb5\xb5\xb0\xb8").constData(), 0755), 0);
    write_all(L + "/sub/x\\y.txt", "x");
    write_all(L + "/sub/z\\.txt", "x");
    write_bytes(Lb + "/sub/caf\xe9.txt", "latin-1");
    write_all(L + "/sub/ok.txt", "ok");

    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"kept", L}});
    ASSERT_EQ(run(*c, true), 1);
    const std::vector<std::string> all = skipped_of(c->folder_results().value("kept"));
    ASSERT_EQ(all.size(), 7u);

    // The user renames one name of sub; a small run of sub names what is left there, and the row still names
    // what the full run left out elsewhere.
    ASSERT_EQ(::rename(QFile::encodeName(L + "/sub/z\\.txt").constData(), QFile::encodeName(L + "/sub/z.txt").constData()), 0);
    ASSERT_EQ(run(*c, false, {L + "/sub"}), 1);
    EXPECT_EQ(read_all(tree("kept") + "/sub/z.txt"), "x");
    std::vector<std::string> left = all;
    left.erase(std::remove_if(left.begin(), left.end(),
                              [](const std::string& n) { return n.rfind("sub/z\\.txt:", 0) == 0; }),
               left.end());
    ASSERT_EQ(left.size(), 6u);
    const StoreSyncFolderResult result = c->folder_results().value("kept");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(skipped_of(result), left);
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.back().text.startsWith(QStringLiteral("有6个条目未同步"))) << statuses.back().text.toStdString();

    // A full run names everything anew.
    ASSERT_TRUE(QFile::rename(L + "/a\\b.txt", L + "/ab.txt"));
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(c->folder_results().value("kept").skipped.size(), 5);
}

TEST_F(SyncEngineTest, ACaseOnlyRenameKeepsTheEntryOnAStoreThatFoldsCase)
{
    struct Case {
        const char* key;
        const char* script;
        QStringList stored;   // the store's names before
        QStringList renamed;  // the same entries here, renamed in case only
    };
    const Case cases[] = {
        {"fold-file", "* fold\n", {"A.txt"}, {"a.txt"}},
        {"fold-folder", "* fold\n", {"Docs/a.txt", "Docs/B.txt"}, {"docs/a.txt", "docs/b.txt"}},
        {"same-file", "", {"A.txt"}, {"a.txt"}},
        {"same-folder", "", {"Docs/a.txt", "Docs/B.txt"}, {"docs/a.txt", "docs/b.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.path();
        const QString S = tree(k.key);
        for (const QString& name : k.stored)
            write_all(S + "/" + name, "content");
        for (const QString& name : k.renamed)
            write_all(L + "/" + name, "content");
        write_all(work_->filePath("script"), k.script);
        std::vector<Status> statuses;
        auto c = client(statuses);
        c->set_sync_folders({{k.key, L}});
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_EQ(tree_of(S), tree_of(L));
        for (const QString& name : k.renamed)
            EXPECT_EQ(read_all(S + "/" + name), "content") << name.toStdString();
        EXPECT_TRUE(c->folder_results().value(k.key).ok);
        const int before = record().size();
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_TRUE(sent_changes(record_since(before)).isEmpty()) << record_since(before).join('\n').toStdString();
        write_all(work_->filePath("script"), "");
    }
}

TEST_F(SyncEngineTest, AFullStoreSaysSoAndTakesWhatNeedsNoRoom)
{
    QTemporaryDir local;
    const QString L = local.path();
    const QString S = tree("full");
    const QDateTime T = QDateTime::currentDateTime().addDays(-1).addMSecs(-QDateTime::currentDateTime().time().msec());
    write_all(S + "/old.txt", "deleted here");
    write_all(S + "/changed.bin", random_bytes(300000));
    set_mtime(S + "/changed.bin", T);
    write_all(L + "/changed.bin", random_bytes(300000));
    write_all(L + "/big.bin", random_bytes(5000));
    write_all(L + "/dir/a.txt", "a");
    write_all(L + "/empty.txt", "");
    write_all(work_->filePath("script"), "* full\n");
    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"full", L}});
    EXPECT_EQ(run(*c, true), 1);
    write_all(work_->filePath("script"), "");

    // The row says the store is too small while the turn runs, and then names what did not fit.
    EXPECT_EQ(codes_of(statuses, "full"), (std::vector<int>{1, 5, 3, 2, 4}));
    const StoreSyncFolderResult result = c->folder_results().value("full");
    EXPECT_TRUE(result.ok) << result.failure.toStdString();
    const std::string no_room = ": 仓库空间不足，未同步";
    EXPECT_EQ(skipped_of(result), (std::vector<std::string>{"big.bin" + no_room, "changed.bin" + no_room,
                                                             "dir/a.txt" + no_room}));
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.back().text.startsWith(QStringLiteral("仓库空间不足，有3个条目未同步\n")))
        << statuses.back().text.toStdString();
    // What needs no room went, and what was deleted here left the store.
    EXPECT_EQ(tree_of(S), (QStringList{"changed.bin", "dir/", "empty.txt"}));

    // With room again, the next run sends the rest.
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(read_all(S + "/big.bin"), read_all(L + "/big.bin"));
    EXPECT_EQ(read_all(S + "/changed.bin"), read_all(L + "/changed.bin"));
    EXPECT_TRUE(c->folder_results().value("full").skipped.isEmpty());
}

TEST_F(SyncEngineTest, AConnectionLostInTheLastStreamFailsTheRun)
{
    QTemporaryDir local;
    const QString L = local.path();
    write_all(L + "/only.bin", random_bytes(600000));
    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"lost", L}});
    write_all(work_->filePath("script"), "50002 cut\n");
    EXPECT_EQ(run(*c, true), -1);
    StoreSyncFolderResult result = c->folder_results().value("lost");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.failure.isEmpty());
    EXPECT_NE(read_all(tree("lost") + "/only.bin"), read_all(L + "/only.bin"));

    // The next run (a retry) brings the store in step.
    write_all(work_->filePath("script"), "");
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(read_all(tree("lost") + "/only.bin"), read_all(L + "/only.bin"));
    EXPECT_TRUE(c->folder_results().value("lost").ok);
}

TEST_F(SyncEngineTest, AListingAboveSixteenMiBSyncsAndOneAboveTheBoundSaysSo)
{
#ifdef __SANITIZE_THREAD__
    // Under ThreadSanitizer the run through a 19 MB listing takes about the connection's 60 s limit.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    // 1,500 entries under a deep path list at about 13 KB each: 19 MB.
    QTemporaryDir local;
    const QString name200 = QString(196, 'n');
    QString deep;
    for (int i = 0; i < 15; ++i)
        deep += QString("/%1%2").arg(i, 3, 10, QChar('0')).arg(name200);
    const QString L = local.filePath("big");
    const QString S = tree("big");
    const QDateTime T = QDateTime::currentDateTime().addDays(-1).addMSecs(-QDateTime::currentDateTime().time().msec());
    for (const QString& root : {L, S}) {
        ASSERT_TRUE(QDir().mkpath(root + deep));
        for (int i = 0; i < 1500; ++i) {
            const QString f = root + deep + QString("/f%1").arg(i);
            write_all(f, "");
            set_mtime(f, T);
        }
    }
    write_all(L + "/new.txt", "new");
    write_all(local.filePath("small/s.txt"), "small");

    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"big", L}});
    const int before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(read_all(S + "/new.txt"), "new");
    const QStringList sent = sent_changes(record_since(before));
    EXPECT_EQ(sent.size(), 1) << sent.join('\n').left(2000).toStdString();
    EXPECT_TRUE(c->folder_results().value("big").ok);

    // A bound below the listing: that folder says so, the next one syncs on the same connection.
    StoreSyncClient::Options o = options();
    o.max_listing = 1024 * 1024;
    StoreSyncClient bounded(kOwner, store_address_, kPeerId, o);
    bounded.set_sync_folders({{"big", L}, {"small", local.filePath("small")}});
    ASSERT_EQ(run(bounded, true), 1);
    const StoreSyncFolderResult result = bounded.folder_results().value("big");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.failure.contains("条目太多")) << result.failure.toStdString();
    EXPECT_TRUE(bounded.folder_results().value("small").ok);
    EXPECT_EQ(read_all(tree("small") + "/s.txt"), "small");
}

TEST_F(SyncEngineTest, TheStoreDoesNotDecideHowMuchTheClientKeeps)
{
    struct Case {
        const char* key;
        const char* script;
        qint64 max_signature;
        int signatures; // asked for
    };
    const Case cases[] = {
        {"huge", "50001 huge\n", syncfiles::kMaxSignatureBytes, 0},    // a small copy listed as 1 TiB
        {"oversize", "50006 oversize\n", syncfiles::kMaxSignatureBytes, 1}, // more than the copy can need
        {"capped", "", 4096, 0},                                        // a signature above the bound
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.path();
        const QString S = tree(k.key);
        const QByteArray old = random_bytes(300000);
        QByteArray edited = old;
        edited.replace(150000, 6, "edited");
        write_all(S + "/big.bin", old);
        write_all(L + "/big.bin", edited);
        set_mtime(L + "/big.bin", QDateTime::currentDateTime().addSecs(60));
        write_all(L + "/other.txt", "other");
        write_all(work_->filePath("script"), k.script);
        StoreSyncClient::Options o = options();
        o.max_signature = k.max_signature;
        StoreSyncClient c(kOwner, store_address_, kPeerId, o);
        c.set_sync_folders({{k.key, L}});
        const int before = record().size();
        ASSERT_EQ(run(c, true), 1);
        const QStringList sent = record_since(before);
        EXPECT_EQ(lines_starting(sent, "50006").size(), k.signatures) << sent.join('\n').toStdString();
        EXPECT_TRUE(lines_starting(sent, "50007").isEmpty());
        EXPECT_EQ(read_all(S + "/big.bin"), edited);
        EXPECT_EQ(read_all(S + "/other.txt"), "other");
        EXPECT_TRUE(QDir(work_->filePath("cache")).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(SyncEngineTest, SmallRunsTakeOneSubPathPerFolderAndMatchByName)
{
    QTemporaryDir local;
    const QString L = local.path();
    write_all(L + "/data/foo/x/a.txt", "a");
    write_all(L + "/data/foo/y/b.txt", "b");
    write_all(L + "/data/foo2/x/c.txt", "c");
    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"kfoo", L + "/data/foo"}, {"kfoo2", L + "/data/foo2"}});

    // A change in foo2 is no change of foo.
    int before = record().size();
    ASSERT_EQ(run(*c, false, {L + "/data/foo2/x"}), 1);
    QStringList sent = record_since(before);
    EXPECT_EQ(lines_starting(sent, "50008").size(), 1);
    EXPECT_TRUE(sent.contains("50001 req_email=" + QString::fromStdString(kOwner) + " req_sub_path=\\x req_uuid=kfoo2"))
        << sent.join('\n').toStdString();
    EXPECT_EQ(read_all(tree("kfoo2") + "/x/c.txt"), "c");
    EXPECT_FALSE(QFileInfo::exists(tree("kfoo")));
    EXPECT_EQ(codes_of(statuses, "kfoo2"), (std::vector<int>{3, 1, 5, 3, 4}));

    // Two changed subfolders of one folder: one step, for the later; the other waits for the next run.
    before = record().size();
    ASSERT_EQ(run(*c, false, {L + "/data/foo/x", L + "/data/foo/y"}), 1);
    sent = record_since(before);
    EXPECT_EQ(lines_starting(sent, "50001").size(), 1);
    EXPECT_TRUE(sent.contains("50001 req_email=" + QString::fromStdString(kOwner) + " req_sub_path=\\y req_uuid=kfoo"));
    EXPECT_EQ(tree_of(tree("kfoo")), (QStringList{"y/", "y/b.txt"}));
    EXPECT_EQ(c->pending_changes(), QStringList{L + "/data/foo/x"});
    ASSERT_EQ(run(*c, false, c->pending_changes()), 1);
    EXPECT_EQ(read_all(tree("kfoo") + "/x/a.txt"), "a");

    // A changed folder that is gone is looked at from its nearest remaining parent.
    QDir(L + "/data/foo/x").removeRecursively();
    ASSERT_EQ(run(*c, false, {L + "/data/foo/x"}), 1);
    EXPECT_EQ(tree_of(tree("kfoo")), (QStringList{"y/", "y/b.txt"}));
}

TEST_F(SyncEngineTest, ARefusedFolderLeavesTheOthersSynced)
{
    QTemporaryDir local;
    write_all(local.filePath("refused/a.txt"), "a");
    write_all(local.filePath("granted/b.txt"), "b");
    std::vector<Status> statuses;
    auto c = client(statuses);
    // The store refuses a key that names no folder of its tree.
    c->set_sync_folders({{"..", local.filePath("refused")}, {"granted", local.filePath("granted")}});
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(codes_of(statuses, ".."), (std::vector<int>{1, 4}));
    EXPECT_EQ(codes_of(statuses, "granted"), (std::vector<int>{1, 5, 3, 4}));
    EXPECT_EQ(read_all(tree("granted") + "/b.txt"), "b");
}

TEST_F(SyncEngineTest, WhatCannotBeSeenHereIsKeptInTheStore)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* key;
        // Makes the folder (or a part of it) unseen; returns the path to give back its rights afterwards.
        std::function<QString(const QString& folder)> hide;
        bool whole; // the whole folder is skipped without a request
    };
    const std::vector<Case> cases = {
        {"renamed", [](const QString& f) { QDir().rename(f, f + "-moved"); return QString(); }, true},
        {"link",
         [](const QString& f) {
             QDir().rename(f, f + "-moved");
             QDir().mkpath(f + "-empty");
             QFile::link(f + "-empty", f);
             return QString();
         },
         true},
        {"unreadable", [](const QString& f) { ::chmod(QFile::encodeName(f).constData(), 0); return f; }, true},
        {"subfolder", [](const QString& f) { ::chmod(QFile::encodeName(f + "/sub").constData(), 0); return f + "/sub"; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QTemporaryDir local;
        ::chmod(QFile::encodeName(local.path()).constData(), 0755);
        const QString folder = local.filePath("f");
        write_all(folder + "/sub/a.txt", "a");
        write_all(folder + "/sub/deeper/b.txt", "b");
        write_all(folder + "/c.txt", "c");
        std::vector<Status> statuses;
        auto client_ = client(statuses);
        const QString key = c.key;
        client_->set_sync_folders({{key, folder}});
        ASSERT_EQ(run(*client_, true), 1);
        const QStringList stored = tree_of(tree(key));
        ASSERT_EQ(stored.size(), 5);

        const QString locked = c.hide(folder);
        statuses.clear();
        const int before = record().size();
        // As root every folder can be read: look as somebody else.
        if (root && !locked.isEmpty()) {
            ASSERT_EQ(::seteuid(65534), 0);
        }
        const int result = client_->startSyncWork(true);
        if (root && !locked.isEmpty()) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        EXPECT_TRUE(sync_wait([&] { return !lines_starting(record_since(before), "closed").isEmpty(); }));
        if (!locked.isEmpty())
            ::chmod(QFile::encodeName(locked).constData(), 0755);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(tree_of(tree(key)), stored);
        const QStringList sent = record_since(before);
        EXPECT_TRUE(lines_starting(sent, "50004").isEmpty()) << sent.join('\n').toStdString();
        if (c.whole) {
            EXPECT_TRUE(lines_starting(sent, "50008").isEmpty());
            EXPECT_EQ(codes_of(statuses, key), (std::vector<int>{1, 4}));
            ASSERT_FALSE(statuses.empty());
            EXPECT_FALSE(statuses.back().text.isEmpty());
        }
        client_.reset();
    }
}

// The names a turn left out, "path reason" a line, in order.
std::string skipped_lines(const StoreSyncFolderResult& result)
{
    QStringList lines;
    for (const StoreSyncSkippedName& n : result.skipped)
        lines << n.path + " " + n.reason;
    lines.sort();
    return lines.join('\n').toStdString();
}

TEST_F(SyncEngineTest, AFolderThatGoesAndComesBackIsSeenAtTheNextWakeUp)
{
    struct Case {
        const char* key;
        bool recreate; // deleted and made again with some of the old files and new ones; else moved away and back
    };
    for (const Case& k : {Case{"away", false}, Case{"recreated", true}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.filePath("f");
        const QString S = tree(k.key);
        for (int i = 0; i < 4; ++i)
            write_all(L + QString("/old%1.txt").arg(i), "old " + QByteArray::number(i));
        write_all(L + "/sub/inner.txt", "inner");
        auto clock = std::make_shared<DrivenClock>();
        auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options(clock));
        std::mutex lock;
        std::vector<Status> statuses;
        QObject::connect(c.get(), &StoreSyncClient::signal_SyncStatusChanged,
                         [&](const QString& key, int code, const QString& text) {
                             std::lock_guard<std::mutex> hold(lock);
                             statuses.push_back({key, code, text, false});
                         });
        auto last_status = [&] {
            std::lock_guard<std::mutex> hold(lock);
            return statuses.empty() ? Status{} : statuses.back();
        };
        c->set_sync_folders({{k.key, L}});
        c->sync_now();
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 1; }));
        clock->tick(*c);
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 2; }));
        ASSERT_EQ(tree_of(S), tree_of(L));
        ASSERT_TRUE(sync_wait([&] {
            const auto monitors = c->findChildren<StoreSyncMonitor*>();
            return monitors.size() == 1 && !monitors[0]->loading();
        }));
        QPointer<StoreSyncMonitor> watching = c->findChildren<StoreSyncMonitor*>()[0];

        // Gone: the row says so at the next wake-up; the store keeps its copy.
        if (k.recreate) {
            ASSERT_TRUE(QDir(L).removeRecursively());
        } else {
            ASSERT_TRUE(QDir().rename(L, L + "-away"));
        }
        const QStringList stored = tree_of(S);
        clock->tick(*c);
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 3; }));
        EXPECT_TRUE(sync_wait([&] { return last_status().code == 4; }));
        EXPECT_EQ(last_status().key, k.key);
        EXPECT_EQ(last_status().text, "同步目录不存在，未同步");
        EXPECT_EQ(c->folder_results().value(k.key).failure, "同步目录不存在，未同步");
        EXPECT_EQ(tree_of(S), stored);

        // Back with a new file (made again: without two of the old ones): the next wake-up brings the store in
        // step.
        if (k.recreate) {
            for (int i = 0; i < 2; ++i)
                write_all(L + QString("/old%1.txt").arg(i), "old " + QByteArray::number(i));
            write_all(L + "/sub/fresh.txt", "fresh");
        } else {
            ASSERT_TRUE(QDir().rename(L + "-away", L));
        }
        write_all(L + "/new.txt", "new");
        clock->tick(*c);
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 4; }));
        EXPECT_TRUE(sync_wait([&] { return tree_of(S) == tree_of(L); })) << tree_of(S).join(' ').toStdString();
        EXPECT_EQ(read_all(S + "/new.txt"), "new");
        EXPECT_TRUE(c->folder_results().value(k.key).ok);
        EXPECT_EQ(last_status().code, 4);
        EXPECT_TRUE(last_status().text.isEmpty()) << last_status().text.toStdString();

        // Watched anew: a file put in later goes at the wake-up after it.
        ASSERT_TRUE(sync_wait([&] {
            const auto monitors = c->findChildren<StoreSyncMonitor*>();
            return watching.isNull() && monitors.size() == 1 && !monitors[0]->loading();
        }));
        write_all(local.filePath("later.tmp"), "later");
        ASSERT_TRUE(QFile::rename(local.filePath("later.tmp"), L + "/sub/later.txt"));
        ASSERT_TRUE(sync_wait([&] { return !c->pending_changes().isEmpty(); }));
        clock->tick(*c);
        EXPECT_TRUE(sync_wait([&] { return read_all(S + "/sub/later.txt") == "later"; }));
        EXPECT_TRUE(sync_wait([&] { return clock->waits().size() == 5; }));
        c.reset();
    }
}

// An entry swapped between the scan and its upload: a FIFO is never opened for reading (the run would wait
// for a writer), and nothing is read through a link, whether in the entry's place or in a folder's above it.
TEST_F(SyncEngineTest, AnEntrySwappedBeforeItIsReadIsNamedAndNeverReadThrough)
{
    QTemporaryDir outside;
    write_all(outside.filePath("secret.txt"), "from outside");
    write_all(outside.filePath("dir/inner.txt"), "from outside");
    struct Case {
        const char* key;
        std::function<void(const QString& folder)> swap;
        QStringList left_out;
    };
    const std::vector<Case> cases = {
        {"filelink",
         [&outside](const QString& f) {
             QFile::remove(f + "/victim.txt");
             QFile::link(outside.filePath("secret.txt"), f + "/victim.txt");
         },
         {"victim.txt 是链接，未同步"}},
        {"folderlink",
         [&outside](const QString& f) {
             QDir(f + "/dir").removeRecursively();
             QFile::link(outside.filePath("dir"), f + "/dir");
         },
         {"dir 是链接，未同步"}},
        {"fifo",
         [](const QString& f) {
             QFile::remove(f + "/victim.txt");
             ::mkfifo(QFile::encodeName(f + "/victim.txt").constData(), 0644);
         },
         {"victim.txt 不是普通文件，未同步"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.path();
        const QString S = tree(k.key);
        write_all(L + "/0first.txt", "first");
        write_all(L + "/dir/inner.txt", "inside");
        write_all(L + "/victim.txt", "inside");
        // The swap comes as the first file's upload is asked for: after the scan, before the others are opened.
        // Names travel as UTF-16 (big-endian).
        QByteArray first;
        for (const char ch : QByteArray("0first.txt"))
            first.append('\0').append(ch);
        std::atomic<bool> swapped{false};
        StoreSyncClient::Options o = options();
        o.calls.send = [send = o.calls.send, &swapped, &k, L, first](VL_ContHandle h, const char* data, int length) {
            if (!swapped && QByteArray::fromRawData(data, length).contains(first)) {
                swapped = true;
                k.swap(L);
            }
            return send(h, data, length);
        };
        StoreSyncClient c(kOwner, store_address_, kPeerId, o);
        c.set_sync_folders({{k.key, L}});
        const int before = record().size();
        auto running = std::async(std::launch::async, [&c] { return c.startSyncWork(true); });
        const bool ended = sync_wait([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!ended) {
            // A run stuck opening the FIFO is let go, so that the test ends.
            const int fd = ::open(QFile::encodeName(L + "/victim.txt").constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        ASSERT_TRUE(ended) << "the run waits on the FIFO";
        EXPECT_TRUE(swapped);
        EXPECT_EQ(running.get(), 1);
        EXPECT_TRUE(sync_wait([&] { return !lines_starting(record_since(before), "closed").isEmpty(); }));
        EXPECT_EQ(read_all(S + "/0first.txt"), "first");
        for (const QString& stored : tree_of(S))
            EXPECT_NE(read_all(S + "/" + stored), "from outside") << stored.toStdString();
        const StoreSyncFolderResult result = c.folder_results().value(k.key);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(skipped_lines(result), k.left_out.join('\n').toStdString());
    }
}

TEST_F(SyncEngineTest, AFolderThatCannotBeReadIsNamedWithItsCause)
{
    struct Case {
        const char* key;
        mode_t mode;
    };
    for (const Case& k : {Case{"noread", 0}, Case{"nosearch", 0644}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        ::chmod(QFile::encodeName(local.path()).constData(), 0755);
        const QString L = local.filePath("f");
        const QString S = tree(k.key);
        write_all(L + "/locked/old.txt", "old");
        write_all(L + "/locked/deeper/x.txt", "x");
        write_all(L + "/open.txt", "open");
        std::vector<Status> statuses;
        auto c = client(statuses);
        c->set_sync_folders({{k.key, L}});
        // By the user of the later turn, whose record of the disks it is.
        ASSERT_EQ(run_as_somebody_else(*c), 1);
        const QStringList stored = tree_of(S);
        ASSERT_EQ(stored.size(), 5);

        write_all(L + "/locked/new.txt", "new");
        write_all(L + "/open2.txt", "open too");
        const QByteArray locked = QFile::encodeName(L + "/locked");
        ASSERT_EQ(::chmod(locked.constData(), k.mode), 0);
        const int result = run_as_somebody_else(*c);
        ::chmod(locked.constData(), 0755);
        EXPECT_EQ(result, 1);
        // Its entries stay in the store, the new one waits, the rest goes on; the row names the folder.
        EXPECT_EQ(tree_of(S), stored + QStringList{"open2.txt"});
        const StoreSyncFolderResult r = c->folder_results().value(k.key);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(skipped_lines(r), "locked 无法读取此文件夹（没有权限），未同步");
    }
}

// A file or folder replaced by a link: the link is named at every run and the store keeps what it held
// there, as it does for a FIFO, which is never read; nothing from outside the folder is sent.
TEST_F(SyncEngineTest, ALinkIsNamedAtEveryRunAndTheStoreKeepsWhatItHeldThere)
{
    QTemporaryDir outside, local;
    write_all(outside.filePath("secret.txt"), "from outside");
    write_all(outside.filePath("dir/inner.txt"), "from outside");
    const QString L = local.path();
    const QString S = tree("links");
    write_all(L + "/dir/inner.txt", "inside");
    write_all(L + "/file.txt", "inside");
    write_all(L + "/keep.txt", "kept");
    write_all(L + "/pipe", "a file");
    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"links", L}});
    ASSERT_EQ(run(*c, true), 1);
    const QStringList stored{"dir/", "dir/inner.txt", "file.txt", "keep.txt", "pipe"};
    ASSERT_EQ(tree_of(S), stored);

    ASSERT_TRUE(QDir(L + "/dir").removeRecursively());
    ASSERT_TRUE(QFile::link(outside.filePath("dir"), L + "/dir"));
    ASSERT_TRUE(QFile::remove(L + "/file.txt"));
    ASSERT_TRUE(QFile::link(outside.filePath("secret.txt"), L + "/file.txt"));
    ASSERT_TRUE(QFile::remove(L + "/pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(L + "/pipe").constData(), 0644), 0);
    const std::string named = "dir 是链接，未同步\nfile.txt 是链接，未同步\npipe 不是普通文件，未同步";
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        const int before = record().size();
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_TRUE(sent_changes(record_since(before)).isEmpty()) << record_since(before).join('\n').toStdString();
        EXPECT_EQ(tree_of(S), stored);
        EXPECT_EQ(read_all(S + "/dir/inner.txt"), "inside");
        EXPECT_EQ(read_all(S + "/file.txt"), "inside");
        EXPECT_EQ(read_all(S + "/pipe"), "a file");
        const StoreSyncFolderResult result = c->folder_results().value("links");
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(skipped_lines(result), named);
    }
}

// Each cause of a file left out has its own reason: the local file, the store, or this machine's disk.
TEST_F(SyncEngineTest, AFileLeftOutIsNamedUnderItsOwnCause)
{
    const QString unreadable = "无法读取本地文件（没有权限），下次同步再试";
    struct Case {
        const char* key;
        const char* script;
        bool in_store;   // the store holds an older copy: a delta is tried
        bool locked;     // the local file cannot be read
        bool no_cache;   // the cache folder is missing
        bool small;      // files written here cannot grow past 4 KiB, as on a full disk
        QString reason;
        int signatures;  // asked for
    };
    const Case cases[] = {
        {"unreadable-new", "", false, true, false, false, unreadable, 0},
        {"unreadable-changed", "", true, true, false, false, unreadable, 0},
        {"no-signature", "50006 refuse\n", true, false, false, false, "仓库未提供此文件的签名，下次同步再试", 1},
        {"bad-signature", "50006 garble\n", true, false, false, false, "仓库发来的签名无效，下次同步再试", 1},
        {"no-cache", "", true, false, true, false, "无法写入本机的同步缓存（已不存在），下次同步再试", 1},
        {"full-cache", "", true, false, false, true, "无法写入本机的同步缓存（超出文件大小上限），下次同步再试", 1},
        // The store's own refusal keeps its reason.
        {"refused", "50007 refuse\n", true, false, false, false, "仓库未接受此条目，下次同步再试", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        ::chmod(QFile::encodeName(local.path()).constData(), 0755);
        const QString L = local.filePath("f");
        const QString S = tree(k.key);
        const QByteArray old = random_bytes(300000);
        QByteArray edited = old;
        edited.replace(150000, 6, "edited");
        if (k.in_store)
            write_all(S + "/big.bin", old);
        write_all(L + "/big.bin", edited);
        set_mtime(L + "/big.bin", QDateTime::currentDateTime().addSecs(60));
        write_all(L + "/other.txt", "other");
        if (k.locked) {
            ASSERT_EQ(::chmod(QFile::encodeName(L + "/big.bin").constData(), 0), 0);
        }
        write_all(work_->filePath("script"), k.script);
        StoreSyncClient::Options o = options();
        std::atomic<bool> armed{k.no_cache};
        if (k.no_cache) {
            // The cache goes once the turn, which records its disks there, has begun to ask for files.
            const QString cache = local.filePath("no-such-cache");
            o.cache_folder = cache;
            o.calls.send = [send = o.calls.send, &armed, cache](VL_ContHandle h, const char* data, int length) {
                if (armed && QByteArray::fromRawData(data, length).contains(utf16_be("req_file")) && armed.exchange(false))
                    QDir(cache).removeRecursively();
                return send(h, data, length);
            };
        }
        StoreSyncClient c(kOwner, store_address_, kPeerId, o);
        c.set_sync_folders({{k.key, L}});
        const int before = record().size();
        rlimit was {};
        ::getrlimit(RLIMIT_FSIZE, &was);
        if (k.small) {
            // The store's signature (about 6 KB) does not fit in the cache.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{4096, was.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        const int outcome = k.locked ? run_as_somebody_else(c) : run(c, true);
        if (k.small) {
            ::setrlimit(RLIMIT_FSIZE, &was);
            ::signal(SIGXFSZ, SIG_DFL);
        }
        ASSERT_EQ(outcome, 1);
        write_all(work_->filePath("script"), "");
        const QStringList sent = record_since(before);
        EXPECT_EQ(lines_starting(sent, "50006").size(), k.signatures) << sent.join('\n').toStdString();
        EXPECT_EQ(read_all(S + "/other.txt"), "other");
        EXPECT_EQ(read_all(S + "/big.bin"), k.in_store ? old : QByteArray());
        const StoreSyncFolderResult result = c.folder_results().value(k.key);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(skipped_lines(result), ("big.bin " + k.reason).toStdString());
        EXPECT_TRUE(QDir(work_->filePath("cache")).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(SyncEngineTest, AFailedConnectionIsRetriedThreeTimesAndNotAfterStop)
{
    // No store answers: every run fails to connect.
    std::atomic<int> connects{0};
    auto failing = [&connects] {
        StoreSyncClient::Options o = options();
        o.calls.connect = [&connects](const std::string&, const std::string&, const std::string&) {
            ++connects;
            return VL_ContHandle(nullptr);
        };
        return o;
    };
    QTemporaryDir local;
    {
        auto clock = std::make_shared<DrivenClock>();
        StoreSyncClient::Options o = failing();
        o.clock = clock;
        auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
        c->set_sync_folders({{"k", local.path()}});
        c->sync_now();
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 1; }));
        // Ten hours asleep: the hourly rhythm starts again from now.
        clock->jump(36000);
        clock->tick(*c);
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 5; }));
        EXPECT_EQ(clock->waits(), (std::vector<int>{20000, 5000, 5000, 5000, 20000}));
        EXPECT_EQ(connects, 8); // four runs, each trying twice
        EXPECT_GT(c->next_sync_time(), clock->now());
        EXPECT_LE(c->next_sync_time(), clock->now().addSecs(StoreSyncClient::kRunSpacingSeconds));
    }
    connects = 0;
    {
        auto clock = std::make_shared<DrivenClock>();
        clock->hold_retries = true;
        StoreSyncClient::Options o = failing();
        o.clock = clock;
        QPointer<StoreSyncClient> c = new StoreSyncClient(kOwner, store_address_, kPeerId, o);
        c->set_sync_folders({{"k", local.path()}});
        c->sync_now();
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 1; }));
        clock->tick(*c);
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 2; }));
        c->stop();
        ASSERT_TRUE(sync_wait([&] { return c.isNull(); }));
        EXPECT_EQ(connects, 2);
        EXPECT_EQ(clock->waits().size(), 2u);
    }
    // A client without folders connects to nothing.
    connects = 0;
    {
        auto clock = std::make_shared<DrivenClock>();
        StoreSyncClient::Options o = failing();
        o.clock = clock;
        auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
        EXPECT_EQ(c->startSyncWork(true), 0);
        EXPECT_EQ(connects, 0);
        // With folders, each of them says that its store cannot be reached.
        std::vector<int> codes;
        QObject::connect(c.get(), &StoreSyncClient::signal_SyncStatusChanged,
                         [&codes](const QString& key, int code, const QString&) {
                             if (key == "k")
                                 codes.push_back(code);
                         });
        c->set_sync_folders({{"k", local.path()}});
        EXPECT_EQ(c->startSyncWork(true), -1);
        EXPECT_EQ(codes, std::vector<int>{0});
    }
}

TEST_F(SyncEngineTest, TheFirstRunIsFullAndLaterChangesMakeSmallRuns)
{
    QTemporaryDir local;
    const QString L = local.path();
    write_all(L + "/sub/a.txt", "a");
    auto clock = std::make_shared<DrivenClock>();
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options(clock));
    c->set_sync_folders({{"first", L}});
    c->sync_now();
    // Collected before the first run: that run is full and covers it.
    c->slot_directoryChanged(L + "/sub");
    ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 1; }));
    int before = record().size();
    clock->tick(*c);
    // The store ends the connection after the client's last answer: wait for that, so that the next run's
    // record starts after it.
    ASSERT_TRUE(sync_wait([&] { return !lines_starting(record_since(before), "closed").isEmpty(); }));
    const QString list = "50001 req_email=" + QString::fromStdString(kOwner) + " req_sub_path=%1 req_uuid=first";
    EXPECT_EQ(lines_starting(record_since(before), "50001"), QStringList{list.arg("")});
    EXPECT_TRUE(c->pending_changes().isEmpty());
    EXPECT_EQ(read_all(tree("first") + "/sub/a.txt"), "a");

    // A change after it: a small run of that folder; a change inside a listed folder is not listed again.
    ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 2; }));
    write_all(L + "/sub/b.txt", "b");
    c->slot_directoryChanged(L + "/sub");
    c->slot_fileChanged(L + "/sub/b.txt");
    EXPECT_EQ(c->pending_changes(), QStringList{L + "/sub"});
    before = record().size();
    clock->tick(*c);
    ASSERT_TRUE(sync_wait([&] { return !lines_starting(record_since(before), "closed").isEmpty(); }));
    EXPECT_EQ(lines_starting(record_since(before), "50001"), QStringList{list.arg("\\sub")});
    EXPECT_EQ(read_all(tree("first") + "/sub/b.txt"), "b");
}

TEST_F(SyncEngineTest, TheModelRegistersThroughTheCallServer)
{
    sign_in();
    VL_Warehouse_Model model(module());
    QDateTime now = QDateTime::currentDateTime();
    model.set_clock([&now] { return now; });
    model.set_identity_source([] { return VL_Warehouse_Model::Identity{kOwner, kMachine}; });
    // A model that never reloaded has nothing.
    EXPECT_TRUE(model.warehouses().empty());
    EXPECT_TRUE(model.sync_folders().empty());
    EXPECT_TRUE(model.browse_warehouse(kHouse, kOwner, "@C++|" + kMachine + "A").empty());

    ASSERT_TRUE(model.reload(kOwner));
    ASSERT_EQ(model.warehouses().size(), 1u);
    EXPECT_EQ(model.warehouses()[0].texts[5], kCarried);
    QTemporaryDir local;
    const std::string a = local.filePath("a").toStdString();
    ASSERT_TRUE(model.create_sync_folder(a, kCarried));
    std::vector<StoreSyncFolderRecord> folders = model.sync_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].path(), a);
    EXPECT_EQ(folders[0].store_house_id(), kCarried);
    EXPECT_EQ(folders[0].machine_key(), kMachine);
    EXPECT_EQ(folders[0].owner_email(), kOwner);
    EXPECT_EQ(folders[0].sync_uuid().size(), 32u);
    EXPECT_EQ(folders[0].name(), "a");
    EXPECT_EQ(model.browse_warehouse(kHouse, kOwner, "@C++|" + kMachine + "A").size(), 1u);
    EXPECT_TRUE(model.browse_warehouse(kHouse, kOwner, "@C++|OTHER-MACHINEA").empty());

    // Inside, or equal to, a registered folder: refused without a call; a sibling whose name only begins
    // the same goes ahead.
    VL_Warehouse_Model::Refusal why;
    EXPECT_FALSE(model.create_sync_folder(a + "/b", kCarried, &why));
    EXPECT_EQ(why, VL_Warehouse_Model::Refusal::Nested);
    EXPECT_FALSE(model.create_sync_folder(a, kCarried, &why));
    EXPECT_EQ(model.sync_folders().size(), 1u);
    EXPECT_TRUE(model.create_sync_folder(a + "2", kCarried));
    EXPECT_EQ(model.sync_folders().size(), 2u);

    // The server refuses a store house the account cannot use: reported, nothing listed.
    EXPECT_FALSE(model.create_sync_folder(local.filePath("c").toStdString(), "NO-SUCH-HOUSE", &why));
    EXPECT_EQ(why, VL_Warehouse_Model::Refusal::Server);
    EXPECT_EQ(model.sync_folders().size(), 2u);

    // Registered elsewhere meanwhile: within 180 s of the last reload the model does not know it yet; later it
    // reads the list again first.
    const std::string d = local.filePath("d").toStdString();
    ASSERT_EQ(SYSTEM_DK(module()).create_store_sync_folder(kOwner, kMachine, kCarried, d, "d",
                                                           "0123456789abcdef0123456789abcdef", 0),
              0);
    now = now.addSecs(170);
    EXPECT_TRUE(model.create_sync_folder(d + "/inside", kCarried));
    const std::string g = local.filePath("g").toStdString();
    ASSERT_EQ(SYSTEM_DK(module()).create_store_sync_folder(kOwner, kMachine, kCarried, g, "g",
                                                           "fedcba9876543210fedcba9876543210", 0),
              0);
    now = now.addSecs(20);
    EXPECT_FALSE(model.create_sync_folder(g + "/inside", kCarried, &why));
    EXPECT_EQ(why, VL_Warehouse_Model::Refusal::Nested);

    // Removal by the exact path only.
    const std::size_t count = model.sync_folders().size();
    EXPECT_FALSE(model.delete_sync_folder(a + "/", &why));
    EXPECT_EQ(why, VL_Warehouse_Model::Refusal::NotFound);
    EXPECT_TRUE(model.delete_sync_folder(a));
    EXPECT_EQ(model.sync_folders().size(), count - 1);
    for (const StoreSyncFolderRecord& f : model.sync_folders())
        EXPECT_NE(f.path(), a);
    // Tidy up for the other tests of this server.
    for (const StoreSyncFolderRecord& f : model.sync_folders())
        model.delete_sync_folder(f.path());
    EXPECT_TRUE(model.sync_folders().empty());
}

// The manager's clients for a model whose server is given here; no client runs (no wake comes in time).
TEST(SyncManager, OneClientPerStoreHouseWithALongEnoughPeerId)
{
    VL_Warehouse_Model model{StoreLinkCalls()};
    std::vector<StoreHouseRecord> houses(3);
    const std::string peers[] = {"P0123456789", "P012345678", "P0123456789X"};
    for (int i = 0; i < 3; ++i) {
        houses[i].texts[0] = "house" + std::to_string(i);
        houses[i].texts[5] = "carried" + std::to_string(i);
        houses[i].texts[8] = "127.0.0.1";
        houses[i].texts[9] = peers[i];
    }
    std::vector<StoreSyncFolderRecord> listed;
    auto folder = [](const std::string& id, const std::string& path, const std::string& house, const std::string& machine) {
        StoreSyncFolderRecord r;
        r.texts_a[4] = id;
        r.texts_a[1] = path;
        r.texts_b[0] = house;
        r.texts_a[6] = machine;
        return r;
    };
    VL_Warehouse_Model::ServerCalls server;
    server.select_store_houses = [&houses](const std::string&, std::vector<StoreHouseRecord>& list, int) {
        list = houses;
        return 0;
    };
    model.set_server_calls(server);
    model.set_sync_folder_listing([&listed](const std::string&, int) { return listed; });
    model.set_identity_source([] { return VL_Warehouse_Model::Identity{kOwner, kMachine}; });
    VL_Sync_Manage manager(model);
    std::vector<std::string> made;
    manager.set_client_factory([&made](const std::string& account, const std::string& addresses, const std::string& peer) {
        made.push_back(account + " " + addresses + " " + peer);
        StoreSyncClient::Options o;
        o.calls.connect = [](const std::string&, const std::string&, const std::string&) { return VL_ContHandle(nullptr); };
        o.wake_ms = 3600 * 1000;
        return new StoreSyncClient(account, addresses, peer, o);
    });
    QTemporaryDir local;
    const std::string one = local.filePath("one").toStdString(), two = local.filePath("two").toStdString();
    QDir().mkpath(local.filePath("one"));
    QDir().mkpath(local.filePath("two"));

    ASSERT_TRUE(model.reload(kOwner)); // nothing of this machine: no client
    EXPECT_TRUE(manager.client_ids().isEmpty());

    manager.start_sync_client("house0", {folder("u1", one, "carried0", kMachine)});
    StoreSyncClient* first = manager.client("house0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(made, (std::vector<std::string>{kOwner + " 127.0.0.1 P0123456789"}));
    manager.start_sync_client("house0", {folder("u2", two, "carried0", kMachine)});
    EXPECT_EQ(manager.client("house0"), first);
    EXPECT_EQ(first->sync_folders(), (QMap<QString, QString>{{"u2", QString::fromStdString(two)}}));
    manager.start_sync_client("house0", {});
    EXPECT_TRUE(first->sync_folders().isEmpty());

    // Ten characters are too few; an unknown house gets nothing; an empty list still makes the client.
    manager.start_sync_client("house1", {folder("u3", one, "carried1", kMachine)});
    manager.start_sync_client("nohouse", {folder("u4", one, "carried1", kMachine)});
    manager.start_sync_client("house2", {});
    EXPECT_EQ(manager.client_ids(), (QStringList{"house0", "house2"}));

    // Sign-out: all stopped and gone; the next request makes a new client.
    QPointer<StoreSyncClient> old = first, other = manager.client("house2");
    manager.stop_all_clients();
    EXPECT_TRUE(manager.client_ids().isEmpty());
    ASSERT_TRUE(sync_wait([&] { return old.isNull() && other.isNull(); }));
    // Signed out: nothing is made for the user any more, until the next sign-in.
    listed = {folder("u5", one, "carried0", kMachine)};
    ASSERT_TRUE(model.reload(kOwner));
    EXPECT_TRUE(manager.client_ids().isEmpty());
    model.set_identity_source([] { return VL_Warehouse_Model::Identity{kOwner, kMachine}; });

    // A reload brings the clients in line: this machine's folders of each store house, nothing of another's.
    listed = {folder("u5", one, "carried0", kMachine), folder("u6", two, "carried0", "ANOTHER"),
              folder("u7", two, "carried2", kMachine)};
    ASSERT_TRUE(model.reload(kOwner));
    EXPECT_EQ(manager.client_ids(), (QStringList{"house0", "house2"}));
    EXPECT_EQ(manager.client("house0")->sync_folders(), (QMap<QString, QString>{{"u5", QString::fromStdString(one)}}));
    listed = {folder("u7", two, "carried2", kMachine)};
    model.slot_reload_mySyncData();
    EXPECT_TRUE(manager.client("house0")->sync_folders().isEmpty());
    EXPECT_EQ(manager.client("house2")->sync_folders().size(), 1);
    old = manager.client("house0");
    other = manager.client("house2");
    manager.stop_all_clients();
    EXPECT_TRUE(sync_wait([&] { return old.isNull() && other.isNull(); }));
}

TEST_F(SyncEngineTest, FromSignInToSignOutThroughTheManager)
{
    sign_in();
    VL_Warehouse_Model model(module());
    model.set_identity_source([] { return VL_Warehouse_Model::Identity{kOwner, kMachine}; });
    VL_Sync_Manage manager(model);
    manager.set_client_factory([](const std::string& account, const std::string& addresses, const std::string& peer) {
        return new StoreSyncClient(account, addresses, peer, options(nullptr, 100));
    });
    std::vector<Status> statuses;
    std::mutex statuses_lock;
    QObject::connect(&manager, &VL_Sync_Manage::signalSyncStatusChanged,
                     [&](const QString& key, int code, const QString& text) {
                         std::lock_guard<std::mutex> hold(statuses_lock);
                         statuses.push_back({key, code, text, QThread::currentThread() == qApp->thread()});
                     });
    // Each run's outcome per folder, for the windows, also on the manager's thread.
    std::vector<std::pair<StoreSyncFolderResult, bool>> results;
    QObject::connect(&manager, &VL_Sync_Manage::signalSyncFolderResult, [&](const StoreSyncFolderResult& r) {
        std::lock_guard<std::mutex> hold(statuses_lock);
        results.emplace_back(r, QThread::currentThread() == qApp->thread());
    });
    auto count_of = [&](int code) {
        std::lock_guard<std::mutex> hold(statuses_lock);
        return int(std::count_if(statuses.begin(), statuses.end(), [code](const Status& s) { return s.code == code; }));
    };

    QTemporaryDir local;
    const QString L = local.filePath("synced");
    write_all(L + "/docs/a.txt", random_bytes(20000));
    write_all(L + "/b.txt", "b");
    ASSERT_TRUE(model.reload(kOwner)); // signed in: no sync folder yet, no client
    EXPECT_TRUE(manager.client_ids().isEmpty());
    ASSERT_TRUE(model.create_sync_folder(L.toStdString(), kCarried));
    const std::vector<StoreSyncFolderRecord> folders = model.sync_folders();
    ASSERT_EQ(folders.size(), 1u);
    const QString key = QString::fromStdString(folders[0].sync_uuid());
    const QString S = tree(key);
    ASSERT_EQ(manager.client_ids(), QStringList{QString::fromStdString(kHouse)});

    // The first run is full.
    ASSERT_TRUE(sync_wait([&] { return count_of(4) >= 1; }));
    {
        std::lock_guard<std::mutex> hold(statuses_lock);
        std::vector<int> codes = codes_of(statuses, key);
        codes.resize(std::min<std::size_t>(codes.size(), 4));
        EXPECT_EQ(codes, (std::vector<int>{1, 5, 3, 4}));
        for (const Status& s : statuses)
            EXPECT_TRUE(s.on_gui_thread);
    }
    // The record holds "closed" lines of earlier tests: wait for the store's copy itself.
    EXPECT_TRUE(sync_wait([&] {
        return tree_of(S) == QStringList{"b.txt", "docs/", "docs/a.txt"} &&
               read_all(S + "/docs/a.txt") == read_all(L + "/docs/a.txt");
    }));
    EXPECT_EQ(tree_of(S), (QStringList{"b.txt", "docs/", "docs/a.txt"}));
    ASSERT_TRUE(sync_wait([&] {
        std::lock_guard<std::mutex> hold(statuses_lock);
        return !results.empty();
    }));
    {
        std::lock_guard<std::mutex> hold(statuses_lock);
        EXPECT_EQ(results[0].first.folder_key, key);
        EXPECT_TRUE(results[0].first.ok) << results[0].first.failure.toStdString();
        EXPECT_TRUE(results[0].second);
    }
    EXPECT_EQ(read_all(S + "/docs/a.txt"), read_all(L + "/docs/a.txt"));

    // A file written later goes in a small run, alone.
    StoreSyncClient* c = manager.client(QString::fromStdString(kHouse));
    ASSERT_NE(c, nullptr);
    const int before = record().size();
    // Let the monitor finish registering the tree first.
    ASSERT_TRUE(sync_wait([&] { return c->findChildren<StoreSyncMonitor*>().size() == 1 &&
                                        !c->findChildren<StoreSyncMonitor*>()[0]->loading(); }));
    // Written whole elsewhere and moved in, so that no run can meet it half written.
    write_all(local.filePath("later.tmp"), "written later");
    ASSERT_TRUE(QFile::rename(local.filePath("later.tmp"), L + "/docs/later.txt"));
    ASSERT_TRUE(sync_wait([&] { return read_all(S + "/docs/later.txt") == "written later"; }));
    ASSERT_TRUE(sync_wait([&] { return !lines_starting(record_since(before), "59000").isEmpty(); }))
        << record_since(before).join('\n').toStdString();
    const QStringList small = record_since(before);
    EXPECT_EQ(lines_starting(small, "50002").size(), 1) << small.join('\n').toStdString();
    EXPECT_TRUE(lines_starting(small, "50006").isEmpty());
    EXPECT_EQ(lines_starting(small, "50001").value(0).contains("req_sub_path=\\docs"), true);

    // Sign-out while a large upload runs: the client stops and goes, the store keeps no half file.
    const QByteArray big = random_bytes(16 * 1024 * 1024);
    write_all(local.filePath("big.tmp"), big);
    ASSERT_TRUE(QFile::rename(local.filePath("big.tmp"), L + "/big.bin"));
    const int running = record().size();
    ASSERT_TRUE(sync_wait([&] { return !lines_starting(record_since(running), "50002 req_file_upload=\\big.bin").isEmpty(); }, 60000));
    QPointer<StoreSyncClient> gone = c;
    manager.stop_all_clients();
    ASSERT_TRUE(sync_wait([&] { return gone.isNull(); }));
    EXPECT_TRUE(manager.client_ids().isEmpty());
    // The store never holds half a file.
    if (QFileInfo::exists(S + "/big.bin")) {
        EXPECT_EQ(QFileInfo(S + "/big.bin").size(), big.size());
    }

    for (const StoreSyncFolderRecord& f : model.sync_folders())
        model.delete_sync_folder(f.path());
}

// The sync folder renamed away while the store lists it (a full run, and a small run of a subfolder), or the
// folder above a small run's subfolder: the store keeps all of its copy, and the row says the folder is not there.
TEST_F(SyncEngineTest, AFolderRenamedWhileTheStoreListsItLosesNothingThere)
{
    struct Case {
        const char* key;
        const char* changed; // the small run's folder; null for a full run
        const char* moved;   // what is renamed
    };
    for (const Case& k : {Case{"moved-full", nullptr, ""}, Case{"moved-small", "/sub", ""},
                          Case{"moved-above", "/sub/deeper", "/sub"}}) {
        SCOPED_TRACE(k.key);
        const bool small = k.changed != nullptr;
        QTemporaryDir local;
        const QString L = local.filePath("f");
        const QString key = k.key;
        const QString S = tree(key);
        const QString moved = L + k.moved;
        write_all(L + "/sub/a.txt", "a");
        write_all(L + "/sub/deeper/b.txt", "b");
        write_all(L + "/c.txt", "c");
        std::atomic<bool> armed{false};
        StoreSyncClient c(kOwner, store_address_, kPeerId,
                          acting_at_listing(armed, [moved] { QDir().rename(moved, moved + "-moved"); }));
        std::vector<Status> statuses;
        collect_statuses(c, statuses);
        c.set_sync_folders({{key, L}});
        ASSERT_EQ(run(c, true), 1);
        const QStringList stored = tree_of(S);
        ASSERT_EQ(stored.size(), 5);

        armed = true;
        statuses.clear();
        const int before = record().size();
        EXPECT_EQ(run(c, !small, small ? QStringList{L + k.changed} : QStringList()), 1);
        EXPECT_FALSE(armed) << "the folder was not listed";
        const QStringList sent = record_since(before);
        EXPECT_TRUE(lines_starting(sent, "50004").isEmpty()) << sent.join('\n').toStdString();
        EXPECT_EQ(tree_of(S), stored);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().code, 4);
        EXPECT_EQ(statuses.back().text, "同步目录不存在，未同步");
        EXPECT_EQ(c.folder_results().value(key).failure, "同步目录不存在，未同步");
    }
}

// A sync folder, or a folder inside one, that was a disk mounted there and is now an empty folder of its
// parent's disk, also after the program started again: the store keeps what it holds of it until the disk is
// back, or until the folder is registered again.
TEST_F(SyncEngineTest, ADiskNoLongerMountedKeepsItsCopyInTheStore)
{
    struct Case {
        const char* key;
        bool root; // the sync folder itself is the disk; else its folder "disk"
    };
    for (const Case& k : {Case{"unmounted-root", true}, Case{"unmounted-inner", false}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.filePath("f");
        const QString S = tree(k.key);
        const QString disk = k.root ? L : L + "/disk";
        write_all(L + "/c.txt", "c");
        write_all(disk + "/a.txt", "a");
        write_all(disk + "/deeper/b.txt", "b");
        auto mounted = std::make_shared<std::atomic<bool>>(true);
        StoreSyncClient::Options o = options();
        o.mount_point = [mounted, disk](const QString& folder) { return *mounted && folder == disk; };
        std::vector<Status> statuses;
        auto start = [&] {
            auto made = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
            QObject::connect(made.get(), &StoreSyncClient::signal_SyncStatusChanged,
                             [&statuses](const QString& key, int code, const QString& text) {
                                 statuses.push_back({key, code, text, true});
                             });
            made->set_sync_folders({{k.key, L}});
            return made;
        };
        auto c = start();
        ASSERT_EQ(run(*c, true), 1);
        const QStringList stored = tree_of(S);
        ASSERT_EQ(stored.size(), k.root ? 4 : 5);
        // The program ends; it starts again with the disk gone.
        c.reset();
        c = start();

        // Unmounted: what is left is the empty folder it was mounted on.
        ASSERT_TRUE(QDir(disk).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(disk));
        *mounted = false;
        for (int turn = 0; turn < 2; ++turn) {
            SCOPED_TRACE(turn);
            statuses.clear();
            const int before = record().size();
            ASSERT_EQ(run(*c, true), 1);
            const QStringList sent = record_since(before);
            EXPECT_TRUE(lines_starting(sent, "50004").isEmpty()) << sent.join('\n').toStdString();
            EXPECT_EQ(tree_of(S), stored);
            const StoreSyncFolderResult result = c->folder_results().value(k.key);
            if (k.root) {
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(result.failure, kFolderDiskGone);
                ASSERT_FALSE(statuses.empty());
                EXPECT_EQ(statuses.back().text, kFolderDiskGone);
            } else {
                EXPECT_TRUE(result.ok);
                EXPECT_EQ(skipped_lines(result), ("disk " + kDiskGone).toStdString());
            }
        }
        if (!k.root) {
            // A small run of a folder that was on the disk: its nearest folder left is the empty mount point.
            statuses.clear();
            const int before = record().size();
            ASSERT_EQ(run(*c, false, {disk + "/deeper"}), 1);
            EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
            EXPECT_EQ(tree_of(S), stored);
            EXPECT_EQ(c->folder_results().value(k.key).failure, kSubDiskGone);
        }

        // Mounted again with a new file: in step, nothing named.
        write_all(disk + "/a.txt", "a");
        write_all(disk + "/deeper/b.txt", "b");
        write_all(disk + "/new.txt", "new");
        *mounted = true;
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_EQ(tree_of(S), tree_of(L));
        EXPECT_TRUE(c->folder_results().value(k.key).ok);
        EXPECT_TRUE(c->folder_results().value(k.key).skipped.isEmpty());

        // Unmounted again, and the folder's row removed and made again: the store lets go.
        ASSERT_TRUE(QDir(disk).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(disk));
        *mounted = false;
        c->set_sync_folders({});
        c->set_sync_folders({{k.key, L}});
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_EQ(tree_of(S), tree_of(L));
        EXPECT_TRUE(c->folder_results().value(k.key).ok);
    }
}

// Two names that differ only by case: a store that folds case keeps one, so the one that sorts second is named
// and not sent again; a store that keeps case keeps both.
TEST_F(SyncEngineTest, CaseTwinsOnAStoreThatFoldsCaseNameTheSecondAndSendNothingAgain)
{
    struct Case {
        const char* key;
        const char* script;
        bool folds;
    };
    for (const Case& k : {Case{"twins-fold", "* fold\n", true}, Case{"twins-keep", "", false}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.path();
        const QString S = tree(k.key);
        write_all(L + "/twins/Notes.txt", "the first");
        write_all(L + "/twins/notes.txt", "the second, longer than the first");
        write_all(L + "/other.txt", "other");
        write_all(work_->filePath("script"), k.script);
        std::vector<Status> statuses;
        auto c = client(statuses);
        c->set_sync_folders({{k.key, L}});
        ASSERT_EQ(run(*c, true), 1);
        ASSERT_EQ(run(*c, true), 1);
        const std::string named = k.folds ? "twins/notes.txt 与“Notes.txt”仅大小写不同，仓库不区分大小写，未同步" : "";
        for (int turn = 0; turn < 2; ++turn) {
            SCOPED_TRACE(turn);
            if (k.folds) {
                EXPECT_EQ(tree_of(S), (QStringList{"other.txt", "twins/", "twins/Notes.txt"}));
                EXPECT_EQ(read_all(S + "/twins/Notes.txt"), "the first");
            } else {
                EXPECT_EQ(tree_of(S), tree_of(L));
                EXPECT_EQ(read_all(S + "/twins/notes.txt"), "the second, longer than the first");
            }
            const StoreSyncFolderResult result = c->folder_results().value(k.key);
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(skipped_lines(result), named);
            const int before = record().size();
            ASSERT_EQ(run(*c, true), 1);
            EXPECT_TRUE(sent_changes(record_since(before)).isEmpty()) << record_since(before).join('\n').toStdString();
        }
        write_all(work_->filePath("script"), "");
    }
}

// A folder left out for a full store, or failed for a store that did not answer, is tried again at the next
// wake-ups, the wait doubling while it still cannot go; once the store has room or answers, the store is in
// step without any change here.
TEST_F(SyncEngineTest, WhatAFullOrUnreachableStoreLeftOutGoesWithinAFewWakeUps)
{
    struct Case {
        const char* key;
        bool full; // else unreachable
    };
    for (const Case& k : {Case{"roomless", true}, Case{"unreachable", false}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.path();
        const QString S = tree(k.key);
        write_all(L + "/big.bin", random_bytes(5000));
        write_all(L + "/dir/a.txt", "a");
        auto down = std::make_shared<std::atomic<bool>>(!k.full);
        auto connects = std::make_shared<std::atomic<int>>(0);
        auto clock = std::make_shared<DrivenClock>();
        StoreSyncClient::Options o = options(clock);
        o.calls.connect = [connect = o.calls.connect, down, connects](const std::string& a, const std::string& b,
                                                                      const std::string& c) {
            ++*connects;
            return *down ? VL_ContHandle(nullptr) : connect(a, b, c);
        };
        if (k.full)
            write_all(work_->filePath("script"), "* full\n");
        const QString asked = "50008 req_email=" + QString::fromStdString(kOwner) + " req_uuid=" + k.key;
        auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
        c->set_sync_folders({{k.key, L}});
        c->sync_now();
        ASSERT_TRUE(sync_wait([&] { return clock->waits().size() == 1; }));
        // A run at a wake-up: the store asked for the folder, or a connection tried.
        auto tick = [&] {
            const int before = record().size();
            const int tried = *connects;
            const std::size_t waits = clock->waits().size();
            clock->tick(*c);
            EXPECT_TRUE(sync_wait([&] { return clock->waits().size() > waits && clock->waits().back() == 20000; }));
            return k.full ? record_since(before).contains(asked) : *connects > tried;
        };
        ASSERT_TRUE(tick()); // the first run
        EXPECT_FALSE(QFileInfo::exists(S + "/big.bin"));
        std::vector<int> runs;
        for (int wake = 1; wake <= 7; ++wake) {
            if (wake == 4) {
                // Room again, or the store answers again.
                *down = false;
                write_all(work_->filePath("script"), "");
            }
            if (tick())
                runs.push_back(wake);
        }
        EXPECT_EQ(runs, (std::vector<int>{1, 3, 7}));
        EXPECT_TRUE(sync_wait([&] { return read_all(S + "/big.bin") == read_all(L + "/big.bin"); }));
        EXPECT_EQ(read_all(S + "/dir/a.txt"), "a");
        EXPECT_TRUE(c->folder_results().value(k.key).ok);
        EXPECT_TRUE(c->folder_results().value(k.key).skipped.isEmpty());
        // In step: nothing more is tried before the hourly run.
        for (int wake = 0; wake < 3; ++wake)
            EXPECT_FALSE(tick()) << wake;
        c.reset();
        write_all(work_->filePath("script"), "");
    }
}

// A file with two names in two folders, changed through one of them: the small run of that folder brings the
// other name's copy in step too.
TEST_F(SyncEngineTest, AHardLinkedFileChangedThroughOneNameIsInStepUnderBoth)
{
    QTemporaryDir local;
    const QString L = local.path();
    const QString S = tree("hardlinks");
    write_all(L + "/a/x.txt", "first content");
    ASSERT_TRUE(QDir().mkpath(L + "/b"));
    ASSERT_EQ(::link(QFile::encodeName(L + "/a/x.txt").constData(), QFile::encodeName(L + "/b/y.txt").constData()), 0);
    write_all(L + "/c/z.txt", "z");
    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"hardlinks", L}});
    ASSERT_EQ(run(*c, true), 1);
    ASSERT_EQ(read_all(S + "/b/y.txt"), "first content");

    {
        QFile f(L + "/a/x.txt");
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(" and more written through a/x.txt");
    }
    ASSERT_EQ(run(*c, false, {L + "/a"}), 1);
    EXPECT_EQ(read_all(S + "/a/x.txt"), read_all(L + "/a/x.txt"));
    EXPECT_EQ(read_all(S + "/b/y.txt"), read_all(L + "/b/y.txt"));
    EXPECT_EQ(read_all(S + "/c/z.txt"), "z");
}

// A row that leaves out more than twenty names shows twenty and the rest by folder, so that each can be found.
TEST_F(SyncEngineTest, ARowWithManyNamesLeftOutGroupsTheRestByFolder)
{
    QTemporaryDir local;
    const QString L = local.path();
    // Names the store cannot hold: 12 at the top, 10 in "a", 8 in "a/b".
    struct Group {
        QString folder;
        int count;
    };
    const std::vector<Group> groups = {{"", 12}, {"a", 10}, {"a/b", 8}};
    for (const Group& g : groups)
        for (int i = 0; i < g.count; ++i)
            write_all(L + (g.folder.isEmpty() ? "" : "/" + g.folder) + QString("/n\\%1.txt").arg(i), "x");
    std::vector<Status> statuses;
    auto c = client(statuses);
    c->set_sync_folders({{"many", L}});
    ASSERT_EQ(run(*c, true), 1);
    const StoreSyncFolderResult result = c->folder_results().value("many");
    ASSERT_EQ(result.skipped.size(), 30);
    ASSERT_FALSE(statuses.empty());
    const QString text = statuses.back().text;
    const QStringList lines = text.split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], "有30个条目未同步");
    // Twenty named one by one; every other name is counted under its own folder.
    QSet<QString> shown;
    QMap<QString, int> counted;
    static const QRegularExpression one("^跳过 (.*)：.*$"), rest("^(.*)/ 下(\\d+)个文件…$"),
        top("^根目录下(\\d+)个文件…$");
    for (const QString& line : lines.mid(1)) {
        QRegularExpressionMatch m;
        if ((m = one.match(line)).hasMatch())
            shown.insert(m.captured(1));
        else if ((m = rest.match(line)).hasMatch())
            counted[m.captured(1)] += m.captured(2).toInt();
        else if ((m = top.match(line)).hasMatch())
            counted[""] += m.captured(1).toInt();
        else
            ADD_FAILURE() << line.toStdString();
    }
    EXPECT_EQ(shown.size(), 20);
    QMap<QString, int> expected;
    for (const StoreSyncSkippedName& n : result.skipped)
        if (!shown.contains(n.path))
            ++expected[n.path.contains('/') ? n.path.left(n.path.lastIndexOf('/')) : QString()];
    EXPECT_EQ(counted, expected);
}

bool bind_mount(const QString& from, const QString& to)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_BIND, nullptr) == 0;
}

bool tmpfs_mount(const QString& at, const char* size)
{
    QDir().mkpath(at);
    return ::mount("vltest", QFile::encodeName(at).constData(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

bool unmount(const QString& at)
{
    return ::umount2(QFile::encodeName(at).constData(), MNT_DETACH) == 0;
}

// A disk mounted in the sync folder, as the sync folder or above it (a bind mount of the folder's own file
// system too), taken away, also while the store lists the folder, its mount point left empty or made again:
// the store keeps its copy and the row names the missing disk; with the disk back the folder is in step.
TEST_F(SyncEngineTest, ADiskThatIsNotThereKeepsItsCopyInTheStore)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    enum Where { Inside, Itself, Above };
    struct Case {
        const char* key;
        Where where;
        bool own_disk;   // a tmpfs of its own; else a folder of the sync folder's file system bound there
        bool at_listing; // taken away while the store lists the folder
        bool fails;      // the turn fails, the sync folder's disk gone; else in step but for the disk, which is named
    };
    for (const Case& k : {Case{"bind-inside", Inside, false, false, false}, Case{"bind-itself", Itself, false, false, true},
                          Case{"disk-above", Above, true, false, true}, Case{"gone-at-listing", Inside, true, true, false}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString source = local.filePath("source");
        QDir().mkpath(source);
        if (k.own_disk) {
            ASSERT_TRUE(tmpfs_mount(source, "4m")) << std::strerror(errno);
        }
        const QString point = k.where == Inside ? local.filePath("f/disk") : k.where == Itself ? local.filePath("f") : local.filePath("above");
        const QString L = k.where == Above ? point + "/f" : local.filePath("f");
        const QString on_disk = k.where == Above ? source + "/f" : source;
        write_all(on_disk + "/a.txt", "a");
        write_all(on_disk + "/deeper/b.txt", "b");
        if (k.where == Inside)
            write_all(L + "/c.txt", "c");
        QDir().mkpath(point);
        ASSERT_TRUE(bind_mount(source, point)) << std::strerror(errno);

        const QString key = k.key;
        const QString S = tree(key);
        std::atomic<bool> armed{false};
        StoreSyncClient c(kOwner, store_address_, kPeerId, acting_at_listing(armed, [point] { unmount(point); }));
        std::vector<Status> statuses;
        collect_statuses(c, statuses);
        c.set_sync_folders({{key, L}});
        ASSERT_EQ(run(c, true), 1);
        const QStringList stored = tree_of(S);
        ASSERT_EQ(stored, tree_of(L));

        if (k.at_listing) {
            armed = true;
        } else {
            ASSERT_TRUE(unmount(point));
        }
        if (k.where == Above) {
            // The folder went with its disk; then something makes its path again.
            ASSERT_EQ(run(c, true), 1);
            EXPECT_EQ(c.folder_results().value(key).failure, "同步目录不存在，未同步");
            ASSERT_TRUE(QDir().mkpath(L));
        }
        statuses.clear();
        const int before = record().size();
        ASSERT_EQ(run(c, true), 1);
        EXPECT_FALSE(armed);
        const QStringList sent = record_since(before);
        EXPECT_TRUE(lines_starting(sent, "50004").isEmpty()) << sent.join('\n').toStdString();
        EXPECT_EQ(tree_of(S), stored);
        const StoreSyncFolderResult result = c.folder_results().value(key);
        if (k.fails) {
            EXPECT_EQ(result.failure, kFolderDiskGone);
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.back().text, kFolderDiskGone);
        } else {
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(skipped_lines(result), ("disk " + kDiskGone).toStdString());
        }

        // Back, with a new file: in step, nothing named.
        ASSERT_TRUE(bind_mount(source, point)) << std::strerror(errno);
        write_all((k.where == Above ? L : point) + "/deeper/new.txt", "new");
        ASSERT_EQ(run(c, true), 1);
        EXPECT_EQ(tree_of(S), tree_of(L));
        EXPECT_TRUE(c.folder_results().value(key).ok);
        EXPECT_EQ(skipped_lines(c.folder_results().value(key)), "");
        unmount(point);
        if (k.own_disk)
            unmount(source);
    }
}

// A disk in a folder that one turn could not enter stays recorded: when the folder opens again with the disk
// away, the store keeps its copy.
TEST_F(SyncEngineTest, ADiskBelowAFolderThatCouldNotBeEnteredStaysRecorded)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    QTemporaryDir cache; // the turn with another user's rights writes the record too
    ::chmod(QFile::encodeName(local.path()).constData(), 0755);
    ::chmod(QFile::encodeName(cache.path()).constData(), 0777);
    const QString L = local.filePath("f");
    const QString locked = L + "/locked";
    const QString point = locked + "/disk";
    const QString source = local.filePath("source");
    write_all(source + "/a.txt", "a");
    write_all(L + "/c.txt", "c");
    QDir().mkpath(point);
    ASSERT_TRUE(bind_mount(source, point)) << std::strerror(errno);

    StoreSyncClient::Options o = options();
    o.cache_folder = cache.path();
    StoreSyncClient c(kOwner, store_address_, kPeerId, o);
    const QString key = "locked-disk";
    c.set_sync_folders({{key, L}});
    // By the user of the turn that cannot enter the folder, whose record of the disks it is.
    ASSERT_EQ(run_as_somebody_else(c), 1);
    const QStringList stored = tree_of(tree(key));
    ASSERT_EQ(stored, tree_of(L));

    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(cache.filePath("mounts")).constData(), 0777), 0);
    ASSERT_EQ(run_as_somebody_else(c), 1);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    EXPECT_EQ(tree_of(tree(key)), stored);

    ASSERT_TRUE(unmount(point));
    const int before = record().size();
    ASSERT_EQ(run(c, true), 1);
    EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
    EXPECT_EQ(tree_of(tree(key)), stored);
    EXPECT_EQ(skipped_lines(c.folder_results().value(key)), ("locked/disk " + kDiskGone).toStdString());
}

bool in_step(const StoreSyncFolderResult& result)
{
    return result.ok && result.skipped.isEmpty();
}

// A client that runs on its own thread, on a clock the test drives, with what each folder's last turn came to.
struct DrivenClient {
    std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
    std::unique_ptr<StoreSyncClient> client;

    DrivenClient(StoreSyncClient::Options o, const std::string& store, const QString& key, const QString& folder)
    {
        o.clock = clock;
        client = std::make_unique<StoreSyncClient>(kOwner, store, kPeerId, o);
        client->set_sync_folders({{key, folder}});
        client->sync_now();
    }
    // One wake-up, and its run if one is due; returns once the store has ended that run's connection.
    bool tick()
    {
        const std::size_t seen = clock->waits().size();
        const int before = SyncEngineTest::record_size();
        clock->tick(*client);
        return sync_wait([&] { return clock->waits().size() > seen; }) &&
               sync_wait([&] { return SyncEngineTest::store_sessions_ended_since(before); });
    }
    StoreSyncMonitor* settled_monitor() const
    {
        const auto monitors = client->findChildren<StoreSyncMonitor*>();
        return monitors.size() == 1 && !monitors[0]->loading() ? monitors[0] : nullptr;
    }
};

// The sync folder moved away while the program runs and another folder put at its path, then the first one put
// back: the wake-up after each swap brings the store in step with the folder now at the path, which is the
// one watched from then on.
TEST_F(SyncEngineTest, AFolderSwappedWhileTheProgramRunsIsFollowed)
{
    QTemporaryDir local;
    const QString L = local.filePath("f");
    const QString S = tree("swapped");
    write_all(L + "/a.txt", "a");
    write_all(L + "/sub/b.txt", "b");
    write_all(local.filePath("other/x.txt"), "x");
    write_all(local.filePath("other/sub/y.txt"), "y");
    DrivenClient d(options(), store_address_, "swapped", L);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    ASSERT_EQ(tree_of(S), tree_of(L));
    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));
    struct Swap {
        const char* away;
        const char* in;
    };
    int round = 0;
    for (const Swap& swap : {Swap{"first", "other"}, Swap{"other", "first"}}) {
        SCOPED_TRACE(swap.in);
        QPointer<StoreSyncMonitor> watching = d.settled_monitor();
        ASSERT_TRUE(QDir().rename(L, local.filePath(swap.away)));
        ASSERT_TRUE(QDir().rename(local.filePath(swap.in), L));
        ASSERT_TRUE(d.tick());
        EXPECT_TRUE(sync_wait([&] { return tree_of(S) == tree_of(L); }, 20000)) << tree_of(S).join(' ').toStdString();

        // A file put into the folder now at the path is seen.
        ASSERT_TRUE(sync_wait([&] { return watching.isNull() && d.settled_monitor() != nullptr; }, 20000));
        const QString name = QString("/sub/new%1.txt").arg(++round);
        write_all(local.filePath("new.tmp"), "new");
        ASSERT_TRUE(QFile::rename(local.filePath("new.tmp"), L + name));
        EXPECT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000));
        ASSERT_TRUE(d.tick());
        EXPECT_TRUE(sync_wait([&] { return read_all(S + name) == "new"; }, 20000));
    }
}

// A disk unmounted from a folder inside the sync folder while the program runs, then mounted again: the row
// names it while it is away, and once it is back it is watched again, so an edit on it reaches the store.
TEST_F(SyncEngineTest, ADiskMountedAgainIsWatchedAgain)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString source = local.filePath("source");
    ASSERT_TRUE(tmpfs_mount(source, "4m")) << std::strerror(errno);
    const QString L = local.filePath("f");
    const QString disk = L + "/disk";
    const QString S = tree("remounted");
    write_all(source + "/a.txt", "a");
    write_all(L + "/c.txt", "c");
    QDir().mkpath(disk);
    ASSERT_TRUE(bind_mount(source, disk));
    DrivenClient d(options(), store_address_, "remounted", L);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    const QStringList stored = tree_of(S);
    ASSERT_EQ(stored, tree_of(L));
    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));

    ASSERT_TRUE(unmount(disk));
    ASSERT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000));
    ASSERT_TRUE(d.tick());
    EXPECT_EQ(tree_of(S), stored);
    EXPECT_FALSE(in_step(d.client->folder_results().value("remounted")));

    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }, 20000));
    QPointer<StoreSyncMonitor> watching = d.settled_monitor();
    ASSERT_TRUE(bind_mount(source, disk));
    EXPECT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000));
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(in_step(d.client->folder_results().value("remounted")));

    ASSERT_TRUE(sync_wait([&] { return watching.isNull() && d.settled_monitor() != nullptr; }, 20000));
    write_all(disk + "/a.txt", "edited");
    EXPECT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000));
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] { return read_all(S + "/disk/a.txt") == "edited"; }, 20000));
    d.client.reset();
    unmount(disk);
    unmount(source);
}

// A disk inside the sync folder that never answers, mounted while the program runs: the monitor it renews
// looks at that disk first and leaves it out. Another mount change renews the monitor again once that
// registration ended: the next one watches the new disk, and the window's thread keeps answering, all while the
// disk still hangs. Released, the waiting looks end by themselves.
TEST_F(SyncEngineTest, ADiskThatNeverAnswersHoldsUpNoWindow)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString L = local.filePath("f");
    write_all(L + "/a.txt", "a");
    QDir().mkpath(L + "/silent");
    QDir().mkpath(L + "/disk");
    DrivenClient d(options(), store_address_, "silent-disk", L);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));

    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(L + "/silent").toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ASSERT_TRUE(sync_wait([&] { return silent.held() > 0; }, 20000));

    ReleaseAfter guard(silent, std::chrono::seconds(60));
    ASSERT_TRUE(tmpfs_mount(L + "/disk", "1m"));
    EXPECT_TRUE(sync_wait([&] {
        StoreSyncMonitor* m = d.settled_monitor();
        return m != nullptr && m->watched_directories().contains(L + "/disk") &&
               !m->watched_directories().contains(L + "/silent");
    }, 40000));
    bool answered = false;
    QMetaObject::invokeMethod(d.client.get(), [&answered] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(sync_wait([&] { return answered; }, 10000));
    EXPECT_FALSE(guard.fired()) << "the window's thread waited for the disk";

    guard.finish();
    silent.release();
    EXPECT_TRUE(sync_wait([] { return StoreSyncMonitor::running_registrations() == 0; }, 20000));
    d.client.reset();
    unmount(L + "/disk");
}

QString mounts_record(const QString& cache, const QString& key)
{
    return cache + "/mounts/" + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex());
}

const QString kDiskSilent = QStringLiteral("此处挂载的磁盘没有响应，未同步");

// Two sync folders, a disk inside the first that stops answering: the other folder and the rest of the first
// still sync, the row names the disk, the store keeps what it holds of it, a client's deletion and its stop
// end while the disk hangs (no sync thread ever waited in it), one look at a time waits on it, and once it
// answers the folder is in step again without a change of its own.
TEST_F(SyncEngineTest, ADiskThatStopsAnsweringHoldsUpOnlyItsOwnFolder)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString A = local.filePath("a"), B = local.filePath("b");
    const QString SA = tree("hung-a"), SB = tree("hung-b");
    write_all(A + "/sub/a.txt", "a");
    write_all(A + "/silent/kept.txt", "kept");
    write_all(B + "/b.txt", "b");
    StoreSyncClient::Options o = options();
    o.disk_look_ms = 3000;
    const QMap<QString, QString> both{{"hung-a", A}, {"hung-b", B}};
    DrivenClient d(o, store_address_, "hung-a", A);
    d.client->set_sync_folders(both);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    ASSERT_EQ(tree_of(SA), tree_of(A));
    ASSERT_EQ(tree_of(SB), tree_of(B));
    const QStringList stored_a = tree_of(SA);

    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(A + "/silent").toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ReleaseAfter guard(silent, std::chrono::seconds(120));
    write_all(A + "/sub/a.txt", "edited a");
    write_all(B + "/b.txt", "edited b");
    d.client->sync_now();
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] {
        const auto results = d.client->folder_results();
        return read_all(SA + "/sub/a.txt") == "edited a" && read_all(SB + "/b.txt") == "edited b" &&
               results.value("hung-a").finished.isValid() &&
               skipped_lines(results.value("hung-a")) == ("silent " + kDiskSilent).toStdString();
    }, 60000)) << skipped_lines(d.client->folder_results().value("hung-a"));
    EXPECT_TRUE(in_step(d.client->folder_results().value("hung-b")));
    // The turns after it do not wait for the disk again: its one look still waits.
    d.client->sync_now();
    ASSERT_TRUE(d.tick());
    EXPECT_EQ(SyncDiskLooks::waiting_looks(), 1);
    EXPECT_EQ(tree_of(SA), stored_a);

    // Another client that ends while the disk hangs, by deletion and by its stop.
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "stop" : "deletion");
        DrivenClient other(o, store_address_, "hung-a", A);
        ASSERT_TRUE(sync_wait([&] { return other.clock->waits().size() == 1; }));
        ASSERT_TRUE(other.tick());
        EXPECT_TRUE(sync_wait([&] { return other.client->folder_results().contains("hung-a"); }, 60000));
        if (by_stop) {
            QPointer<StoreSyncClient> ending = other.client.release();
            ending->stop();
            EXPECT_TRUE(sync_wait([&] { return ending.isNull(); }, 60000));
        } else {
            other.client.reset();
        }
        EXPECT_EQ(SyncDiskLooks::waiting_looks(), 1);
    }
    EXPECT_FALSE(guard.fired()) << "a sync thread waited for the disk";
    EXPECT_EQ(tree_of(SA), stored_a);

    // Answered (it ends, showing the folder beneath again): the wake-up after brings the folder in step.
    guard.finish();
    silent.release();
    ASSERT_TRUE(sync_wait([] { return SyncDiskLooks::waiting_looks() == 0; }, 20000));
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] { return in_step(d.client->folder_results().value("hung-a")); }, 60000))
        << skipped_lines(d.client->folder_results().value("hung-a"));
    EXPECT_EQ(tree_of(SA), tree_of(A));
    EXPECT_TRUE(in_step(d.client->folder_results().value("hung-b")));
}

// A sync folder that is itself a disk that stops answering: its turn is skipped with the row saying so, the
// other folder syncs, and the client ends while the disk hangs.
TEST_F(SyncEngineTest, AFolderWhoseOwnDiskStopsAnsweringIsSkippedAlone)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString B = local.filePath("b"), C = local.filePath("c");
    write_all(B + "/b.txt", "b");
    QDir().mkpath(C);
    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(C).toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ReleaseAfter guard(silent, std::chrono::seconds(120));
    StoreSyncClient::Options o = options();
    o.disk_look_ms = 2000;
    DrivenClient d(o, store_address_, "own-silent-b", B);
    d.client->set_sync_folders({{"own-silent-b", B}, {"own-silent-c", C}});
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] { return d.client->folder_results().contains("own-silent-c"); }, 60000));
    EXPECT_EQ(d.client->folder_results().value("own-silent-c").failure, QStringLiteral("同步目录所在的磁盘没有响应，未同步"));
    EXPECT_TRUE(in_step(d.client->folder_results().value("own-silent-b")));
    EXPECT_EQ(tree_of(tree("own-silent-b")), tree_of(B));
    d.client.reset();
    EXPECT_FALSE(guard.fired()) << "the sync thread waited for the disk";
    guard.finish();
    silent.release();
    EXPECT_TRUE(sync_wait([] { return SyncDiskLooks::waiting_looks() == 0; }, 20000));
}

// The threads of this process, and its inotify instances.
int own_threads()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

int own_inotify_instances()
{
    int instances = 0;
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t n = ::readlink(QFile::encodeName("/proc/self/fd/" + fd).constData(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == "anon_inode:inotify")
            ++instances;
    }
    return instances;
}

// A disk that never answers, mounted inside a sync folder while the program runs (bound there from where it
// was mounted): the monitor renewed then leaves it out and watches the rest, so that a change beside it reaches
// the store at the next wake-up while it hangs; ten mount changes around the folder start no registration that
// waits in it (the threads and the inotify instances stay as they were). Once the disk answers, though no mount
// around the folder changed, the monitor is renewed without leaving it out; once it goes, a change in the
// folder beneath is seen by the monitor before any hourly run. Each mount change is followed by the renewal it
// asks for, waited for until its new monitor has ended its registration.
TEST_F(SyncEngineTest, TheRestOfAFolderBesideASilentDiskIsWatched)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString A = local.filePath("a");
    const QString SA = tree("beside-silent");
    write_all(A + "/sub/a.txt", "a");
    write_all(A + "/silent/kept.txt", "kept");
    QDir().mkpath(A + "/disk");
    const QString mounted = local.filePath("mounted");
    QDir().mkpath(mounted);
    StoreSyncClient::Options o = options();
    o.disk_look_ms = 2000;
    DrivenClient d(o, store_address_, "beside-silent", A);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    ASSERT_EQ(tree_of(SA), tree_of(A));
    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));
    QPointer<StoreSyncMonitor> first = d.settled_monitor();
    // A mount change made once the renewals asked before are done: the client asks for one (it noticed the
    // change), and the monitor made for it ends its registration.
    auto renewed_after = [&](const std::function<bool()>& change) -> ::testing::AssertionResult {
        auto all_done = [&] {
            const StoreSyncClient::Renewals r = d.client->renewals("beside-silent");
            return r.done >= r.asked;
        };
        if (!sync_wait(all_done, 20000))
            return ::testing::AssertionFailure() << "the renewals asked before did not end";
        const int before = d.client->renewals("beside-silent").asked;
        if (!change())
            return ::testing::AssertionFailure() << "the mount change could not be made: " << std::strerror(errno);
        if (!sync_wait([&] { return d.client->renewals("beside-silent").asked > before; }, 20000))
            return ::testing::AssertionFailure() << "the mount change was not noticed: no renewal was asked";
        if (!sync_wait(all_done, 20000))
            return ::testing::AssertionFailure() << "the renewal asked did not end";
        return ::testing::AssertionSuccess();
    };

    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(mounted).toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ReleaseAfter guard(silent, std::chrono::seconds(180));
    // The mount renews the monitor and asks for a turn, which names the disk.
    ASSERT_TRUE(renewed_after([&] { return bind_mount(mounted, A + "/silent"); }));
    ASSERT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000));
    ASSERT_TRUE(d.tick());
    ASSERT_TRUE(sync_wait([&] {
        return skipped_lines(d.client->folder_results().value("beside-silent")) == ("silent " + kDiskSilent).toStdString();
    }, 60000)) << skipped_lines(d.client->folder_results().value("beside-silent"));
    auto watches_beside = [&] {
        StoreSyncMonitor* m = d.settled_monitor();
        return first.isNull() && m != nullptr && m->watched_directories().contains(A + "/sub") &&
               !m->watched_directories().contains(A + "/silent") && m->cannot_watch() == 0;
    };
    ASSERT_TRUE(sync_wait(watches_beside, 20000));
    ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().isEmpty(); }, 20000));

    write_all(A + "/sub/a.txt", "edited beside");
    ASSERT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000)) << "the monitor did not see it";
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] { return read_all(SA + "/sub/a.txt") == "edited beside"; }, 60000));
    EXPECT_EQ(read_all(SA + "/silent/kept.txt"), "kept");

    // Ten mount changes around the folder, the disk still silent.
    const int threads = own_threads();
    const int instances = own_inotify_instances();
    for (int change = 0; change < 10; ++change) {
        SCOPED_TRACE(change);
        ASSERT_TRUE(renewed_after([&] { return change % 2 == 0 ? tmpfs_mount(A + "/disk", "1m") : unmount(A + "/disk"); }));
    }
    EXPECT_TRUE(sync_wait([&] { return own_threads() <= threads && own_inotify_instances() <= instances; }, 20000))
        << own_threads() << " threads, were " << threads << "; " << own_inotify_instances() << " inotify instances, were "
        << instances;
    EXPECT_TRUE(watches_beside());
    EXPECT_EQ(SyncDiskLooks::waiting_looks(), 1);

    // Answering (ended, where it was mounted first: its bind answers each request at once), with no mount
    // change around the folder: the monitor is renewed at the next wake-up and leaves nothing out.
    QPointer<StoreSyncMonitor> leaving_out = d.settled_monitor();
    ASSERT_NE(leaving_out, nullptr);
    EXPECT_FALSE(leaving_out->left_out_disks().isEmpty());
    guard.finish();
    silent.release();
    ASSERT_TRUE(sync_wait([] { return SyncDiskLooks::waiting_looks() == 0; }, 20000));
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] {
        StoreSyncMonitor* m = d.settled_monitor();
        return leaving_out.isNull() && m != nullptr && m->left_out_disks().isEmpty();
    }, 20000));

    // Gone: the folder beneath is watched again, and a change in it is seen.
    ASSERT_TRUE(renewed_after([&] { return unmount(A + "/silent"); }));
    ASSERT_TRUE(sync_wait([&] {
        StoreSyncMonitor* m = d.settled_monitor();
        return m != nullptr && m->watched_directories().contains(A + "/silent");
    }, 20000));
    ASSERT_TRUE(d.tick());
    ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().isEmpty(); }, 20000));
    write_all(A + "/silent/kept.txt", "edited inside");
    EXPECT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000)) << "the monitor did not see it";
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] { return read_all(SA + "/silent/kept.txt") == "edited inside"; }, 60000));
}

// Sync folders reached through a link into a disk that never answers (a folder below the link, and a folder
// that is itself such a link): their looks are theirs alone, not those of the disk that holds the links, so a
// folder beside them on that disk syncs, at the first turn and after an edit.
TEST_F(SyncEngineTest, AFolderThroughALinkIntoASilentDiskHoldsUpNoOther)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString B = local.filePath("b");
    const QString SB = tree("linked-b");
    write_all(B + "/b.txt", "b");
    const QString disk = local.filePath("disk");
    QDir().mkpath(disk);
    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(disk).toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ReleaseAfter guard(silent, std::chrono::seconds(120));
    ASSERT_TRUE(QFile::link(disk, local.filePath("link")));
    ASSERT_TRUE(QFile::link(disk + "/g", local.filePath("g")));
    StoreSyncClient::Options o = options();
    o.disk_look_ms = 2000;
    DrivenClient d(o, store_address_, "linked-b", B);
    d.client->set_sync_folders(
        {{"linked-a", local.filePath("link/f")}, {"linked-b", B}, {"linked-c", local.filePath("g")}});
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] {
        const auto results = d.client->folder_results();
        return results.contains("linked-a") && results.contains("linked-b") && results.contains("linked-c");
    }, 60000));
    const QString root_silent = QStringLiteral("同步目录所在的磁盘没有响应，未同步");
    EXPECT_EQ(d.client->folder_results().value("linked-a").failure, root_silent);
    EXPECT_EQ(d.client->folder_results().value("linked-c").failure, root_silent);
    EXPECT_TRUE(in_step(d.client->folder_results().value("linked-b"))) << d.client->folder_results().value("linked-b").failure.toStdString();
    EXPECT_EQ(tree_of(SB), tree_of(B));

    write_all(B + "/b.txt", "edited b");
    ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().contains(B); }, 20000)) << "the monitor did not see it";
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] { return read_all(SB + "/b.txt") == "edited b"; }, 60000));
    EXPECT_TRUE(in_step(d.client->folder_results().value("linked-b")));
    d.client.reset();
    EXPECT_FALSE(guard.fired()) << "a thread of the client waited for the disk";
    guard.finish();
    silent.release();
    EXPECT_TRUE(sync_wait([] { return SyncDiskLooks::waiting_looks() == 0; }, 20000));
}

// A change heard in folder A at a place that then does not answer: inside a disk mounted in A since its first
// turn, or in a folder of A since swapped for a link into that disk (its old watch still reports under the path).
// The wake-up that takes it ends and brings folder B's edit to the store; A's turn covers the rest of A and names
// the place, whose copy the store keeps.
TEST_F(SyncEngineTest, AChangeHeardWhereADiskStopsAnsweringHoldsUpNoWakeUp)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString disk = local.filePath("disk");
    QDir().mkpath(disk);
    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(disk).toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ReleaseAfter guard(silent, std::chrono::seconds(150));
    struct Row {
        const char* name;
        const char* place;  // in A
        bool linked;        // swapped for a link into the disk after the first turn; else the disk is mounted on it
        const char* heard;  // where the change is reported, in A
        QString named;      // what A's row says of the place
    };
    const Row rows[] = {
        {"in-disk", "silent", false, "silent/deep", kDiskSilent},
        {"in-link", "sub", true, "sub", QStringLiteral("是链接，未同步")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString A = local.filePath(QString(row.name) + "/a"), B = local.filePath(QString(row.name) + "/b");
        const QString key_a = QStringLiteral("heard-a-") + row.name, key_b = QStringLiteral("heard-b-") + row.name;
        const QString place = A + '/' + row.place;
        write_all(A + "/a.txt", "a");
        write_all(place + "/x.txt", "x");
        write_all(B + "/b.txt", "b");
        StoreSyncClient::Options o = options();
        o.disk_look_ms = 2000;
        DrivenClient d(o, store_address_, key_b, B);
        d.client->set_sync_folders({{key_a, A}, {key_b, B}});
        ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
        ASSERT_TRUE(d.tick());
        ASSERT_EQ(tree_of(tree(key_a)), tree_of(A));
        ASSERT_EQ(tree_of(tree(key_b)), tree_of(B));
        if (row.linked) {
            ASSERT_TRUE(QDir().rename(place, place + ".old"));
            ASSERT_TRUE(QFile::link(disk + '/' + row.name, place));
        } else {
            ASSERT_TRUE(bind_mount(disk, place));
        }
        // Heard (the folder's listing, or its mounts), and A's turn names the place.
        ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().contains(A); }, 20000));
        ASSERT_TRUE(d.tick());
        ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().isEmpty(); }, 20000));

        d.client->slot_directoryChanged(A + '/' + row.heard);
        write_all(B + "/b.txt", QByteArray("edited ") + row.name);
        ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().contains(B); }, 20000)) << "the monitor did not see it";
        ASSERT_TRUE(d.tick()) << "the wake-up did not end";
        EXPECT_EQ(read_all(tree(key_b) + "/b.txt"), QByteArray("edited ") + row.name);
        EXPECT_TRUE(in_step(d.client->folder_results().value(key_b)));
        EXPECT_EQ(skipped_lines(d.client->folder_results().value(key_a)), (QString(row.place) + ' ' + row.named).toStdString());
        EXPECT_EQ(read_all(tree(key_a) + '/' + row.place + "/x.txt"), "x");
        d.client.reset();
        EXPECT_FALSE(guard.fired()) << "a thread of the client waited for the disk";
    }
    guard.finish();
    silent.release();
    EXPECT_TRUE(sync_wait([] { return SyncDiskLooks::waiting_looks() == 0; }, 20000));
    unmount(local.filePath("in-disk/a/silent"));
}

// Folder A on the disk that holds folder B, seen as a plain folder or through a link to one, then put into a disk
// that never answers: its link re-pointed there, or A or the folder above it replaced by a link there (a folder
// moved to a network share, a link left in its place). A's look is its own: the next wake-up ends, B syncs an edit
// and its row never says it does not answer, and A's row says so.
TEST_F(SyncEngineTest, ALateLookHoldsUpOnlyTheFolderItLookedFor)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString disk = local.filePath("disk");
    QDir().mkpath(disk);
    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(disk).toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ReleaseAfter guard(silent, std::chrono::seconds(150));
    struct Row {
        const char* name;
        const char* a;    // A's path
        const char* link; // the part of it that is a link into the disk after the first turn
        bool linked_first; // a link to a plain folder at first; else a plain folder, then moved away
    };
    const Row rows[] = {
        {"re-pointed", "l/f", "l", true},
        {"replaced", "a", "a", false},
        {"parent-replaced", "p/a", "p", false},
    };
    const QString not_answering = QStringLiteral("没有响应");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString base = local.filePath(row.name);
        const QString A = base + '/' + row.a, B = base + "/b";
        const QString link = base + '/' + row.link;
        const QString key_a = QStringLiteral("late-a-") + row.name, key_b = QStringLiteral("late-b-") + row.name;
        if (row.linked_first) {
            write_all(base + "/plain/" + QString(row.a).mid(QString(row.link).size() + 1) + "/a.txt", "a");
            ASSERT_TRUE(QFile::link(base + "/plain", link));
        } else {
            write_all(A + "/a.txt", "a");
        }
        write_all(B + "/b.txt", "b");
        StoreSyncClient::Options o = options();
        o.disk_look_ms = 2000;
        QStringList said_of_b;
        DrivenClient d(o, store_address_, key_b, B);
        QObject::connect(d.client.get(), &StoreSyncClient::signal_SyncStatusChanged, d.client.get(),
                         [&said_of_b, key_b](const QString& key, int, const QString& text) {
                             if (key == key_b)
                                 said_of_b << text;
                         });
        d.client->set_sync_folders({{key_a, A}, {key_b, B}});
        ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
        ASSERT_TRUE(d.tick());
        ASSERT_TRUE(in_step(d.client->folder_results().value(key_a)));
        ASSERT_TRUE(in_step(d.client->folder_results().value(key_b)));

        if (row.linked_first) {
            ASSERT_TRUE(QFile::link(disk + '/' + row.name, link + ".new"));
            ASSERT_EQ(::rename(QFile::encodeName(link + ".new").constData(), QFile::encodeName(link).constData()), 0);
        } else {
            ASSERT_TRUE(QDir().rename(link, link + ".old"));
            ASSERT_TRUE(QFile::link(disk + '/' + row.name, link));
        }
        write_all(B + "/b.txt", QByteArray("edited ") + row.name);
        ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().contains(B); }, 20000)) << "the monitor did not see it";
        ASSERT_TRUE(d.tick()) << "the wake-up did not end";
        EXPECT_EQ(read_all(tree(key_b) + "/b.txt"), QByteArray("edited ") + row.name);
        EXPECT_TRUE(in_step(d.client->folder_results().value(key_b)));
        EXPECT_EQ(d.client->folder_results().value(key_a).failure, QStringLiteral("同步目录所在的磁盘没有响应，未同步"));
        QCoreApplication::processEvents();
        EXPECT_FALSE(said_of_b.join('\n').contains(not_answering)) << said_of_b.join('\n').toStdString();
        d.client.reset();
        EXPECT_FALSE(guard.fired()) << "a thread of the client waited for the disk";
    }
    guard.finish();
    silent.release();
    EXPECT_TRUE(sync_wait([] { return SyncDiskLooks::waiting_looks() == 0; }, 20000));
}

// A record of the disks that is there and cannot be read (a folder in its place, or one its user may not read)
// is not taken for no record: with the disk inside out, across a restart, nothing is deleted, the record stays
// as it is and the row says why; once it reads again, the folder syncs as before.
TEST_F(SyncEngineTest, AnUnreadableRecordOfTheDisksDeletesNothing)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* key;
        bool folder_in_place; // else the file, which its user may not read
        const char* why;
    };
    for (const Case& k : {Case{"record-folder", true, "是文件夹"}, Case{"record-locked", false, "没有权限"}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        QTemporaryDir cache;
        ::chmod(QFile::encodeName(local.path()).constData(), 0755);
        ::chmod(QFile::encodeName(cache.path()).constData(), 0777);
        const QString L = local.filePath("f");
        const QString source = local.filePath("source");
        write_all(source + "/a.txt", "a");
        write_all(L + "/c.txt", "c");
        QDir().mkpath(L + "/disk");
        ASSERT_TRUE(bind_mount(source, L + "/disk")) << std::strerror(errno);
        StoreSyncClient::Options o = options();
        o.cache_folder = cache.path();
        {
            StoreSyncClient c(kOwner, store_address_, kPeerId, o);
            c.set_sync_folders({{k.key, L}});
            ASSERT_EQ(run(c, true), 1);
        }
        const QStringList stored = tree_of(tree(k.key));
        ASSERT_EQ(stored, tree_of(L));
        const QString record_file = mounts_record(cache.path(), k.key);
        const QByteArray kept = read_all(record_file);
        ASSERT_FALSE(kept.isEmpty());
        ::chmod(QFile::encodeName(cache.filePath("mounts")).constData(), 0777);
        if (k.folder_in_place) {
            ASSERT_TRUE(QFile::remove(record_file));
            ASSERT_TRUE(QDir().mkpath(record_file));
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(record_file).constData(), 0), 0);
        }
        ASSERT_TRUE(unmount(L + "/disk"));

        // A restart with the disk out.
        StoreSyncClient c(kOwner, store_address_, kPeerId, o);
        c.set_sync_folders({{k.key, L}});
        const int before = record().size();
        ASSERT_EQ(k.folder_in_place ? run(c, true) : run_as_somebody_else(c), 1);
        EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
        EXPECT_EQ(tree_of(tree(k.key)), stored);
        const StoreSyncFolderResult result = c.folder_results().value(k.key);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, QStringLiteral("无法读取本机同步缓存中此目录磁盘的记录（%1），未同步").arg(k.why));
        EXPECT_EQ(QFileInfo(record_file).isDir(), k.folder_in_place);

        // Readable again: the turn knows the disk that is not there.
        if (k.folder_in_place) {
            ASSERT_TRUE(QDir().rmdir(record_file));
            write_all(record_file, kept);
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(record_file).constData(), 0644), 0);
            EXPECT_EQ(read_all(record_file), kept);
        }
        ASSERT_EQ(k.folder_in_place ? run(c, true) : run_as_somebody_else(c), 1);
        EXPECT_EQ(tree_of(tree(k.key)), stored);
        EXPECT_EQ(skipped_lines(c.folder_results().value(k.key)), ("disk " + kDiskGone).toStdString());
    }
}

// A monitor that gets no inotify instance, or whose watches the kernel refuses: the folder is looked at at each
// wake-up, so that a change still reaches the store; once the kernel gives them again, the folder is watched.
TEST_F(SyncEngineTest, AFolderItsMonitorCannotWatchIsLookedAtEachWakeUp)
{
    struct Case {
        const char* key;
        bool no_instance; // else no room for watches
    };
    for (const Case& k : {Case{"no-instance", true}, Case{"no-room", false}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.filePath("f");
        const QString S = tree(k.key);
        write_all(L + "/sub/a.txt", "a");
        auto refusing = std::make_shared<std::atomic<bool>>(true);
        StoreSyncClient::Options o = options();
        if (k.no_instance)
            o.watch_calls.init = [refusing](int flags) {
                errno = EMFILE;
                return *refusing ? -1 : ::inotify_init1(flags);
            };
        else
            o.watch_calls.add = [refusing](int fd, const char* path, uint32_t mask) {
                errno = ENOSPC;
                return *refusing ? -1 : ::inotify_add_watch(fd, path, mask);
            };
        DrivenClient d(o, store_address_, k.key, L);
        ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
        ASSERT_TRUE(d.tick());
        ASSERT_EQ(tree_of(S), tree_of(L));
        ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));
        EXPECT_NE(d.settled_monitor()->cannot_watch(), 0);

        write_all(L + "/sub/new.txt", "new");
        write_all(L + "/sub/a.txt", "changed");
        ASSERT_TRUE(d.tick());
        EXPECT_TRUE(sync_wait([&] { return tree_of(S) == tree_of(L) && read_all(S + "/sub/a.txt") == "changed"; }, 20000))
            << tree_of(S).join(' ').toStdString();

        // Given again: the next wake-up's monitor or registration watches the tree, and a change is seen.
        *refusing = false;
        ASSERT_TRUE(d.tick());
        ASSERT_TRUE(sync_wait([&] {
            StoreSyncMonitor* m = d.settled_monitor();
            return m != nullptr && m->cannot_watch() == 0 && m->watched_directories().contains(L + "/sub");
        }, 20000));
        ASSERT_TRUE(d.tick());
        ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().isEmpty(); }, 20000));
        write_all(L + "/sub/later.txt", "later");
        EXPECT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000));
    }
}

// With the cache's disk full the record of mount points cannot take a new disk: the old record stays whole, the
// row says so, the turn deletes nothing and sends nothing of the new disk, so that after a restart a disk that
// went still keeps its copy and the new one has none to lose.
TEST_F(SyncEngineTest, AFullCacheKeepsTheOldMountRecordAndDeletesNothing)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString cache = local.filePath("cache");
    ASSERT_TRUE(tmpfs_mount(cache, "64k"));
    const QString source = local.filePath("source");
    ASSERT_TRUE(tmpfs_mount(source, "4m"));
    const QString L = local.filePath("f");
    const QString S = tree("full-cache");
    write_all(source + "/a.txt", "a");
    write_all(L + "/c.txt", "c");
    write_all(L + "/d.txt", "d");
    QDir().mkpath(L + "/disk");
    QDir().mkpath(L + "/disk2");
    ASSERT_TRUE(bind_mount(source, L + "/disk"));
    StoreSyncClient::Options o = options();
    o.cache_folder = cache;
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
    c->set_sync_folders({{"full-cache", L}});
    ASSERT_EQ(run(*c, true), 1);
    const QByteArray kept = read_all(mounts_record(cache, "full-cache"));
    ASSERT_TRUE(kept.contains("\\disk\n")) << kept.toStdString();

    {
        QFile fill(cache + "/fill");
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    ASSERT_TRUE(bind_mount(source, L + "/disk2"));
    ASSERT_TRUE(QFile::remove(L + "/d.txt"));
    int before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
    EXPECT_EQ(read_all(S + "/d.txt"), "d");
    EXPECT_EQ(read_all(mounts_record(cache, "full-cache")), kept);
    // The new disk is not recorded, so none of its files go: a store that held them would lose them once the
    // disk is out at a later run.
    EXPECT_FALSE(QFileInfo::exists(S + "/disk2/a.txt"));
    EXPECT_EQ(skipped_lines(c->folder_results().value("full-cache")),
              ". 无法写入本机的同步缓存（磁盘已满），下次同步再试\n"
              "d.txt 本机的同步缓存无法写入，未从仓库删除，下次同步再试\n"
              "disk2 无法记录此处挂载的磁盘（磁盘已满），未同步");

    // The program starts again with both disks gone.
    c.reset();
    c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
    c->set_sync_folders({{"full-cache", L}});
    ASSERT_TRUE(unmount(L + "/disk"));
    ASSERT_TRUE(unmount(L + "/disk2"));
    before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    // The record holds what this turn found, so the file deleted here goes now, and only it.
    const QStringList deleted = lines_starting(record_since(before), "50004");
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_TRUE(deleted[0].startsWith("50004 req_file=\\d.txt ")) << deleted[0].toStdString();
    EXPECT_EQ(read_all(S + "/disk/a.txt"), "a");

    // Room again, the disks back: the record takes both disks and the store is in step.
    ASSERT_TRUE(QFile::remove(cache + "/fill"));
    ASSERT_TRUE(bind_mount(source, L + "/disk"));
    ASSERT_TRUE(bind_mount(source, L + "/disk2"));
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(tree_of(S), tree_of(L));
    EXPECT_EQ(skipped_lines(c->folder_results().value("full-cache")), "");
    EXPECT_TRUE(read_all(mounts_record(cache, "full-cache")).contains("\\disk2\n"));
    c.reset();
    unmount(L + "/disk");
    unmount(L + "/disk2");
    unmount(source);
    unmount(cache);
}

// What takes the record's name is not read as a record nor written over, since the record it stands for may name
// a disk that is not here: a FIFO is not waited on, a link is not followed, and the turn deletes nothing and says
// why. Lines that are no folder of the sync folder are dropped, not shown as nameless rows.
TEST_F(SyncEngineTest, TheMountRecordIsReadAndWrittenOnlyAsAFileOfItsOwn)
{
    struct Case {
        const char* key;
        std::function<void(const QString& record, const QString& local)> put;
        const char* unreadable; // why the row says the record cannot be read; null: it reads
        mode_t kind;
    };
    const std::vector<Case> cases = {
        {"record-fifo", [](const QString& r, const QString&) { ::mkfifo(QFile::encodeName(r).constData(), 0600); },
         "不是普通文件", S_IFIFO},
        {"record-link", [](const QString& r, const QString& l) { write_all(l + "/mine.txt", "mine"); QFile::link(l + "/mine.txt", r); },
         "是链接", S_IFLNK},
        {"record-lines", [](const QString& r, const QString&) { write_all(r, "\\disk\n\\\\\n\\a\\..\\b\nnot a path\n\\x\\\n\n"); },
         nullptr, S_IFREG},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString L = local.filePath("f");
        const QString disk = L + "/disk";
        write_all(disk + "/a.txt", "a");
        write_all(L + "/c.txt", "c");
        const QString cache = local.filePath("cache");
        const QString at = mounts_record(cache, k.key);
        QDir().mkpath(QFileInfo(at).path());
        k.put(at, local.path());
        StoreSyncClient::Options o = options();
        o.cache_folder = cache;
        o.mount_point = [disk](const QString& folder) { return folder == disk; };
        StoreSyncClient c(kOwner, store_address_, kPeerId, o);
        c.set_sync_folders({{k.key, L}});
        auto ran = std::async(std::launch::async, [&c] { return c.startSyncWork(true); });
        if (ran.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the run waits on the record";
            // A writer that comes and goes lets the reader go.
            ::close(::open(QFile::encodeName(at).constData(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(ran.get(), 1);
        const StoreSyncFolderResult result = c.folder_results().value(k.key);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, k.kind);
        if (k.unreadable != nullptr) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.failure,
                      QStringLiteral("无法读取本机同步缓存中此目录磁盘的记录（%1），未同步").arg(k.unreadable));
            EXPECT_TRUE(tree_of(tree(k.key)).isEmpty());
        } else {
            EXPECT_TRUE(result.ok) << result.failure.toStdString();
            EXPECT_EQ(skipped_lines(result), "");
            EXPECT_TRUE(read_all(at).startsWith("\\disk\n")) << read_all(at).toStdString();
        }
        if (QFileInfo::exists(local.filePath("mine.txt"))) {
            EXPECT_EQ(read_all(local.filePath("mine.txt")), "mine");
        }
    }
}

const QString kFolderCovered = QStringLiteral("同步目录上挂载了另一个磁盘，遮住了原来的文件，未同步");
const QString kDiskCovered = QStringLiteral("此处挂载了另一个磁盘，遮住了原来的文件，未同步");

// A disk the record does not name, mounted over a folder the store holds (the sync folder, one inside, or one
// between the folder and the disk it was on), or one mounted on a recorded disk, covers it: the store keeps its
// copy and the row names the cover; once the cover goes the folder is in step again, as it was. A disk on an
// empty folder is a new disk: it is recorded and synced, and a file deleted on it goes from the store.
TEST_F(SyncEngineTest, ADiskOverAFolderTheStoreHoldsCoversItAndTheFolderSyncsOnceItGoes)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    enum Where { Folder, StackedOnFolder, Between, Inner, EmptyInner };
    struct Case {
        const char* key;
        Where where;
    };
    for (const Case& k : {Case{"cover-folder", Folder}, Case{"cover-stacked", StackedOnFolder}, Case{"cover-between", Between},
                          Case{"cover-inner", Inner}, Case{"stick", EmptyInner}}) {
        SCOPED_TRACE(k.key);
        QTemporaryDir local;
        const QString disk = local.filePath("disk");
        QDir().mkpath(disk);
        // Between: the folder is two folders down on a recorded disk, and the cover goes on the first of them.
        const QString L = k.where == Between ? disk + "/mid/f" : local.filePath("f");
        if (k.where == Between) {
            ASSERT_TRUE(tmpfs_mount(disk, "4m"));
        }
        write_all(L + "/a.txt", "a");
        write_all(L + "/docs/b.txt", "b");
        QDir().mkpath(L + "/stick");
        if (k.where == StackedOnFolder) {
            ASSERT_TRUE(bind_mount(L, L));
        }
        const QString point = k.where == Folder || k.where == StackedOnFolder ? L
                              : k.where == Between                       ? disk + "/mid"
                              : k.where == Inner                         ? L + "/docs"
                                                                         : L + "/stick";
        const QString key = k.key;
        const QString S = tree(key);
        auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
        c->set_sync_folders({{key, L}});
        ASSERT_EQ(run(*c, true), 1);
        const QStringList stored = tree_of(S);
        ASSERT_EQ(stored, tree_of(L));

        ASSERT_TRUE(tmpfs_mount(point, "4m"));
        write_all(point + "/c.txt", "cover");
        if (k.where == Between)
            QDir().mkpath(L);
        int before = record().size();
        ASSERT_EQ(run(*c, true), 1);
        StoreSyncFolderResult result = c->folder_results().value(key);
        if (k.where == EmptyInner) {
            EXPECT_TRUE(in_step(result)) << skipped_lines(result);
            EXPECT_EQ(read_all(S + "/stick/c.txt"), "cover");
            EXPECT_TRUE(read_all(mounts_record(work_->filePath("cache"), key)).contains("\\stick\n"));
            // A file deleted on a disk that is there is deleted from the store.
            ASSERT_TRUE(QFile::remove(point + "/c.txt"));
            ASSERT_EQ(run(*c, true), 1);
            EXPECT_EQ(tree_of(S), stored);
            unmount(point);
            continue;
        }
        EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
        EXPECT_EQ(tree_of(S), stored);
        if (k.where == Inner) {
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(skipped_lines(result), ("docs " + kDiskCovered).toStdString());
        } else {
            EXPECT_EQ(result.failure, kFolderCovered);
        }
        // The cover is not recorded as the folder's disk.
        const QByteArray mounts = read_all(mounts_record(work_->filePath("cache"), key));
        EXPECT_FALSE(("\n" + mounts).contains("\n" + QFile::encodeName(point) + "\n")) << mounts.toStdString();
        EXPECT_FALSE(k.where == Folder && mounts.startsWith("\\\n")) << mounts.toStdString();
        EXPECT_FALSE(mounts.contains("\\docs\n")) << mounts.toStdString();

        // Also after a restart.
        c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
        c->set_sync_folders({{key, L}});
        before = record().size();
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
        EXPECT_EQ(tree_of(S), stored);

        // The cover goes: the folder is in step as before, and a change in it goes.
        ASSERT_TRUE(unmount(point));
        write_all(L + "/docs/new.txt", "new");
        ASSERT_EQ(run(*c, true), 1);
        result = c->folder_results().value(key);
        EXPECT_TRUE(in_step(result)) << result.failure.toStdString() << skipped_lines(result);
        EXPECT_EQ(tree_of(S), tree_of(L));
        EXPECT_EQ(read_all(S + "/docs/new.txt"), "new");
        c.reset();
        if (k.where == StackedOnFolder)
            unmount(L);
        if (k.where == Between)
            unmount(disk);
    }
}

// The record deleted while the program runs is written again at the next turn, so that a restart with the disk
// out still keeps the store's copy of it.
TEST_F(SyncEngineTest, AMountRecordDeletedWhileRunningIsWrittenAgain)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString L = local.filePath("f");
    const QString source = local.filePath("source");
    const QString key = "record-deleted";
    const QString S = tree(key);
    write_all(source + "/a.txt", "a");
    write_all(L + "/c.txt", "c");
    QDir().mkpath(L + "/disk");
    ASSERT_TRUE(bind_mount(source, L + "/disk"));
    const QString at = mounts_record(work_->filePath("cache"), key);
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(run(*c, true), 1);
    const QStringList stored = tree_of(S);
    ASSERT_EQ(stored, tree_of(L));
    const QByteArray kept = read_all(at);
    ASSERT_TRUE(kept.contains("\\disk\n"));

    ASSERT_TRUE(QFile::remove(at));
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(read_all(at), kept);

    c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    ASSERT_TRUE(unmount(L + "/disk"));
    const int before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
    EXPECT_EQ(tree_of(S), stored);
    EXPECT_EQ(skipped_lines(c->folder_results().value(key)), ("disk " + kDiskGone).toStdString());
}

// A disk mounted inside the folder for the first time while the program runs is heard, and its files go at the
// next wake-up.
TEST_F(SyncEngineTest, ADiskMountedInsideForTheFirstTimeIsHeard)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString L = local.filePath("f");
    const QString S = tree("first-mount");
    write_all(L + "/c.txt", "c");
    QDir().mkpath(L + "/stick");
    DrivenClient d(options(), store_address_, "first-mount", L);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    ASSERT_EQ(tree_of(S), tree_of(L));
    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));

    const QString source = local.filePath("source");
    ASSERT_TRUE(tmpfs_mount(source, "4m"));
    write_all(source + "/new.txt", "new");
    ASSERT_TRUE(bind_mount(source, L + "/stick"));
    EXPECT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000));
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] { return read_all(S + "/stick/new.txt") == "new"; }, 20000));
    d.client.reset();
    unmount(L + "/stick");
    unmount(source);
}

// One folder bound at two places in the sync folder: an edit made through either reaches the store under both.
TEST_F(SyncEngineTest, AnEditThroughEitherPlaceAFolderIsBoundAtReachesTheStoreUnderBoth)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString L = local.filePath("f");
    const QString S = tree("two-places");
    const QString source = local.filePath("source");
    write_all(source + "/x.txt", "x");
    write_all(source + "/deep/y.txt", "y");
    write_all(L + "/c.txt", "c");
    for (const char* place : {"/a", "/b"}) {
        QDir().mkpath(L + place);
        ASSERT_TRUE(bind_mount(source, L + place));
    }
    DrivenClient d(options(), store_address_, "two-places", L);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    ASSERT_EQ(tree_of(S), tree_of(L));
    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));

    int round = 0;
    for (const char* through : {"/a", "/b"}) {
        SCOPED_TRACE(through);
        // Files watched themselves, and one made in a watched folder.
        for (const char* file : {"/x.txt", "/deep/y.txt", "/deep/made.txt"}) {
            SCOPED_TRACE(file);
            const QByteArray text = QByteArray("edited ") + QByteArray::number(++round);
            write_all(L + through + file, text);
            auto both = [&] { return read_all(S + "/a" + file) == text && read_all(S + "/b" + file) == text; };
            // A small run takes one of the two folders; the other goes at the next wake-up.
            for (int tick = 0; tick < 4 && !both(); ++tick) {
                if (!sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 10000))
                    break;
                ASSERT_TRUE(d.tick());
            }
            EXPECT_TRUE(both()) << read_all(S + "/a" + file).toStdString() << " / " << read_all(S + "/b" + file).toStdString();
        }
    }
    d.client.reset();
    unmount(L + "/a");
    unmount(L + "/b");
}

// A file system image (btrfs) mounted through a loop device in the test's mount namespace, with subvolumes made
// in it; empty when it cannot be made here.
struct BtrfsImage {
    QString mounted;
    explicit BtrfsImage(const QString& folder)
    {
        const QString image = folder + "/btrfs.img";
        const QString at = folder + "/btrfs";
        QDir().mkpath(at);
        const std::string make = "truncate -s 160M '" + image.toStdString() + "' && mkfs.btrfs -q '" +
                                 image.toStdString() + "' >/dev/null 2>&1 && mount -o loop '" + image.toStdString() +
                                 "' '" + at.toStdString() + "' 2>/dev/null";
        if (std::system(make.c_str()) == 0)
            mounted = at;
    }
    bool subvolume(const QString& path) const
    {
        return std::system(("btrfs subvolume create '" + path.toStdString() + "' >/dev/null").c_str()) == 0;
    }
    ~BtrfsImage()
    {
        if (!mounted.isEmpty())
            unmount(mounted);
    }
};

// The last version recorded a folder whose device differs from its parent's, which a btrfs subvolume is without
// being a mount: under such a record the folder, or a subvolume inside it, syncs, and it leaves the record.
TEST_F(SyncEngineTest, ALastVersionsRecordOfSubvolumesKeepsItsMeaning)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    BtrfsImage btrfs(local.path());
    if (btrfs.mounted.isEmpty())
        GTEST_SKIP() << "no btrfs here (mkfs.btrfs, a loop device and the btrfs module are needed)";
    struct Case {
        const char* key;
        bool folder_is_subvolume; // else only its folder "inner" is
        const char* record;       // what the last version wrote
    };
    for (const Case& k : {Case{"subvolume-folder", true, "\\\n"}, Case{"subvolume-inner", false, "\\inner\n"}}) {
        SCOPED_TRACE(k.key);
        const QString L = btrfs.mounted + "/" + k.key;
        if (k.folder_is_subvolume) {
            ASSERT_TRUE(btrfs.subvolume(L));
        } else {
            ASSERT_TRUE(QDir().mkpath(L));
        }
        ASSERT_TRUE(btrfs.subvolume(L + "/inner"));
        write_all(L + "/c.txt", "c");
        write_all(L + "/inner/a.txt", "a");
        const QString key = k.key;
        const QString S = tree(key);
        const QString at = mounts_record(work_->filePath("cache"), key);
        write_all(at, k.record);
        StoreSyncClient c(kOwner, store_address_, kPeerId, options());
        c.set_sync_folders({{key, L}});
        ASSERT_EQ(run(c, true), 1);
        StoreSyncFolderResult result = c.folder_results().value(key);
        EXPECT_TRUE(in_step(result)) << result.failure.toStdString() << skipped_lines(result);
        EXPECT_EQ(tree_of(S), tree_of(L));
        const SyncMountRecord kept = read_mount_record(at, 1 << 20);
        EXPECT_TRUE(kept.points.isEmpty()) << read_all(at).toStdString();
        EXPECT_EQ(kept.above, btrfs.mounted);

        write_all(L + "/inner/new.txt", "new");
        ASSERT_EQ(run(c, false, {L + "/inner"}), 1);
        EXPECT_EQ(read_all(S + "/inner/new.txt"), "new");
        EXPECT_TRUE(in_step(c.folder_results().value(key)));
    }
}

// The disk the folder is on is recorded as it was before the scan: taken away while the folder is scanned, it
// is still in the record, so that a restart without it keeps the store's copy.
TEST_F(SyncEngineTest, TheDiskAboveIsRecordedAsItWasBeforeTheScan)
{
    QTemporaryDir local;
    const QString above = QFileInfo(local.path()).canonicalFilePath() + "/above";
    const QString L = above + "/f";
    write_all(L + "/c.txt", "c");
    write_all(L + "/sub/b.txt", "b");
    const QString key = "above-at-scan";
    const QString S = tree(key);
    // The disk above goes as soon as the scan looks at the folder inside.
    auto mounted = std::make_shared<std::atomic<bool>>(true);
    StoreSyncClient::Options o = options();
    o.mount_point = [mounted, above, L](const QString& folder) {
        if (folder == L + "/sub")
            *mounted = false;
        return folder == above && *mounted;
    };
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(run(*c, true), 1);
    const QStringList stored = tree_of(S);
    ASSERT_EQ(stored, tree_of(L));
    EXPECT_TRUE(read_all(mounts_record(work_->filePath("cache"), key)).contains(QFile::encodeName(above) + "\n"));

    // The program starts again without the disk, and the path is made again.
    ASSERT_TRUE(QDir(L).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(L));
    c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, o);
    c->set_sync_folders({{key, L}});
    const int before = record().size();
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
    EXPECT_EQ(tree_of(S), stored);
    EXPECT_EQ(c->folder_results().value(key).failure, kFolderDiskGone);
}

// A recorded mount point whose look hangs (a network disk whose server is gone) holds up the sync thread only:
// the window's thread goes on answering, also when the mount table changes meanwhile.
TEST_F(SyncEngineTest, ARecordedPointThatHangsHoldsUpOnlyTheSyncThread)
{
    QTemporaryDir local;
    const QString L = local.filePath("f");
    const QString disk = L + "/disk";
    write_all(disk + "/a.txt", "a");
    const QString key = "hanging-point";
    write_all(mounts_record(work_->filePath("cache"), key), "\\disk\n");
    struct Hang {
        std::mutex lock;
        std::condition_variable cv;
        bool hanging = false;
        bool released = false;
        bool on_window = false;
    };
    auto hang = std::make_shared<Hang>();
    StoreSyncClient::Options o = options();
    o.mount_point = [hang, disk](const QString& folder) {
        if (folder != disk)
            return false;
        std::unique_lock<std::mutex> hold(hang->lock);
        hang->on_window = hang->on_window || QThread::currentThread() == qApp->thread();
        hang->hanging = true;
        hang->cv.notify_all();
        // Bounded, so that a failing test ends.
        hang->cv.wait_for(hold, std::chrono::seconds(10), [&] { return hang->released; });
        hang->hanging = false;
        return true;
    };
    auto d = std::make_unique<DrivenClient>(o, store_address_, key, L);
    ASSERT_TRUE(sync_wait([&] { return d->clock->waits().size() == 1; }));
    d->clock->tick(*d->client);
    {
        std::unique_lock<std::mutex> hold(hang->lock);
        ASSERT_TRUE(hang->cv.wait_for(hold, std::chrono::seconds(20), [&] { return hang->hanging; }));
    }
    if (own_mounts().empty()) {
        ASSERT_TRUE(tmpfs_mount(local.filePath("elsewhere"), "1m"));
    }
    bool answered = false;
    QMetaObject::invokeMethod(qApp, [&answered] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(sync_wait([&] { return answered; }, 5000));
    {
        std::lock_guard<std::mutex> hold(hang->lock);
        EXPECT_TRUE(hang->hanging);
        EXPECT_FALSE(hang->on_window);
        hang->released = true;
        hang->cv.notify_all();
    }
    EXPECT_TRUE(sync_wait([&] { return d->clock->waits().size() >= 2; }, 30000));
    d.reset();
    EXPECT_FALSE(hang->on_window);
    unmount(local.filePath("elsewhere"));
}

// ---- What a disk is, beside where it is ----

const QString kFolderOtherDisk = QStringLiteral("同步目录所在处挂载的不是原来的磁盘，未同步") + kLetGo;
const QString kOtherDisk = QStringLiteral("此处挂载的不是原来的磁盘，未同步") + kLetGo;

// A loop device of the test's own that takes one image after another: two disks in one slot.
class LoopSlot {
public:
    ~LoopSlot()
    {
        if (fd_ >= 0) {
            ::ioctl(fd_, LOOP_CLR_FD, 0);
            ::close(fd_);
        }
    }
    // The image on the slot's device, in place of the one before; the device is the same throughout.
    bool take(const QString& image)
    {
        const int file = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
        if (file < 0)
            return false;
        // The suites run side by side: another's search for a free device must not take this one while it is
        // between two images.
        const int lock = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (lock >= 0)
            while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
            }
        bool done = false;
        if (fd_ >= 0) {
            // The device lets its image go once nobody holds it open.
            ::ioctl(fd_, LOOP_CLR_FD, 0);
            ::close(fd_);
            fd_ = -1;
            const QByteArray name = QFile::encodeName(device_);
            done = sync_wait([&] {
                fd_ = ::open(name.constData(), O_RDWR | O_CLOEXEC);
                if (fd_ >= 0 && ::ioctl(fd_, LOOP_SET_FD, file) == 0)
                    return true;
                if (fd_ >= 0)
                    ::close(fd_);
                fd_ = -1;
                return false;
            }, 10000);
        } else {
            // Another test may take the free device first: the next free one then.
            const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
            for (int tries = 0; control >= 0 && tries < 20 && !done; ++tries) {
                const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
                if (number < 0)
                    break;
                device_ = QStringLiteral("/dev/loop%1").arg(number);
                fd_ = ::open(QFile::encodeName(device_).constData(), O_RDWR | O_CLOEXEC);
                done = fd_ >= 0 && ::ioctl(fd_, LOOP_SET_FD, file) == 0;
                if (!done && fd_ >= 0) {
                    ::close(fd_);
                    fd_ = -1;
                }
            }
            if (control >= 0)
                ::close(control);
        }
        if (lock >= 0)
            ::close(lock);
        ::close(file);
        return done;
    }
    const QString& device() const { return device_; }

private:
    int fd_ = -1;
    QString device_;
};

// An empty file system of the kind in a sparse image, with a UUID of its own; false when it cannot be made.
bool make_image(const QString& image, const std::string& kind)
{
    const std::string path = "'" + image.toStdString() + "'";
    // xfs takes no less than 300 MB, btrfs 114 MB; the others are small. vfat's serial is made from the time
    // unless given.
    const std::string make = kind == "xfs"  ? "truncate -s 300M " + path + " && mkfs.xfs -q -f " + path
                             : kind == "btrfs" ? "truncate -s 160M " + path + " && mkfs.btrfs -q -f " + path
                             : kind == "ext4" ? "truncate -s 16M " + path + " && mkfs.ext4 -q -F " + path
                                              : "truncate -s 16M " + path + " && mkfs.vfat -i " +
                                                    QString::number(QRandomGenerator::global()->generate(), 16).toStdString() +
                                                    " " + path;
    return std::system((make + " >/dev/null 2>&1").c_str()) == 0;
}

bool mount_device(const QString& device, const QString& at, const std::string& kind)
{
    QDir().mkpath(at);
    return ::mount(QFile::encodeName(device).constData(), QFile::encodeName(at).constData(), kind.c_str(), 0,
                   nullptr) == 0;
}

// Taken off at once, so that the device is free for the next image.
bool unmount_now(const QString& at)
{
    return ::umount2(QFile::encodeName(at).constData(), 0) == 0;
}

// Takes the disk at `at` off and mounts the image in its slot there instead, as a stick swapped in the same port.
bool swap_disk(LoopSlot& slot, const QString& image, const QString& at, const std::string& kind)
{
    return unmount_now(at) && slot.take(image) && mount_device(slot.device(), at, kind);
}

// Mounts a test made, taken off however it ends, the last first, before its folders go.
struct MountsMade {
    std::vector<QString> points;
    ~MountsMade()
    {
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    }
};

// The system's device database as a row would have it, in the test's mount namespace: a /dev/disk/by-uuid of
// its own with the links udev makes, or none at all (no udev, as in containers and minimal systems).
class DeviceLinks {
public:
    bool set_up(bool with, std::string& why)
    {
        const QString folder = QStringLiteral("/dev/disk/by-uuid");
        if (QFileInfo(folder).isDir()) {
            // The machine's links are not the row's.
            if (!tmpfs_mount(folder, "1m"))
                return fail(why, "a folder over /dev/disk/by-uuid");
            made_.points.push_back(folder);
            return true;
        }
        if (!with)
            return true;
        // No /dev/disk here: /dev gets a layer of the test's own to hold it.
        if (!layer_.isValid() || !tmpfs_mount(layer_.path(), "1m"))
            return fail(why, "a folder for a layer over /dev");
        made_.points.push_back(layer_.path());
        QDir().mkpath(layer_.filePath("upper"));
        QDir().mkpath(layer_.filePath("work"));
        const QByteArray options = "lowerdir=/dev,upperdir=" + QFile::encodeName(layer_.filePath("upper")) +
                                   ",workdir=" + QFile::encodeName(layer_.filePath("work"));
        if (::mount("vltest", "/dev", "overlay", 0, options.constData()) != 0)
            return fail(why, "a layer over /dev");
        made_.points.push_back(QStringLiteral("/dev"));
        return QDir().mkpath(folder) || fail(why, "/dev/disk/by-uuid");
    }
    // The device's link names uuid, as udev's does once the device has that disk.
    bool link(const QString& uuid, const QString& device)
    {
        QDir folder(QStringLiteral("/dev/disk/by-uuid"));
        for (const QFileInfo& entry : folder.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (entry.symLinkTarget() == device)
                QFile::remove(entry.filePath());
        return ::symlink(QFile::encodeName(device).constData(), QFile::encodeName(folder.filePath(uuid)).constData()) == 0;
    }

private:
    static bool fail(std::string& why, const char* what)
    {
        why = std::string(what) + ": " + std::strerror(errno);
        return false;
    }
    QTemporaryDir layer_;
    MountsMade made_;
};

// What the disk mounted at a place is, as this process sees it.
syncmounts::DiskIdentity disk_identity_at(const QString& place)
{
    const int fd = ::open(QFile::encodeName(place).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const syncmounts::DiskIdentity disk = fd >= 0 ? syncmounts::identity_of(syncmounts::MountTable::read(), fd)
                                                  : syncmounts::DiskIdentity();
    if (fd >= 0)
        ::close(fd);
    return disk;
}

// What fn gives with an ordinary user's rights, when the test runs as root.
template <class Fn>
auto as_a_user(Fn fn)
{
    const bool root = ::geteuid() == 0;
    if (root && ::seteuid(65534) != 0)
        std::abort();
    auto result = fn();
    if (root && ::seteuid(0) != 0)
        std::abort();
    return result;
}

// How a disk is told: by root, who reads the device; by a user who cannot, through the system's device
// database or, without one, from the file system alone.
enum class Road { Root, UserThroughLinks, UserAlone };

const char* name_of(Road road)
{
    return road == Road::Root ? "root" : road == Road::UserThroughLinks ? "user-by-uuid" : "user-alone";
}

// Where a disk of the tables below is mounted: inside the sync folder, as it, or as the disk above it.
enum class DiskPlace { Inside, Itself, Above };

// A row of those tables: a kind of file system, the road it is told by and where it is mounted. Each row is a
// case of its own, so that one that cannot run on a machine (a kernel without vfat) shows as skipped.
struct DiskRow {
    std::string kind;
    Road road;
    DiskPlace where;
    std::string name() const
    {
        std::string road_name = name_of(road);
        std::replace(road_name.begin(), road_name.end(), '-', '_');
        return kind + "_" + road_name + (where == DiskPlace::Inside ? "_inside" : where == DiskPlace::Itself ? "_itself" : "_above");
    }
};

void PrintTo(const DiskRow& row, std::ostream* out)
{
    *out << row.name();
}

std::string row_name(const ::testing::TestParamInfo<DiskRow>& info)
{
    return info.param.name();
}

std::vector<DiskRow> disk_rows(const std::vector<Road>& roads, const std::vector<DiskPlace>& places)
{
    std::vector<DiskRow> rows;
    for (const std::string kind : {"vfat", "ext4", "xfs", "btrfs"})
        for (const Road road : roads)
            for (const DiskPlace where : places)
                rows.push_back({kind, road, where});
    return rows;
}

class SyncDiskIdentityTest : public SyncEngineTest, public ::testing::WithParamInterface<DiskRow> {};

// Two disks of other UUIDs, one after the other on one loop device at one place (inside the sync folder, as
// it, and as the disk above a folder of the same name on both), each way a disk is told: one disk has one
// identity whichever way told it; the second is not the first. Nothing of it is sent, the store's copy of the
// first is kept, also after a restart, and the row says so; the first back is in step. vfat and xfs take their
// statfs id from the device, ext4 and btrfs from their UUID.
TEST_P(SyncDiskIdentityTest, AnotherDiskAtARecordedPlaceIsNotTheOneRecorded)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string& kind = GetParam().kind;
    const Road road = GetParam().road;
    const DiskPlace where = GetParam().where;
    const std::string name = GetParam().name();
    QTemporaryDir local;
    ::chmod(QFile::encodeName(local.path()).constData(), 0755);
    const QString first = local.filePath("first.img"), second = local.filePath("second.img");
    if (!make_image(first, kind) || !make_image(second, kind))
        GTEST_SKIP() << "no mkfs for " << kind;
    LoopSlot slot;
    ASSERT_TRUE(slot.take(first)) << "a loop device: " << std::strerror(errno);
    const QString point = where == DiskPlace::Inside ? local.filePath("f/disk") : where == DiskPlace::Itself ? local.filePath("f") : local.filePath("up");
    const QString L = where == DiskPlace::Above ? point + "/f" : local.filePath("f");
    if (where == DiskPlace::Inside)
        write_all(L + "/c.txt", "c");
    MountsMade mounts;
    if (!mount_device(slot.device(), point, kind))
        GTEST_SKIP() << "the kernel cannot mount " << kind << " (" << std::strerror(errno) << ")";
    mounts.points.push_back(point);
    const bool user = road != Road::Root;
    if (user && as_a_user([&] {
            const int fd = ::open(QFile::encodeName(slot.device()).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            return fd >= 0;
        })) {
        GTEST_SKIP() << "a user here can read " << slot.device().toStdString();
    }
    DeviceLinks links;
    std::string links_why;
    if (user && !links.set_up(road == Road::UserThroughLinks, links_why))
        GTEST_SKIP() << links_why;
    // What the disk is as root reads it from the device; the user, who cannot, learns the same.
    auto told = [&](const QString& image) {
        const syncmounts::DiskIdentity disk = disk_identity_at(point);
        EXPECT_TRUE(disk.id.startsWith("uuid:" + QString::fromStdString(kind) + ':')) << disk.id.toStdString();
        if (road == Road::UserThroughLinks) {
            EXPECT_TRUE(links.link(disk.id.section(':', 2), slot.device())) << std::strerror(errno);
        }
        if (user) {
            EXPECT_EQ(as_a_user([&] { return disk_identity_at(point).id; }).toStdString(), disk.id.toStdString())
                << image.toStdString();
        }
    };
    auto turn = [&](StoreSyncClient& c) { return user ? run_as_somebody_else(c) : run(c, true); };
    told(first);
    const QString on_disk = where == DiskPlace::Above ? L : point;
    // An ext4 disk's lost+found is root's own: not what this test is about.
    ::rmdir(QFile::encodeName(point + "/lost+found").constData());
    write_all(on_disk + "/a.txt", "a");
    write_all(on_disk + "/sub/b.txt", "b");
    const QString key = QString::fromStdString("other-" + name);
    const QString S = tree(key);
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(turn(*c), 1);
    const QStringList stored = tree_of(S);
    ASSERT_EQ(stored, tree_of(L));
    ASSERT_TRUE(in_step(c->folder_results().value(key))) << skipped_lines(c->folder_results().value(key));

    // The second disk in the same slot, mounted at the same place.
    ASSERT_TRUE(swap_disk(slot, second, point, kind)) << std::strerror(errno);
    told(second);
    write_all(on_disk + "/other.txt", "other");
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "running");
        if (restart) {
            c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
            c->set_sync_folders({{key, L}});
        }
        const int before = record().size();
        ASSERT_EQ(turn(*c), 1);
        EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
        EXPECT_EQ(tree_of(S), stored);
        const StoreSyncFolderResult result = c->folder_results().value(key);
        if (where == DiskPlace::Inside) {
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(skipped_lines(result), ("disk " + kOtherDisk).toStdString());
        } else {
            EXPECT_EQ(result.failure, kFolderOtherDisk);
        }
    }

    // The first back: in step, nothing named.
    ASSERT_TRUE(swap_disk(slot, first, point, kind)) << std::strerror(errno);
    told(first);
    write_all(on_disk + "/sub/new.txt", "new");
    ASSERT_EQ(turn(*c), 1);
    const StoreSyncFolderResult result = c->folder_results().value(key);
    EXPECT_TRUE(in_step(result)) << result.failure.toStdString() << skipped_lines(result);
    EXPECT_EQ(tree_of(S), tree_of(L));
}

INSTANTIATE_TEST_SUITE_P(Disks, SyncDiskIdentityTest,
                         ::testing::ValuesIn(disk_rows({Road::Root, Road::UserThroughLinks, Road::UserAlone},
                                                       {DiskPlace::Inside, DiskPlace::Itself, DiskPlace::Above})),
                         row_name);

// A record that knows a disk only by what a user could tell of it before (its type and source, or its statfs
// id) takes the disk there for it once, as before, and then knows it by its UUID: a second disk of the same
// type in the same slot is not the first, and its copy in the store is kept; the first back is in step. A user
// without the device and without udev, as the record was written.
class SyncDiskRecordTest : public SyncEngineTest, public ::testing::WithParamInterface<DiskRow> {};

TEST_P(SyncDiskRecordTest, ARecordOfADiskByItsTypeAndSourceLearnsItsUuid)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string& kind = GetParam().kind;
    const bool above = GetParam().where == DiskPlace::Above;
    const std::string name = GetParam().name();
    QTemporaryDir local;
    ::chmod(QFile::encodeName(local.path()).constData(), 0755);
    const QString first = local.filePath("first.img"), second = local.filePath("second.img");
    if (!make_image(first, kind) || !make_image(second, kind))
        GTEST_SKIP() << "no mkfs for " << kind;
    LoopSlot slot;
    ASSERT_TRUE(slot.take(first)) << "a loop device: " << std::strerror(errno);
    const QString point = above ? local.filePath("up") : local.filePath("f/disk");
    const QString L = above ? point + "/f" : local.filePath("f");
    const QString on_disk = above ? L : point;
    MountsMade mounts;
    if (!mount_device(slot.device(), point, kind))
        GTEST_SKIP() << "the kernel cannot mount " << kind << " (" << std::strerror(errno) << ")";
    mounts.points.push_back(point);
    DeviceLinks none;
    std::string links_why;
    if (!none.set_up(false, links_why))
        GTEST_SKIP() << links_why;
    ::rmdir(QFile::encodeName(point + "/lost+found").constData());
    write_all(on_disk + "/a.txt", "a");
    write_all(on_disk + "/sub/b.txt", "b");
    const QString key = QString::fromStdString("older-" + name);
    const QString S = tree(key);
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(run_as_somebody_else(*c), 1);
    const QStringList stored = tree_of(S);
    ASSERT_EQ(stored, tree_of(L));

    // The record as a user's turn wrote it when nothing better was to be had.
    const QString file = mounts_record(work_->filePath("cache"), key);
    SyncMountRecord older = read_mount_record(file, 1 << 20);
    syncmounts::DiskIdentity& disk = above ? older.above_disk : older.points[QStringLiteral("\\disk")];
    const syncmounts::DiskIdentity known = disk;
    ASSERT_TRUE(known.id.startsWith("uuid:")) << known.id.toStdString();
    struct statfs sf {};
    ASSERT_EQ(::statfs(QFile::encodeName(point).constData(), &sf), 0);
    int words[2];
    std::memcpy(words, &sf.f_fsid, sizeof(words));
    // ext4 and btrfs derive their statfs id from their UUID; the others were known by their type and source.
    disk.id = kind == "ext4" || kind == "btrfs"
                  ? QStringLiteral("fsid:%1:%2:%3").arg(QString::fromStdString(kind))
                        .arg(static_cast<uint>(words[0]), 8, 16, QChar('0'))
                        .arg(static_cast<uint>(words[1]), 8, 16, QChar('0'))
                  : QString::fromStdString("fs:" + kind + ":") + slot.device();
    ASSERT_EQ(as_a_user([&] { return write_mount_record(file, older); }), 0);
    c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    write_all(on_disk + "/sub/more.txt", "more");
    ASSERT_EQ(run_as_somebody_else(*c), 1);
    EXPECT_TRUE(in_step(c->folder_results().value(key))) << c->folder_results().value(key).failure.toStdString()
                                                         << skipped_lines(c->folder_results().value(key));
    const QStringList more = tree_of(S);
    EXPECT_EQ(more, tree_of(L));
    const SyncMountRecord learnt = read_mount_record(file, 1 << 20);
    EXPECT_EQ((above ? learnt.above_disk : learnt.points.value(QStringLiteral("\\disk"))).id, known.id);

    ASSERT_TRUE(swap_disk(slot, second, point, kind)) << std::strerror(errno);
    write_all(on_disk + "/other.txt", "other");
    const int before = record().size();
    ASSERT_EQ(run_as_somebody_else(*c), 1);
    EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
    EXPECT_EQ(tree_of(S), more);
    const StoreSyncFolderResult result = c->folder_results().value(key);
    if (above) {
        EXPECT_EQ(result.failure, kFolderOtherDisk);
    } else {
        EXPECT_EQ(skipped_lines(result), ("disk " + kOtherDisk).toStdString());
    }

    ASSERT_TRUE(swap_disk(slot, first, point, kind)) << std::strerror(errno);
    ASSERT_EQ(run_as_somebody_else(*c), 1);
    EXPECT_TRUE(in_step(c->folder_results().value(key)));
    EXPECT_EQ(tree_of(S), tree_of(L));
}

INSTANTIATE_TEST_SUITE_P(Disks, SyncDiskRecordTest,
                         ::testing::ValuesIn(disk_rows({Road::UserAlone}, {DiskPlace::Inside, DiskPlace::Above})), row_name);

// A folder on the root file system keeps a record of it: a disk mounted over the folder's parent, with the folder
// made again there, covers it, and the store keeps its copy; once the disk goes the folder is in step. The folder
// is made in the system's temporary folder where that lies on the root file system.
TEST_F(SyncEngineTest, AFolderOnTheRootFileSystemKnowsItsDisk)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    struct stat root_st {}, local_st {};
    ASSERT_EQ(::stat("/", &root_st), 0);
    ASSERT_EQ(::stat(QFile::encodeName(local.path()).constData(), &local_st), 0);
    if (local_st.st_dev != root_st.st_dev)
        GTEST_SKIP() << "the temporary folder " << QDir::tempPath().toStdString() << " is not on the root file system";
    const QString parent = local.filePath("parent");
    const QString L = parent + "/f";
    write_all(L + "/a.txt", "a");
    write_all(L + "/sub/b.txt", "b");
    const QString key = "on-root";
    const QString S = tree(key);
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(run(*c, true), 1);
    const QStringList stored = tree_of(S);
    ASSERT_EQ(stored, tree_of(L));

    MountsMade mounts;
    ASSERT_TRUE(tmpfs_mount(parent, "1m"));
    mounts.points.push_back(parent);
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(c->folder_results().value(key).failure, "同步目录不存在，未同步");
    write_all(L + "/new.txt", "new");
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "running");
        if (restart) {
            c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
            c->set_sync_folders({{key, L}});
        }
        const int before = record().size();
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
        EXPECT_EQ(tree_of(S), stored);
        EXPECT_EQ(c->folder_results().value(key).failure, QStringLiteral("同步目录上挂载了另一个磁盘，遮住了原来的文件，未同步"));
    }
    ASSERT_TRUE(unmount(parent));
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(in_step(c->folder_results().value(key)));
    EXPECT_EQ(tree_of(S), tree_of(L));
}

// A place whose name holds a newline and a tab is recorded as it is: with its disk out at a restart the store
// keeps its copy; back, it is in step. The same for the disk above the folder, its path made again.
TEST_F(SyncEngineTest, APlaceOfAnyNameIsRecordedAsItIs)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    const QString odd = QStringLiteral("d\n\tx");
    auto row = [&](bool above) {
        QTemporaryDir local;
        const QString point = above ? local.filePath(odd) : local.filePath("f/" + odd);
        const QString L = above ? point + "/f" : local.filePath("f");
        const QString disk = local.filePath("disk");
        MountsMade mounts;
        ASSERT_TRUE(tmpfs_mount(disk, "1m"));
        mounts.points.push_back(disk);
        const QString on_disk = above ? disk + "/f" : disk;
        write_all(on_disk + "/a.txt", "a");
        write_all(on_disk + "/sub/b.txt", "b");
        write_all(on_disk + "/c.txt", "c");
        QDir().mkpath(point);
        ASSERT_TRUE(bind_mount(disk, point));
        mounts.points.push_back(point);
        const QString key = above ? "odd-above" : "odd-inside";
        const QString S = tree(key);
        auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
        c->set_sync_folders({{key, L}});
        ASSERT_EQ(run(*c, true), 1);
        const QStringList stored = tree_of(S);
        ASSERT_EQ(stored, tree_of(L));
        // An edit goes: the disk is not taken for a cover of itself.
        write_all(on_disk + "/c.txt", "edited");
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_TRUE(in_step(c->folder_results().value(key))) << skipped_lines(c->folder_results().value(key));
        const QStringList edited = tree_of(S);
        EXPECT_EQ(read_all(S + (above ? "" : "/" + odd) + "/c.txt"), "edited");

        // The program starts again with the disk out.
        c.reset();
        ASSERT_TRUE(unmount(point));
        if (above)
            QDir().mkpath(L);
        c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
        c->set_sync_folders({{key, L}});
        const int before = record().size();
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty());
        EXPECT_EQ(tree_of(S), edited);
        const StoreSyncFolderResult result = c->folder_results().value(key);
        if (above) {
            EXPECT_EQ(result.failure, kFolderDiskGone);
        } else {
            ASSERT_EQ(result.skipped.size(), 1);
            EXPECT_EQ(result.skipped[0].path, odd);
            EXPECT_EQ(result.skipped[0].reason, kDiskGone);
        }

        ASSERT_TRUE(bind_mount(disk, point));
        ASSERT_EQ(run(*c, true), 1);
        EXPECT_TRUE(in_step(c->folder_results().value(key)));
        EXPECT_EQ(tree_of(S), tree_of(L));
    };
    for (const bool above : {false, true}) {
        SCOPED_TRACE(above ? "above" : "inside");
        row(above);
    }
}

// With shared propagation and a folder bound on itself above, a disk is listed twice at its place, once under
// each: that is no disk mounted on another, and the folder syncs.
TEST_F(SyncEngineTest, ADiskListedTwiceThroughSharedPropagationIsNoStack)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const bool itself : {true, false}) {
        SCOPED_TRACE(itself ? "the sync folder" : "inside");
        QTemporaryDir local;
        const QString shared = local.filePath("shared");
        ASSERT_TRUE(tmpfs_mount(shared, "4m"));
        ASSERT_EQ(::mount(nullptr, QFile::encodeName(shared).constData(), nullptr, MS_SHARED, nullptr), 0);
        const QString bound = shared + "/bound";
        QDir().mkpath(bound);
        ASSERT_TRUE(bind_mount(bound, bound));
        const QString L = bound + "/f";
        const QString point = itself ? L : L + "/disk";
        ASSERT_TRUE(tmpfs_mount(point, "1m"));
        write_all(point + "/a.txt", "a");
        const QString key = itself ? "propagated-folder" : "propagated-inside";
        const QString S = tree(key);
        StoreSyncClient c(kOwner, store_address_, kPeerId, options());
        c.set_sync_folders({{key, L}});
        ASSERT_EQ(run(c, true), 1);
        EXPECT_TRUE(in_step(c.folder_results().value(key))) << c.folder_results().value(key).failure.toStdString();
        write_all(point + "/b.txt", "b");
        ASSERT_EQ(run(c, true), 1);
        EXPECT_TRUE(in_step(c.folder_results().value(key))) << c.folder_results().value(key).failure.toStdString()
                                                             << skipped_lines(c.folder_results().value(key));
        EXPECT_EQ(tree_of(S), tree_of(L));
        unmount(point);
        unmount(bound);
        unmount(shared);
    }
}

// A disk mounted over a folder the store holds, between the scan's look at the folder and its descent into it,
// or between a small run's look at its folder and the scan of it, is found from what the scan opened: a cover,
// nothing of it sent, nothing deleted, not recorded; once it goes the folder is in step.
TEST_F(SyncEngineTest, ACoverMountedDuringTheTurnIsFoundFromWhatWasOpened)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    const QString kCovered = QStringLiteral("此处挂载了另一个磁盘，遮住了原来的文件，未同步");
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small ? "between a small run's look and its scan" : "between the look and the descent");
        QTemporaryDir local;
        const QString L = local.filePath("f");
        const QString docs = L + "/docs";
        write_all(L + "/a.txt", "a");
        write_all(docs + "/b.txt", "b");
        write_all(docs + "/deeper/c.txt", "c");
        auto cover = [docs] {
            if (tmpfs_mount(docs, "1m"))
                write_all(docs + "/cover.txt", "cover");
        };
        std::atomic<bool> armed{false};
        StoreSyncClient::Options o = options();
        // Asked as the scan first looks at the folder, or as a small run looks at its folder before the scan: the
        // disk comes right after the look.
        o.mount_point = [&armed, docs, cover](const QString& folder) {
            if (folder == docs && armed.exchange(false)) {
                cover();
                return false;
            }
            return syncmounts::is_mount_point(folder);
        };
        const QString key = small ? "cover-at-listing" : "cover-at-descent";
        const QString S = tree(key);
        StoreSyncClient c(kOwner, store_address_, kPeerId, o);
        c.set_sync_folders({{key, L}});
        ASSERT_EQ(run(c, true), 1);
        const QStringList stored = tree_of(S);
        ASSERT_EQ(stored, tree_of(L));

        armed = true;
        const int before = record().size();
        ASSERT_EQ(run(c, !small, small ? QStringList{docs} : QStringList()), 1);
        EXPECT_FALSE(armed);
        EXPECT_TRUE(lines_starting(record_since(before), "50004").isEmpty()) << record_since(before).join('\n').toStdString();
        EXPECT_EQ(tree_of(S), stored);
        StoreSyncFolderResult result = c.folder_results().value(key);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(skipped_lines(result), ("docs " + kCovered).toStdString());
        EXPECT_FALSE(read_all(mounts_record(work_->filePath("cache"), key)).contains("docs"));

        ASSERT_TRUE(unmount(docs));
        write_all(docs + "/new.txt", "new");
        ASSERT_EQ(run(c, !small, small ? QStringList{docs} : QStringList()), 1);
        result = c.folder_results().value(key);
        EXPECT_TRUE(in_step(result)) << result.failure.toStdString() << skipped_lines(result);
        EXPECT_EQ(tree_of(S), tree_of(L));
    }
}

// Without any record (a lost cache, a first run after an upgrade), a sync folder that is a disk is not called a
// cover: the row says its disk is not known yet and how to go on; registered again, the folder syncs.
TEST_F(SyncEngineTest, WithoutARecordTheFolderDiskIsNotYetKnown)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString L = local.filePath("f");
    ASSERT_TRUE(tmpfs_mount(L, "1m"));
    write_all(L + "/a.txt", "a");
    const QString key = "no-record";
    const QString S = tree(key);
    auto c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(run(*c, true), 1);
    const QStringList stored = tree_of(S);

    ASSERT_TRUE(QFile::remove(mounts_record(work_->filePath("cache"), key)));
    write_all(L + "/b.txt", "b");
    c = std::make_unique<StoreSyncClient>(kOwner, store_address_, kPeerId, options());
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_EQ(tree_of(S), stored);
    const QString failure = c->folder_results().value(key).failure;
    EXPECT_TRUE(failure.startsWith(QStringLiteral("本机没有此处磁盘的记录"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("删除并重新添加此同步目录"))) << failure.toStdString();

    c->set_sync_folders({});
    c->set_sync_folders({{key, L}});
    ASSERT_EQ(run(*c, true), 1);
    EXPECT_TRUE(in_step(c->folder_results().value(key))) << c->folder_results().value(key).failure.toStdString();
    EXPECT_EQ(tree_of(S), tree_of(L));
    c.reset();
    unmount(L);
}

// A record folder the user may not write is named as a refused permission.
TEST_F(SyncEngineTest, AnUnwritableRecordSaysThePermissionIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    QTemporaryDir local, cache;
    ::chmod(QFile::encodeName(local.path()).constData(), 0755);
    ::chmod(QFile::encodeName(cache.path()).constData(), 0755);
    QDir().mkpath(cache.filePath("mounts"));
    ::chmod(QFile::encodeName(cache.filePath("mounts")).constData(), 0555);
    const QString L = local.filePath("f");
    write_all(L + "/a.txt", "a");
    const QString key = "record-refused";
    StoreSyncClient::Options o = options();
    o.cache_folder = cache.path();
    // A disk inside, which the record must hold before its files go.
    o.mount_point = [L](const QString& folder) { return folder == L + "/disk"; };
    write_all(L + "/disk/d.txt", "d");
    StoreSyncClient c(kOwner, store_address_, kPeerId, o);
    c.set_sync_folders({{key, L}});
    ASSERT_EQ(run_as_somebody_else(c), 1);
    const StoreSyncFolderResult result = c.folder_results().value(key);
    const std::string shown = (result.failure + '\n').toStdString() + skipped_lines(result);
    EXPECT_NE(shown.find("没有权限"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("读写出错"), std::string::npos) << shown;
    EXPECT_FALSE(QFile::exists(tree(key) + "/disk/d.txt"));
}

// The last version's reader of the record, as it was: what it makes of a record written now.
SyncMountRecordLastVersion last_version_read(const QByteArray& text)
{
    SyncMountRecordLastVersion record;
    for (const QByteArray& bytes : text.split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        if (line.toUtf8() != bytes || line.contains(QChar(0)))
            continue;
        QString relative;
        if (line == QLatin1String("\\"))
            record.points.insert(QString());
        else if (line.startsWith('\\') && local_relative_path(line, relative))
            record.points.insert(line);
        else if (line.startsWith('/') && line != QLatin1String("/") && QDir::cleanPath(line) == line)
            record.above = line;
    }
    return record;
}

// A record written now reads back the same whatever bytes its places hold, and the last version reads from it
// the places it can hold, with their meaning, and nothing else; a record of the last version loads with its
// meaning, its disks not known yet.
TEST(SyncMountRecordFile, ReadsBackAsWrittenAndTheLastVersionReadsItWithoutHarm)
{
    QTemporaryDir dir;
    const QString at = dir.filePath("mounts/record");
    SyncMountRecord record;
    record.points.insert(QString(), {"uuid:ext4:1b2c", "/"});
    record.points.insert(QStringLiteral("\\a b\\c"), {"uuid:vfat:ABCD-1234", "/"});
    record.points.insert(QStringLiteral("\\d\n\tx\\y"), {"fs:tmpfs:vltest", "/sub dir\n"});
    record.points.insert(QStringLiteral("\\tab\there"), {"fsid:btrfs:00000001:00000002", "/"});
    record.points.insert(QStringLiteral("\\disk"), {"", ""});
    record.above = QStringLiteral("/media/u\n\tp");
    record.above_disk = {"uuid:xfs:e1", "/"};
    ASSERT_EQ(write_mount_record(at, record), 0);
    SyncMountRecord back = read_mount_record(at, 1 << 20);
    EXPECT_TRUE(back.found);
    EXPECT_TRUE(back == record);

    const SyncMountRecordLastVersion last = last_version_read(read_all(at));
    EXPECT_EQ(last.points, (QSet<QString>{QString(), QStringLiteral("\\a b\\c"), QStringLiteral("\\tab\there"),
                                          QStringLiteral("\\disk")}));
    EXPECT_TRUE(last.above.isEmpty()) << last.above.toStdString();

    record.above = QStringLiteral("/");
    ASSERT_EQ(write_mount_record(at, record), 0);
    EXPECT_TRUE(read_mount_record(at, 1 << 20) == record);
    EXPECT_TRUE(last_version_read(read_all(at)).above.isEmpty());
    record.above = QStringLiteral("/media/usb");
    ASSERT_EQ(write_mount_record(at, record), 0);
    EXPECT_TRUE(read_mount_record(at, 1 << 20) == record);
    EXPECT_EQ(last_version_read(read_all(at)).above, QStringLiteral("/media/usb"));

    // The last version's record.
    write_all(at, "\\\n\\inner\\disk\n/media/usb\n");
    back = read_mount_record(at, 1 << 20);
    EXPECT_EQ(back.points.keys(), (QStringList{QString(), QStringLiteral("\\inner\\disk")}));
    for (const syncmounts::DiskIdentity& disk : back.points)
        EXPECT_FALSE(disk.known());
    EXPECT_EQ(back.above, QStringLiteral("/media/usb"));
    EXPECT_FALSE(back.above_disk.known());
}

// The lost+found of a disk's file system, which only root may read, is no entry of the user's: left out with
// nothing of it sent and without a word, so that the row is in step. Any other folder the user cannot read,
// one named so elsewhere included, is still named.
TEST_F(SyncEngineTest, ADisksOwnLostAndFoundLeavesTheRowInStep)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    ::chmod(QFile::encodeName(local.path()).constData(), 0755);
    const QString image = local.filePath("disk.img");
    if (!make_image(image, "ext4"))
        GTEST_SKIP() << "no mkfs for ext4";
    LoopSlot slot;
    ASSERT_TRUE(slot.take(image)) << "a loop device: " << std::strerror(errno);
    const QString L = local.filePath("f");
    write_all(L + "/c.txt", "c");
    if (!mount_device(slot.device(), L + "/disk", "ext4"))
        GTEST_SKIP() << "the kernel cannot mount ext4 (" << std::strerror(errno) << ")";
    write_all(L + "/disk/a.txt", "a");
    ASSERT_TRUE(QFileInfo(L + "/disk/lost+found").isDir());
    const QString key = "lost-found";
    const QString S = tree(key);
    StoreSyncClient c(kOwner, store_address_, kPeerId, options());
    c.set_sync_folders({{key, L}});
    ASSERT_EQ(run_as_somebody_else(c), 1);
    EXPECT_TRUE(in_step(c.folder_results().value(key))) << skipped_lines(c.folder_results().value(key));
    EXPECT_EQ(tree_of(S), (QStringList{"c.txt", "disk/", "disk/a.txt"}));

    for (const QString& locked : {L + "/lost+found", L + "/disk/private"}) {
        QDir().mkpath(locked);
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0700), 0);
    }
    ASSERT_EQ(run_as_somebody_else(c), 1);
    const QString unreadable = QStringLiteral(" 无法读取此文件夹（没有权限），未同步");
    EXPECT_EQ(skipped_lines(c.folder_results().value(key)),
              ("disk/private" + unreadable + "\nlost+found" + unreadable).toStdString());
    EXPECT_FALSE(tree_of(S).contains("disk/lost+found/"));
    ASSERT_TRUE(unmount_now(L + "/disk")) << std::strerror(errno);
}

// A store that ends a connection on which it waited 3 s for the next request, a client that changes a connection
// quiet for 1.5 s, and a sync folder on a disk that answers slowly but always answers (a network disk over a slow
// link, nothing cached), bound where the test mounts it.
struct SlowDiskBed {
    static constexpr int kStoreLimitMs = 3000;
    static constexpr int kQuietMs = 1500;
    QTemporaryDir local;
    const QString backing = local.filePath("backing");
    const QString disk = local.filePath("disk");
    SlowFolder slow;

    // Empty when the disk is there, else why not.
    std::string mount()
    {
        const std::string why = own_mounts();
        if (!why.empty())
            return why;
        QDir().mkpath(backing);
        QDir().mkpath(disk);
        std::string error;
        if (!slow.mount(QFile::encodeName(disk).toStdString(), QFile::encodeName(backing).toStdString(), 0, 0, error))
            return "no file system of the test's own can be mounted here (" + error + ")";
        // Every read is asked of the disk, as of a network disk that keeps nothing here.
        slow.read_directly();
        return {};
    }
    // The store's script line for its limit.
    static QByteArray store_limit() { return "limit " + QByteArray::number(kStoreLimitMs) + "\n"; }
};

// The engine against a store that ends a connection left quiet, and a disk that answers slowly: a suite of its own,
// whose cases wait out the disk's answers.
class SyncStoreLimitTest : public SyncEngineTest {
};

// The client's first wake-up has been, and no monitor's registration is running: what the test makes slow from
// now on is slow for the next wake-up's run alone.
bool settled_after_first_wake_up(DrivenClient& d, bool run_it)
{
    return sync_wait([&] { return d.clock->waits().size() == 1; }) && (!run_it || d.tick()) &&
           sync_wait([] { return StoreSyncMonitor::running_registrations() == 0; });
}

// Each connection the store took that carried requests began with the permission and the listing of one folder.
void expect_each_connection_begins_a_folder(const std::vector<QStringList>& connections)
{
    static const QRegularExpression permission("^50008 req_email=\\S+ req_uuid=(\\S+)$");
    static const QRegularExpression listing("^50001 req_email=\\S+ req_sub_path=\\S* req_uuid=(\\S+)$");
    for (const QStringList& requests : connections) {
        if (requests.isEmpty())
            continue;
        const std::string shown = requests.join(" | ").toStdString();
        ASSERT_GE(requests.size(), 2) << shown;
        const QRegularExpressionMatch asked = permission.match(requests[0]), listed = listing.match(requests[1]);
        EXPECT_TRUE(asked.hasMatch() && listed.hasMatch() && asked.captured(1) == listed.captured(1)) << shown;
    }
}

// A folder on a disk whose listing of the folder takes twice the store's limit, then a second folder: the turn
// scans before it asks the store, changes the connection the scan left quiet, and both folders are in step after
// one wake-up; the first is scanned once, and each connection begins a folder with 50008 and 50001.
TEST_F(SyncStoreLimitTest, AFolderWhoseScanOutlastsTheStoresLimitSyncsAndSoDoesTheNext)
{
    SlowDiskBed bed;
    const std::string why = bed.mount();
    if (!why.empty())
        GTEST_SKIP() << why;
    write_all(bed.backing + "/a/one.txt", "one");
    write_all(bed.backing + "/a/deep/two.txt", "two");
    QTemporaryDir other;
    const QString A = bed.disk + "/a", B = other.filePath("b");
    write_all(B + "/b.txt", "b");
    write_all(B + "/sub/c.txt", "c");
    StoreSyncClient::Options o = options();
    o.quiet_ms = SlowDiskBed::kQuietMs;
    DrivenClient d(o, store_address_, "slow-scan-a", A);
    d.client->set_sync_folders({{"slow-scan-a", A}, {"slow-scan-b", B}});
    ASSERT_TRUE(settled_after_first_wake_up(d, false));

    // Each folder is listed twice (its entries, then the end): 2 folders x 2 x 2 s.
    bed.slow.set_delay(FUSE_READDIR, std::chrono::milliseconds(SlowDiskBed::kStoreLimitMs * 2 / 3));
    store_script(SlowDiskBed::store_limit());
    // The looks at a folder's disk read the start of its root's listing; a folder inside it only the scan lists.
    const int scans = bed.slow.count(FUSE_READDIR, "a/deep");
    const int before = record_size();
    ASSERT_TRUE(d.tick());
    const auto results = d.client->folder_results();
    EXPECT_TRUE(in_step(results.value("slow-scan-a"))) << results.value("slow-scan-a").failure.toStdString();
    EXPECT_TRUE(in_step(results.value("slow-scan-b"))) << results.value("slow-scan-b").failure.toStdString();
    EXPECT_EQ(tree_of(tree("slow-scan-a")), tree_of(bed.backing + "/a"));
    EXPECT_EQ(tree_of(tree("slow-scan-b")), tree_of(B));
    EXPECT_EQ(bed.slow.count(FUSE_READDIR, "a/deep") - scans, 1);
    const std::vector<QStringList> connections = requests_by_connection(before);
    EXPECT_GE(connections.size(), 2u);
    expect_each_connection_begins_a_folder(connections);
}

// A changed file on a disk that reads it so slowly that its delta takes twice the store's limit: the connection
// the build left quiet is changed and the store asked for its signature again; the delta goes only against the
// signature it was built from: patched within one wake-up, never sent whole, built once while the store's copy
// stayed as it was, and built again from the new signature where the copy changed during the build (a delta of the
// old copy would spoil it).
TEST_F(SyncStoreLimitTest, ADeltaWhoseBuildOutlastsTheStoresLimitGoesAgainstItsOwnSignature)
{
    struct Case {
        const char* what;
        bool store_changes;
        int builds;
        int signatures;
    };
    for (const Case& k : {Case{"the store's copy stays", false, 1, 2}, Case{"the store's copy changes", true, 2, 3}}) {
        SCOPED_TRACE(k.what);
        SlowDiskBed bed;
        const std::string why = bed.mount();
        if (!why.empty())
            GTEST_SKIP() << why;
        const QString key = QString("slow-delta-%1").arg(k.store_changes);
        QByteArray content = random_bytes(256 * 1024);
        write_all(bed.backing + "/a/big.bin", content);
        StoreSyncClient::Options o = options();
        o.quiet_ms = SlowDiskBed::kQuietMs;
        DrivenClient d(o, store_address_, key, bed.disk + "/a");
        ASSERT_TRUE(settled_after_first_wake_up(d, true));
        ASSERT_EQ(read_all(tree(key) + "/big.bin"), content);

        content.replace(100000, 16, "sixteen new byte");
        write_all(bed.backing + "/a/big.bin", content);
        set_mtime(bed.backing + "/a/big.bin", QDateTime::currentDateTime().addDays(1));
        // Nine reads of 32 KiB (the last finds the end) at 800 ms.
        bed.slow.set_delay(FUSE_READ, std::chrono::milliseconds(800), "a/big.bin");
        store_script(SlowDiskBed::store_limit());
        const int passes = bed.slow.count(FUSE_READ, "a/big.bin");
        const int before = record_size();
        // Once the build began, another copy takes the store's.
        std::thread meanwhile;
        if (k.store_changes)
            meanwhile = std::thread([&] {
                auto built = [&] { return bed.slow.count(FUSE_READ, "a/big.bin") > passes; };
                if (wait_until(built, std::chrono::seconds(60), WaitEvents::skip))
                    write_all(tree(key) + "/big.bin", random_bytes(256 * 1024));
            });
        d.client->sync_now();
        const bool ticked = d.tick();
        if (meanwhile.joinable())
            meanwhile.join();
        ASSERT_TRUE(ticked);
        store_script("");
        EXPECT_TRUE(read_all(tree(key) + "/big.bin") == content) << "not patched as the file is here";
        const StoreSyncFolderResult result = d.client->folder_results().value(key);
        EXPECT_TRUE(in_step(result)) << result.failure.toStdString() << skipped_lines(result);
        EXPECT_EQ(bed.slow.count(FUSE_READ, "a/big.bin") - passes, k.builds);
        const QStringList since = record_since(before);
        EXPECT_EQ(lines_starting(since, "50006").size(), k.signatures);
        EXPECT_EQ(lines_starting(since, "50007").size(), 1);
        EXPECT_EQ(lines_starting(since, "patched").size(), 1);
        EXPECT_TRUE(lines_starting(since, "50002").isEmpty()) << since.join('\n').toStdString();
        expect_each_connection_begins_a_folder(requests_by_connection(before));
    }
}

// A file sent, its acknowledgment owed, then a walk to a changed file so slow that the connection is changed before
// the delta is asked for: the acknowledgment is read on the old connection, not taken for the new one's first
// answer, and the folder is scanned once. When the store cut that file's stream, its answer does not come: the
// file is named as not confirmed, not taken for in step, and the delta still goes.
TEST_F(SyncStoreLimitTest, AnAnswerOwedWhenTheConnectionChangesIsReadThere)
{
    struct Case {
        const char* key;
        const char* script;
        bool sent;
    } cases[] = {{"owed-plain", "", true}, {"owed-cut", "50002 cut\n", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        SlowDiskBed bed;
        const std::string why = bed.mount();
        if (!why.empty())
            GTEST_SKIP() << why;
        const QString key = k.key;
        QByteArray content = random_bytes(64 * 1024);
        write_all(bed.backing + "/a/z.bin", content);
        write_all(bed.backing + "/a/deep/kept.txt", "kept");
        StoreSyncClient::Options o = options();
        o.quiet_ms = SlowDiskBed::kQuietMs;
        DrivenClient d(o, store_address_, key, bed.disk + "/a");
        ASSERT_TRUE(settled_after_first_wake_up(d, true));
        ASSERT_EQ(read_all(tree(key) + "/z.bin"), content);

        write_all(bed.backing + "/a/new.txt", random_bytes(3000));
        content.replace(30000, 8, "changed!");
        write_all(bed.backing + "/a/z.bin", content);
        set_mtime(bed.backing + "/a/z.bin", QDateTime::currentDateTime().addDays(1));
        // A walk to z.bin looks it up at least twice.
        bed.slow.set_delay(FUSE_LOOKUP, std::chrono::milliseconds(SlowDiskBed::kStoreLimitMs * 2 / 3), "a/z.bin");
        store_script(SlowDiskBed::store_limit() + k.script);
        // Only the scan lists a folder inside the sync folder.
        const int scans = bed.slow.count(FUSE_READDIR, "a/deep");
        const int before = record_size();
        d.client->sync_now();
        ASSERT_TRUE(d.tick());
        store_script("");
        EXPECT_TRUE(read_all(tree(key) + "/z.bin") == content) << "not patched";
        EXPECT_EQ(QFile::exists(tree(key) + "/new.txt"), k.sent);
        const StoreSyncFolderResult result = d.client->folder_results().value(key);
        EXPECT_TRUE(result.ok) << result.failure.toStdString();
        EXPECT_EQ(skipped_lines(result), k.sent ? "" : "new.txt 仓库未确认收到此文件，下次同步再试");
        EXPECT_EQ(bed.slow.count(FUSE_READDIR, "a/deep") - scans, 1);
        const std::vector<QStringList> connections = requests_by_connection(before);
        EXPECT_GE(connections.size(), 2u);
        expect_each_connection_begins_a_folder(connections);
    }
}

// A store whose limit is under the client's bound ends the connection while the first folder is scanned: that
// folder's row says so, and the folder after it is taken in the same run on a new connection; where no connection
// can be had any more, that folder's row says it was not reached.
TEST_F(SyncStoreLimitTest, AFolderThatFailsHidesNoFolderAfterIt)
{
    for (const bool connects_again : {true, false}) {
        SCOPED_TRACE(connects_again ? "connects again" : "no connection after the first");
        SlowDiskBed bed;
        const std::string why = bed.mount();
        if (!why.empty())
            GTEST_SKIP() << why;
        const QString a_key = QString("hides-a-%1").arg(connects_again);
        const QString b_key = QString("hides-b-%1").arg(connects_again);
        write_all(bed.backing + "/a/one.txt", "one");
        write_all(bed.backing + "/a/deep/two.txt", "two");
        QTemporaryDir other;
        const QString A = bed.disk + "/a", B = other.filePath("b");
        write_all(B + "/b.txt", "b");
        StoreSyncClient::Options o = options();
        auto connects = std::make_shared<std::atomic<int>>(0);
        if (!connects_again)
            o.calls.connect = [connect = o.calls.connect, connects](const std::string& a, const std::string& p,
                                                                    const std::string& t) {
                return ++*connects > 1 ? nullptr : connect(a, p, t);
            };
        DrivenClient d(o, store_address_, a_key, A);
        d.clock->hold_retries = true;
        d.client->set_sync_folders({{a_key, A}, {b_key, B}});
        ASSERT_TRUE(settled_after_first_wake_up(d, false));

        // The scan lasts 8 s: twice the store's limit, and seconds more than the row needs to name it.
        bed.slow.set_delay(FUSE_READDIR, std::chrono::milliseconds(2000));
        store_script(SlowDiskBed::store_limit());
        ASSERT_TRUE(d.tick());
        store_script("");
        const auto results = d.client->folder_results();
        EXPECT_EQ(results.value(a_key).failure.toStdString(), "本机读取同步目录时，仓库断开了连接，同步未完成");
        if (connects_again) {
            EXPECT_TRUE(in_step(results.value(b_key))) << results.value(b_key).failure.toStdString();
            EXPECT_EQ(tree_of(tree(b_key)), tree_of(B));
        } else {
            EXPECT_FALSE(results.value(b_key).ok);
            EXPECT_EQ(results.value(b_key).failure.toStdString(), "无法连接仓库，未同步");
        }
    }
}

// A delta built for longer than the client's bound, after which the turn changes its connection, sends the delta
// there with its answer read later, and then ends at the plan it makes from the new listing: the folder moved away
// meanwhile, a small turn's subfolder moved away, or the record of the folder's disks turned unreadable. The patch's
// answer is read before the turn returns (never by the next folder's turn, nor by the run's end), the next folder
// syncs on that connection, the row names why, and nothing is lost: the store holds the patched file and deletes
// nothing.
TEST_F(SyncStoreLimitTest, ATurnThatEndsAtItsSecondPlanLeavesNothingOwed)
{
    enum class End { FolderMoved, SubfolderMoved, RecordUnreadable };
    struct Case {
        const char* what;
        End end;
        const char* why;
    };
    const Case cases[] = {
        {"the folder moved away", End::FolderMoved, "同步目录不存在，未同步"},
        {"a small turn's subfolder moved away", End::SubfolderMoved, "同步目录不存在，未同步"},
        {"the record of the disks turned unreadable", End::RecordUnreadable,
         "无法读取本机同步缓存中此目录磁盘的记录（是文件夹），未同步"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SlowDiskBed bed;
        const std::string why = bed.mount();
        if (!why.empty())
            GTEST_SKIP() << why;
        // The first folder's turn comes first.
        const QString a_key = QString("second-plan-a-%1").arg(n), b_key = QString("second-plan-b-%1").arg(n);
        ++n;
        QByteArray content = random_bytes(256 * 1024);
        write_all(bed.backing + "/a/sub/big.bin", content);
        QTemporaryDir other;
        const QString A = bed.disk + "/a", B = other.filePath("b");
        write_all(B + "/b.txt", "b");
        StoreSyncClient::Options o = options();
        o.quiet_ms = SlowDiskBed::kQuietMs;
        StoreSyncClient c(kOwner, store_address_, kPeerId, o);
        c.set_sync_folders({{a_key, A}, {b_key, B}});
        ASSERT_EQ(run(c, true), 1);
        ASSERT_EQ(read_all(tree(a_key) + "/sub/big.bin"), content);
        const QStringList stored = tree_of(tree(a_key));

        content.replace(100000, 16, "sixteen new byte");
        write_all(bed.backing + "/a/sub/big.bin", content);
        set_mtime(bed.backing + "/a/sub/big.bin", QDateTime::currentDateTime().addDays(1));
        write_all(B + "/new.txt", "new");
        bed.slow.set_delay(FUSE_READ, std::chrono::milliseconds(800), "a/sub/big.bin");
        store_script(SlowDiskBed::store_limit());
        const int passes = bed.slow.count(FUSE_READ, "a/sub/big.bin");
        const QString record_file = mounts_record(work_->filePath("cache"), a_key);
        ASSERT_TRUE(QFileInfo(record_file).isFile());
        // Once the build began, what ends the turn at its next plan comes about.
        std::thread meanwhile([&] {
            auto built = [&] { return bed.slow.count(FUSE_READ, "a/sub/big.bin") > passes; };
            if (!wait_until(built, std::chrono::seconds(60), WaitEvents::skip))
                return;
            if (k.end == End::FolderMoved)
                QDir().rename(bed.backing + "/a", bed.backing + "/a-moved");
            else if (k.end == End::SubfolderMoved)
                QDir().rename(bed.backing + "/a/sub", bed.backing + "/a/sub-moved");
            else if (QFile::remove(record_file))
                QDir().mkpath(record_file);
        });
        const int before = record_size();
        const int result = k.end == End::SubfolderMoved ? run(c, false, {A + "/sub", B}) : run(c, true);
        meanwhile.join();
        store_script("");
        EXPECT_EQ(result, 1);
        const auto results = c.folder_results();
        EXPECT_EQ(results.value(a_key).failure.toStdString(), k.why);
        EXPECT_TRUE(in_step(results.value(b_key))) << results.value(b_key).failure.toStdString();
        EXPECT_EQ(tree_of(tree(b_key)), tree_of(B));
        const QStringList since = record_since(before);
        EXPECT_EQ(lines_starting(since, "50007").size(), 1) << since.join('\n').toStdString();
        EXPECT_EQ(lines_starting(since, "patched").size(), 1);
        EXPECT_TRUE(lines_starting(since, "50004").isEmpty()) << since.join('\n').toStdString();
        EXPECT_EQ(tree_of(tree(a_key)), stored);
        EXPECT_TRUE(read_all(tree(a_key) + "/sub/big.bin") == content) << "not patched as the file is here";
        const QString moved = k.end == End::FolderMoved      ? bed.backing + "/a-moved/sub/big.bin"
                              : k.end == End::SubfolderMoved ? bed.backing + "/a/sub-moved/big.bin"
                                                             : bed.backing + "/a/sub/big.bin";
        EXPECT_TRUE(read_all(moved) == content);
        if (QFileInfo(record_file).isDir())
            QDir().rmdir(record_file);
    }
}

// A file whose stream the store cut on a connection the turn then changed is named as not confirmed, and its folder
// is tried again at the next wake-up with nothing changed here: the file is in the store within two wake-ups, sent
// once more, and the row no longer names it.
TEST_F(SyncStoreLimitTest, AFileTheStoreDidNotConfirmGoesAtTheNextWakeUp)
{
    SlowDiskBed bed;
    const std::string why = bed.mount();
    if (!why.empty())
        GTEST_SKIP() << why;
    const QString key = "unconfirmed-again";
    QByteArray content = random_bytes(64 * 1024);
    write_all(bed.backing + "/a/z.bin", content);
    StoreSyncClient::Options o = options();
    o.quiet_ms = SlowDiskBed::kQuietMs;
    DrivenClient d(o, store_address_, key, bed.disk + "/a");
    ASSERT_TRUE(settled_after_first_wake_up(d, true));

    const QByteArray added = random_bytes(3000);
    write_all(bed.backing + "/a/new.txt", added);
    content.replace(30000, 8, "changed!");
    write_all(bed.backing + "/a/z.bin", content);
    set_mtime(bed.backing + "/a/z.bin", QDateTime::currentDateTime().addDays(1));
    // The walk to z.bin outlasts the bound once new.txt went: the connection is changed with its answer owed.
    bed.slow.set_delay(FUSE_LOOKUP, std::chrono::milliseconds(SlowDiskBed::kStoreLimitMs * 2 / 3), "a/z.bin");
    store_script(SlowDiskBed::store_limit() + "50002 cut\n");
    d.client->sync_now();
    ASSERT_TRUE(d.tick());
    store_script("");
    bed.slow.set_delay(FUSE_LOOKUP, std::chrono::milliseconds(0), "a/z.bin");
    ASSERT_FALSE(QFile::exists(tree(key) + "/new.txt"));
    ASSERT_EQ(skipped_lines(d.client->folder_results().value(key)), "new.txt 仓库未确认收到此文件，下次同步再试");

    const int before = record_size();
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(read_all(tree(key) + "/new.txt") == added) << "not sent again at the next wake-up";
    const StoreSyncFolderResult result = d.client->folder_results().value(key);
    EXPECT_TRUE(in_step(result)) << result.failure.toStdString() << skipped_lines(result);
    EXPECT_EQ(lines_starting(record_since(before), "50002").size(), 1);
    EXPECT_TRUE(lines_starting(record_since(before), "50007").isEmpty());
}

// Entries deleted here whose deletes come after the turn changed its connection (the walk to a new file outlasts the
// bound): each is asked for once, on the new connection, and the store holds the folder as it is here.
TEST_F(SyncStoreLimitTest, DeletesAfterAChangeOfConnectionGoOnceEach)
{
    SlowDiskBed bed;
    const std::string why = bed.mount();
    if (!why.empty())
        GTEST_SKIP() << why;
    const QString key = "deletes-after-change";
    for (const char* name : {"/a/keep.txt", "/a/old1.txt", "/a/old2.txt", "/a/old/inner.txt"})
        write_all(bed.backing + name, name);
    StoreSyncClient::Options o = options();
    o.quiet_ms = SlowDiskBed::kQuietMs;
    DrivenClient d(o, store_address_, key, bed.disk + "/a");
    ASSERT_TRUE(settled_after_first_wake_up(d, true));
    ASSERT_EQ(tree_of(tree(key)), tree_of(bed.backing + "/a"));

    ASSERT_TRUE(QFile::remove(bed.backing + "/a/old1.txt") && QFile::remove(bed.backing + "/a/old2.txt"));
    ASSERT_TRUE(QDir(bed.backing + "/a/old").removeRecursively());
    write_all(bed.backing + "/a/new.txt", "new");
    bed.slow.set_delay(FUSE_LOOKUP, std::chrono::milliseconds(SlowDiskBed::kStoreLimitMs * 2 / 3), "a/new.txt");
    store_script(SlowDiskBed::store_limit());
    const int before = record_size();
    d.client->sync_now();
    ASSERT_TRUE(d.tick());
    store_script("");
    EXPECT_EQ(tree_of(tree(key)), tree_of(bed.backing + "/a"));
    EXPECT_TRUE(in_step(d.client->folder_results().value(key)));
    const QStringList deletes = lines_starting(record_since(before), "50004");
    for (const char* entry : {"\\old1.txt ", "\\old2.txt ", "\\old "})
        EXPECT_EQ(deletes.filter(QString("req_file=") + entry).size(), 1) << entry << "\n" << deletes.join('\n').toStdString();
    EXPECT_EQ(deletes.size(), 3) << deletes.join('\n').toStdString();
    const std::vector<QStringList> connections = requests_by_connection(before);
    EXPECT_GE(connections.size(), 2u);
    expect_each_connection_begins_a_folder(connections);
}

// Only a record that is not there is none; one that is there and cannot be read whole is not known, and says why.
TEST(SyncMountRecordFile, OnlyAMissingRecordIsNone)
{
    QTemporaryDir local;
    const QString mounts = local.filePath("mounts");
    const QString at = mounts + "/record";
    struct Case {
        const char* what;
        std::function<void()> put;
        int unreadable;
    };
    const std::vector<Case> cases = {
        {"no mounts folder", [] {}, 0},
        {"no file", [&] { QDir().mkpath(mounts); }, 0},
        {"a folder", [&] { QDir().mkpath(at); }, EISDIR},
        {"a FIFO", [&] { QDir().mkpath(mounts); ::mkfifo(QFile::encodeName(at).constData(), 0600); }, EINVAL},
        {"a link", [&] { write_all(local.filePath("real"), "\\disk\n"); QDir().mkpath(mounts); QFile::link(local.filePath("real"), at); }, ELOOP},
        {"above the bound", [&] { write_all(at, QByteArray(2000, '\n')); }, EFBIG},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QDir(mounts).removeRecursively();
        k.put();
        const SyncMountRecord record = read_mount_record(at, 1000);
        EXPECT_EQ(record.unreadable, k.unreadable);
        EXPECT_FALSE(record.found);
        EXPECT_TRUE(record.empty());
    }
}

// A disk that never answers bound into the sync folder while a renewal's registration walks it, after that
// registration read the mount table (as it adds the root's watch): the registration still ends within the bound,
// leaving the disk out, and so does the renewal the bind asked for, which waited for it; the rest of the folder
// is watched and a change there is seen.
TEST_F(SyncEngineTest, ADiskMountedWhileARenewalWalksTheFolderHoldsUpNoRenewal)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir local;
    const QString A = local.filePath("a");
    write_all(A + "/sub/a.txt", "a");
    QDir().mkpath(A + "/later");
    const QString mounted = local.filePath("mounted");
    QDir().mkpath(mounted);
    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(mounted).toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    ReleaseAfter guard(silent, std::chrono::seconds(120));
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto bound = std::make_shared<std::atomic<int>>(-1);
    const QByteArray root = QFile::encodeName(A), from = QFile::encodeName(mounted);
    const QByteArray to = QFile::encodeName(A + "/later");
    StoreSyncClient::Options o = options();
    o.disk_look_ms = 2000;
    o.watch_calls.add = [armed, bound, root, from, to](int fd, const char* path, uint32_t mask) {
        if (root == path && armed->exchange(false))
            *bound = ::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno;
        return ::inotify_add_watch(fd, path, mask);
    };
    DrivenClient d(o, store_address_, "met-silent", A);
    ASSERT_TRUE(sync_wait([&] { return d.clock->waits().size() == 1; }));
    ASSERT_TRUE(d.tick());
    ASSERT_TRUE(sync_wait([&] { return d.settled_monitor() != nullptr; }));

    // The disk that renews the monitor is one that answers; the silent one comes during that renewal's walk.
    *armed = true;
    ASSERT_TRUE(tmpfs_mount(A + "/disk", "1m"));
    ASSERT_TRUE(sync_wait([&] { return bound->load() >= 0; }, 20000)) << "no registration began";
    ASSERT_EQ(bound->load(), 0) << std::strerror(bound->load());
    ASSERT_TRUE(sync_wait([&] { return d.client->renewals("met-silent").asked >= 2; }, 20000))
        << "the bind was not noticed";
    EXPECT_TRUE(sync_wait([&] {
        const StoreSyncClient::Renewals r = d.client->renewals("met-silent");
        return r.done >= r.asked;
    }, 20000)) << "the renewals asked did not end";
    // The turn the mount changes asked for takes what they noted.
    ASSERT_TRUE(d.tick());
    EXPECT_TRUE(sync_wait([&] {
        StoreSyncMonitor* m = d.settled_monitor();
        return m != nullptr && m->watched_directories().contains(A + "/sub") &&
               !m->watched_directories().contains(A + "/later") && m->cannot_watch() == 0;
    }, 20000));
    ASSERT_TRUE(sync_wait([&] { return d.client->pending_changes().isEmpty(); }, 20000));
    write_all(A + "/sub/a.txt", "edited");
    EXPECT_TRUE(sync_wait([&] { return !d.client->pending_changes().isEmpty(); }, 20000))
        << "the monitor did not see it";
    EXPECT_FALSE(guard.fired());

    d.client.reset();
    guard.finish();
    silent.release();
    unmount(A + "/later");
    unmount(A + "/disk");
    EXPECT_TRUE(sync_wait([] { return SyncDiskLooks::waiting_looks() == 0; }, 20000));
}

} // namespace
