// A friend's file received to be opened: with an application to wait on, a changed copy goes back as a new
// type 101 job and an unchanged one is removed after the (injected) 5 s wait; without one, the copy is watched,
// each completed save goes back, and the copy stays until the watch ends.

#include "CallbacksFixture.h"

#include "core/Prompts.h"
#include "core/facade/ReceivedFiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace {

// 32 lower-case hexadecimal digits, the same form the tests demand of a new send-back key.
const std::string kReceivedKey = "fedcba9876543210fedcba9876543210";

// A gate that a stand-in thread waits at until the test opens it.
class Gate {
public:
    // Once open, a gate stays open: later waits return at once, so opening it twice does no harm.
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns true when the gate is open and false when the slice ran out first, which lets the
    // waiting side look at other conditions between slices.
    bool wait_for(std::chrono::milliseconds slice)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, slice, [this] { return open_; });
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

struct SentBack {
    VL_File_Transfer_Data record;
    std::string key;
};

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
// test. The bytes are flushed when file is destroyed at the end.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// As most editors save: a new file renamed over the old one.
void save_by_rename(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    ASSERT_TRUE(file.commit());
}

// Runs ReceivedFiles with every outside effect replaced: launching, sending back and the wait
// before removal are recorded under mutex, and two gates decide when the application ends and when
// the removal wait is over. A test calls receive, then start, then acts on the copy. The order
// matters, because opening a key that has no list entry does nothing.
class ReceivedFilesTest : public TransferListTest {
protected:
    void SetUp() override
    {
        TransferListTest::SetUp();
        folder = home() + QStringLiteral("/Downloads");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Must equal what ReceivedFiles::local_copy_path builds: the folder, the key, "-_-" and
        // the friend's file name.
        copy = folder + QStringLiteral("/") + QString::fromStdString(kReceivedKey) + QStringLiteral("-_-报告.doc");
    }
    void TearDown() override
    {
        // Stand-in waits still held end first, so every thread can finish.
        application_ends.open();
        removal_gate.open();
        // files works on net through a plain pointer, so it has to be gone before the base class
        // resets net.
        files.reset();
        TransferListTest::TearDown();
    }

    // The received copy as the library leaves it and its entry in the list.
    void receive(int type)
    {
        // type 201 marks a copy that may be sent back, 202 a read-only one, as the tests below
        // show. The file is written before the entry so that the entry never points at a missing
        // copy.
        write_file(copy, "original");
        add_entry(kReceivedKey, job(type, to_gbk(folder), to_gbk(QStringLiteral("D:\\文档\\报告.doc"))));
    }

    // With gives_process the launch returns something to wait on; without it wait_exit stays
    // empty, and ReceivedFiles watches the copy instead.
    ReceivedFileServices services(bool gives_process)
    {
        ReceivedFileServices s;
        s.launch = [this, gives_process](const QString& path) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                launched.push_back(path);
            }
            LaunchedFile launched_file;
            if (gives_process)
                launched_file.wait_exit = [this](std::chrono::milliseconds slice) {
                    return application_ends.wait_for(slice);
                };
            return launched_file;
        };
        s.start_send_back = [this](const VL_File_Transfer_Data& record, const std::string& key) {
            std::lock_guard<std::mutex> lock(mutex);
            // The job is recorded even when the answer is a refusal, so sent() counts attempts and
            // not accepted jobs.
            sent_back.push_back({record, key});
            return library_takes_jobs.load();
        };
        // The delay is recorded first and the thread then held, so a test can check the delay
        // while the copy must still exist. The mutex is released before the wait; otherwise
        // delays() would block until the gate opened.
        s.removal_sleeper = [this](std::chrono::milliseconds delay) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                removal_delays.push_back(delay);
            }
            removal_gate.wait();
        };
        // Long enough that a save written in two steps counts once.
        s.settle = std::chrono::milliseconds(300);
        s.trace = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            traces.push_back(QString::fromStdString(line));
        };
        return s;
    }

    void start(bool gives_process)
    {
        files = std::make_unique<ReceivedFiles>(net.get(), services(gives_process));
        files->open(kReceivedKey);
        // The launch may come from another thread, so its record is awaited and not expected right
        // after open.
        ASSERT_TRUE(wait_until([&] { return launched_count() == 1; }));
    }

    std::size_t launched_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return launched.size();
    }
    bool traced(const char* part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const QString& line : traces) {
            if (line.contains(QString::fromUtf8(part)))
                return true;
        }
        return false;
    }
    std::vector<std::chrono::milliseconds> delays()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return removal_delays;
    }
    std::vector<SentBack> sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent_back;
    }

    void expect_removed_after_wait()
    {
        ASSERT_TRUE(wait_until([&] { return !delays().empty(); }));
        EXPECT_EQ(delays()[0], std::chrono::milliseconds(5000));
        EXPECT_TRUE(QFile::exists(copy)) << "not before the wait is over";
        removal_gate.open();
        EXPECT_TRUE(wait_until([&] { return !QFile::exists(copy); }));
        EXPECT_TRUE(sent().empty());
    }

    // What the send-back's successful result does to its entry.
    void reports_done(const std::string& key)
    {
        // The list is changed in place under its lock, as the code under test may be reading it
        // from its own thread.
        net->lock_transfer_list();
        for (TransferRecord& entry : net->transfer_list()) {
            if (entry.key() == key)
                entry.set_state(TransferRecord::Done);
        }
        net->unlock_transfer_list();
    }

    // The watch is set up once the file's copy is listed as watched.
    bool watching() { return files->watched() == std::vector<std::string>{kReceivedKey}; }

    QString folder;
    QString copy;
    std::mutex mutex;
    std::vector<QString> launched;
    std::vector<SentBack> sent_back;
    std::vector<QString> traces;
    std::atomic<bool> library_takes_jobs{true};
    std::vector<std::chrono::milliseconds> removal_delays;
    Gate application_ends;
    Gate removal_gate;
    // Declared last so that it is destroyed first, while the gates and records its services refer
    // to still exist.
    std::unique_ptr<ReceivedFiles> files;
};

} // namespace

TEST(ReceivedFilePaths, SplitTheFriendsPathAtEitherSeparator)
{
    struct Case {
        const char* remote;
        const char* name;
        const char* folder;
    };
    // Covers both separators, a drive root ("D:\a.doc" gives "D:/"), the Unix root, and a bare
    // name, whose folder is empty. "_" and "-" in a name must not split it.
    const std::vector<Case> cases = {
        {"D:/docs/a.doc", "a.doc", "D:/docs"},
        {"D:\\文档\\报告.doc", "报告.doc", "D:\\文档"},
        {"D:\\a.doc", "a.doc", "D:/"},
        {"/home/bob/my_file-b.doc", "my_file-b.doc", "/home/bob"},
        {"/a.doc", "a.doc", "/"},
        {"a.doc", "a.doc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        const QString remote = QString::fromUtf8(c.remote);
        EXPECT_EQ(ReceivedFiles::remote_file_name(remote), QString::fromUtf8(c.name));
        EXPECT_EQ(ReceivedFiles::remote_folder(remote), QString::fromUtf8(c.folder));
    }
    EXPECT_EQ(ReceivedFiles::local_copy_path(QStringLiteral("/dl"), "k1", QStringLiteral("D:\\x\\a b.doc")),
              QStringLiteral("/dl/k1-_-a b.doc"));
}

TEST_F(ReceivedFilesTest, AChangedCopyGoesBackAsANewJobWhenItsApplicationEnds)
{
    receive(201);
    start(true);
    EXPECT_EQ(launched[0], copy);

    // The change has to be on disk before the gate opens, because the end of the application is
    // what starts the comparison.
    write_file(copy, "changed by the application");
    application_ends.open();
    ASSERT_TRUE(wait_until([&] { return sent().size() == 1; }));

    const SentBack back = sent()[0];
    // A send-back gets a key of its own; reusing the received one would leave two list entries
    // with the same key.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromStdString(back.key)).hasMatch())
        << back.key;
    EXPECT_NE(back.key, kReceivedKey);
    EXPECT_EQ(back.record.type(), 101);
    EXPECT_EQ(from_gbk(back.record.text3()), copy);
    // text4 of the received job was the friend's whole file path; the send-back carries only its
    // folder, as the target.
    EXPECT_EQ(from_gbk(back.record.text4()), QStringLiteral("D:\\文档"));
    EXPECT_EQ(back.record.peer_instance(), "@C++3381|AAAA");

    // Recorded (and saved) before the library was asked; the copy stays for the job to read.
    const std::vector<TransferRecord> saved = saved_entries();
    // Index 0 is the received job and index 1 the send-back added after it.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].key(), back.key);
    EXPECT_EQ(saved[1].get_transfer_data().type(), 101);
    EXPECT_EQ(entries()[1].state(), TransferRecord::Running);
    EXPECT_TRUE(entries()[1].extended());
    files.reset();
    // Checked after files is destroyed, so a removal at shutdown would show here too.
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(delays().empty());
}

// The application ends without having written, so the copy still holds "original" and there is
// nothing to return.
TEST_F(ReceivedFilesTest, AnUnchangedCopyIsRemovedAfterTheWait)
{
    receive(201);
    start(true);
    application_ends.open();
    expect_removed_after_wait();
}

// The same change that sends a 201 copy back must have no effect for type 202; only the removal
// follows.
TEST_F(ReceivedFilesTest, AChangedReadOnlyCopyIsNotSentBackAndIsRemovedAfterTheWait)
{
    receive(202);
    start(true);
    write_file(copy, "changed although read-only");
    application_ends.open();
    expect_removed_after_wait();
}

TEST_F(ReceivedFilesTest, AWatchedCopySendsEachCompletedSaveBackAndStaysWhileWatched)
{
    receive(201);
    start(false);
    // A save made before the watch is set up could be missed, so each watched test waits here
    // first.
    ASSERT_TRUE(wait_until([&] { return watching(); }));

    save_by_rename(copy, "first save");
    ASSERT_TRUE(wait_until([&] { return sent().size() == 1; }));
    // A save while the first send-back runs waits for it: the friend must not end with the older file.
    write_file(copy, "second save, written in place");
    // The trace text says that the last send-back has not ended. Waiting for it proves that the
    // second save was noticed, so the count of 1 below means held back and not merely not seen
    // yet.
    ASSERT_TRUE(wait_until([&] { return traced("上次回传未结束"); }));
    EXPECT_EQ(sent().size(), 1u);
    // Marking the first entry Done is what lets the held save go out as the second job.
    reports_done(sent()[0].key);
    ASSERT_TRUE(wait_until([&] { return sent().size() == 2; }));

    const std::vector<SentBack> back = sent();
    EXPECT_NE(back[0].key, back[1].key);
    for (const SentBack& job : back) {
        EXPECT_EQ(job.record.type(), 101);
        EXPECT_EQ(from_gbk(job.record.text3()), copy);
        EXPECT_EQ(from_gbk(job.record.text4()), QStringLiteral("D:\\文档"));
    }
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(delays().empty()) << "no timed removal while the user may still edit";
    EXPECT_TRUE(watching());

    // The watch ends while a send-back has not finished: the copy stays for its resume.
    files->end_watch(kReceivedKey);
    ASSERT_TRUE(wait_until([&] { return files->watched().empty(); }));
    files.reset();
    EXPECT_TRUE(QFile::exists(copy));
    // Only the first job was marked Done. The second is still running when the watch ends, so the
    // copy must survive and no third job may appear.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(ReceivedFilesTest, AWatchThatEndsWithEverySaveDeliveredRemovesTheCopy)
{
    receive(201);
    start(false);
    ASSERT_TRUE(wait_until([&] { return watching(); }));
    save_by_rename(copy, "saved");
    ASSERT_TRUE(wait_until([&] { return sent().size() == 1; }));
    // The entry is already in the list at this point, because it is recorded before the library is
    // asked.
    reports_done(sent()[0].key);

    // The program's end ends the watch.
    files.reset();
    // No waiting is needed: destroying files has to finish the removal before it returns. The
    // empty delays show that the timed wait was not used on this road.
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(delays().empty());
}

TEST_F(ReceivedFilesTest, AReadOnlyWatchedCopyIsNeverSentBackAndGoesWhenTheWatchEnds)
{
    receive(202);
    start(false);
    ASSERT_TRUE(wait_until([&] { return watching(); }));
    // Two kinds of save, by rename and in place, so that neither way of noticing a change can send
    // a read-only copy back.
    save_by_rename(copy, "saved");
    write_file(copy, "saved again");
    files->end_watch(kReceivedKey);
    // The removal gate is never opened here, so the copy must go without the timed wait.
    ASSERT_TRUE(wait_until([&] { return !QFile::exists(copy); }));
    EXPECT_TRUE(sent().empty());
}

TEST_F(ReceivedFilesTest, ASendBackTheLibraryRefusesIsMarkedInterruptedAndTheCopyKept)
{
    // Set before anything starts, so the very first send-back is refused.
    library_takes_jobs = false;
    receive(201);
    start(false);
    ASSERT_TRUE(wait_until([&] { return watching(); }));
    save_by_rename(copy, "saved");
    // Both conditions are tested on one snapshot: the entry is added first and marked afterwards,
    // so a size of 2 alone would be too early.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<TransferRecord> now = entries();
        return now.size() == 2 && now[1].state() == TransferRecord::Interrupted;
    }));
    EXPECT_EQ(from_gbk(entries()[1].speed_text()), QStringLiteral("传输中断"));
    files.reset();
    EXPECT_TRUE(QFile::exists(copy)) << "the interrupted job can be resumed from it";
}

TEST_F(ReceivedFilesTest, AKeyWithoutEntryOpensNothing)
{
    files = std::make_unique<ReceivedFiles>(net.get(), services(false));
    files->open("unknown");
    // This key does have an entry, so only its form can stop it: as part of a file name, "../"
    // would lead out of the download folder.
    add_entry("../escape", job(201, to_gbk(folder)));
    files->open("../escape");
    // Destroying files first ends its work, so a late launch cannot slip past the count below.
    files.reset();
    EXPECT_EQ(launched_count(), 0u);
}

// No application takes the file: the user is told which file and where it is, instead of nothing happening.
TEST_F(ReceivedFilesTest, AFileTheDesktopCannotOpenIsToldWithItsNameAndFolder)
{
    std::vector<Prompt> prompts;
    set_prompt_responder([&prompts](const Prompt& prompt) {
        prompts.push_back(prompt);
        return true;
    });
    std::vector<QUrl> asked;
    // Both outcomes run through the same steps, so the prompt in the second round can only come
    // from the desktop's refusal.
    for (const bool desktop_opens : {true, false}) {
        SCOPED_TRACE(desktop_opens);
        prompts.clear();
        asked.clear();
        receive(202);
        ReceivedFileServices s = services(false);
        // Without a launch service ReceivedFiles falls back to desktop_open, so launched stays
        // empty and asked is awaited instead.
        s.launch = nullptr;
        s.desktop_open = [&asked, desktop_opens](const QUrl& url) {
            asked.push_back(url);
            return desktop_opens;
        };
        s.tell_user = [](const QString& text) { show_prompt({QStringLiteral("提示"), text, false}); };
        files = std::make_unique<ReceivedFiles>(net.get(), std::move(s));
        files->open(kReceivedKey);
        ASSERT_TRUE(wait_until([&] { return !asked.empty(); }));
        EXPECT_EQ(asked[0], QUrl::fromLocalFile(copy));
        // Runs whatever has been posted to this thread, so a notice delivered that way has arrived
        // before prompts is examined.
        QCoreApplication::processEvents();
        if (desktop_opens) {
            EXPECT_TRUE(prompts.empty());
        } else {
            ASSERT_EQ(prompts.size(), 1u);
            // Only the end of the name is compared, since the local file name starts with the key.
            EXPECT_TRUE(prompts[0].text.contains(QStringLiteral("-_-报告.doc"))) << prompts[0].text.toStdString();
            EXPECT_TRUE(prompts[0].text.contains(QDir::toNativeSeparators(folder))) << prompts[0].text.toStdString();
        }
        files.reset();
        net->lock_transfer_list();
        // The next round adds the same key again; a leftover entry would make two with one key.
        net->transfer_list().clear();
        net->unlock_transfer_list();
    }
    // The responder holds a reference to the local prompts, so it must be taken out before this
    // function returns.
    set_prompt_responder({});
}
