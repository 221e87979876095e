// Starting a transfer: the record is kept and saved before the library takes the job, the auto-sync question and
// its answer, a worker that cannot be started, a job the library refuses, and the question asked through the
// transfer records page.

#include "Records.h"
#include "common/SettingsFixture.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "sharing/transfers/DK_FTPList.h"
#include "sharing/transfers/TransferStarter.h"
#include "storehouse/AutoSyncSettingFrom.h"
#include "../support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Runs TransferStarter against hooks that replace the library, the auto-sync question, the sleep
// and the remembered choice, so tests need neither a network nor real waiting. SetUp fills the
// hooks and then builds the starter; a test that changes a hook calls make() again. The hooks note
// what the starter did in counters and in the started list, and records() gives the transfer list
// as it stands. Since a job may run on a worker thread, what such a job touches is atomic or read
// under a lock.
class Starter : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        hooks.count_transfer = [this] { ++counted; };
        hooks.ask = [this] { ++asked; };
        // Plays the library taking a job. It looks for the key in translist.dk at the very moment
        // of the call, which shows that the record was written out first. Each call overwrites
        // saved_before_start, so the flag speaks for the latest job only.
        hooks.start = [this](const VL_File_Transfer_Data& job, const std::string& key) {
            QFile file(data_folder + "translist.dk");
            saved_before_start = file.open(QIODevice::ReadOnly) && file.readAll().contains(key.c_str());
            std::lock_guard<std::mutex> hold(lock);
            started.emplace_back(job.type(), key);
            return library_takes;
        };
        // Nobody really waits here: each call counts one second of the question's waiting time.
        // With answer_on_sleep at 3, the answer is given during the third call, as if the user had
        // clicked then.
        hooks.sleep = [this](int ms) {
            EXPECT_EQ(ms, 1000);
            ++sleeps;
            if (answer_on_sleep == sleeps)
                starter->answer(answer);
        };
        hooks.remembered_choice = [this] { return choice.load(); };
        make();
    }

    // The starter is built from the hooks as they are now, so a test that replaces one has to call
    // this again before it starts a job.
    void make() { starter = std::make_shared<TransferStarter>(&net, hooks); }

    // The copy is made while the list is locked, because a worker may be adding or changing
    // records; the caller can then check it at leisure without holding the lock.
    std::vector<TransferRecord> records()
    {
        net.lock_transfer_list();
        std::vector<TransferRecord> copy(net.transfer_list().begin(), net.transfer_list().end());
        net.unlock_transfer_list();
        return copy;
    }

    ManageNetObj net{ManageNetObj::Services{}};
    TransferStarter::Hooks hooks;
    std::shared_ptr<TransferStarter> starter;
    std::atomic<int> counted{0};
    int asked = 0;
    int sleeps = 0;
    // Sleeps are counted from 1, so -1 matches none of them and the question stays unanswered.
    int answer_on_sleep = -1;
    int answer = 0;
    std::atomic<int> choice{0};
    bool library_takes = true;
    bool saved_before_start = false;
    // Guards started, which the start hook may fill on a worker while the test thread looks at its
    // size.
    std::mutex lock;
    std::vector<std::pair<int, std::string>> started;
};

} // namespace

TEST_F(Starter, JobsAreRecordedAndSavedBeforeTheLibraryTakesThem)
{
    // A remembered 2 means yes and gives the first record auto_sync 1; the 1 set further down
    // means no and gives the second record 0.
    choice = 2;
    const std::string first_key = starter->run(make_record("", 0, 200).get_transfer_data());
    choice = 1;
    starter->run(make_record("", 0, 100).get_transfer_data());
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(sleeps, 0) << "a remembered choice asks nobody";
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(saved_before_start);
    const std::vector<TransferRecord> now = records();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].key(), first_key);
    EXPECT_EQ(now[0].key(), started[0].second);
    // The key that run returns is 32 lower-case hexadecimal digits, and the same key stands in the
    // record and in the call to the library.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(first_key)).hasMatch());
    EXPECT_EQ(now[0].state(), 0);
    EXPECT_EQ(now[0].speed_text(), to_gbk(QStringLiteral("连接中")));
    EXPECT_EQ(now[0].auto_sync(), 1);
    EXPECT_EQ(now[1].auto_sync(), 0);
    EXPECT_EQ(started[1].first, 100);
}

// Opening a friend's file receives a copy into the program's own temporary folder, made the user's alone; the
// library is handed that folder, and a download keeps the folder the user chose.
TEST_F(Starter, OpenedFilesAreReceivedIntoTheProgramsTemporaryFolder)
{
    choice = 1;
    std::vector<std::string> folders;
    // No lock is needed for folders, since run does its work on the calling thread and has
    // finished when it returns.
    hooks.start = [&](const VL_File_Transfer_Data& job, const std::string&) {
        folders.push_back(job.text3());
        return true;
    };
    make();
    const QString temp = program_temp_folder(data_folder);
    // The folder must be missing at first, or the mode checked at the end could be that of a
    // folder made earlier by someone else.
    ASSERT_FALSE(QFileInfo::exists(temp));
    // Kinds 201 and 202 have their folder replaced by the temporary one; kind 200 keeps the
    // Desktop folder it was given.
    for (int kind : {201, 202, 200})
        starter->run(make_record("", 0, kind, 0, "/home/someone/Desktop/").get_transfer_data());
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], to_gbk(temp));
    EXPECT_EQ(folders[1], to_gbk(temp));
    EXPECT_EQ(folders[2], "/home/someone/Desktop/");
    const std::vector<TransferRecord> now = records();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].get_transfer_data().text3(), to_gbk(temp)) << "the record names the copy's folder";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits, leaving the permissions: 0700 lets the owner in and
    // nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Starter, AutoSyncQuestion)
{
    struct Case {
        const char* name;
        int choice;
        int answer_on_sleep;
        int answer;
        int expected;
        int sleeps;
    };
    // In "answered yes" the third sleep delivers answer 2, so the result is 1 after 3 sleeps. In
    // "no answer" the starter gives up after 10 sleeps of 1000 ms, about ten seconds, and takes
    // that as no. A remembered choice other than 2, such as 7, also counts as no.
    const Case cases[] = {
        {"remembered yes", 2, -1, 0, 1, 0},   {"remembered no", 1, -1, 0, 0, 0},
        {"other choice", 7, -1, 0, 0, 0},     {"answered yes", 0, 3, 2, 1, 3},
        {"answered no", 0, 1, 1, 0, 1},       {"no answer", 0, -1, 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choice = c.choice;
        answer_on_sleep = c.answer_on_sleep;
        answer = c.answer;
        sleeps = 0;
        asked = 0;
        EXPECT_EQ(starter->ask_auto_sync(), c.expected);
        EXPECT_EQ(sleeps, c.sleeps);
        // Only choice 0, nothing remembered, puts the question to the user, and then just once
        // however long the wait is.
        EXPECT_EQ(asked, c.choice == 0 ? 1 : 0);
    }
    // A late "yes" to a question that gave up does not decide the next one.
    choice = 0;
    // The answer arrives while no question is open. The next question must drop it and run through
    // its own wait, ending in 0; if the old 2 were kept, the result would be 1.
    answer_on_sleep = -1;
    starter->answer(2);
    EXPECT_EQ(starter->ask_auto_sync(), 0);
}

TEST_F(Starter, AWorkerThatCannotStartIsReportedAndTheProgramGoesOn)
{
    choice = 1;
    // Throws what std::thread throws when the system has no thread to give, so start has to turn
    // the exception into a failed Result.
    hooks.spawn = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    make();
    const TransferStarter::Result failed = starter->start(make_record("", 0, 200).get_transfer_data());
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.empty());
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(records().empty()) << "nothing half-started is left in the list";

    // The next start, with threads to be had, runs on a worker of its own.
    hooks.spawn = nullptr;
    make();
    const TransferStarter::Result ok = starter->start(make_record("", 0, 200).get_transfer_data());
    EXPECT_TRUE(ok.ok);
    // The job runs on another thread and may not have reached the library when start returns, so
    // the test polls for it.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> hold(lock);
        return started.size() == 1;
    }));
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(Starter, AJobTheLibraryRefusesLeavesAResumableBreak)
{
    choice = 1;
    // The library says no only after the record is in the list. The record therefore stays, marked
    // as interrupted and not as ended, which is what keeps resuming possible.
    library_takes = false;
    const std::string key = starter->run(make_record("", 0, 100).get_transfer_data());
    const std::vector<TransferRecord> now = records();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].key(), key);
    EXPECT_EQ(now[0].state(), TransferRecord::Interrupted);
    EXPECT_EQ(now[0].speed_text(), to_gbk(QStringLiteral("传输中断")));
    EXPECT_FALSE(now[0].ended()) << "it can be resumed";
}

TEST_F(Starter, TheRecordsPageAsksTheQuestionAndItsAnswerReachesTheStarter)
{
    // The page brings a starter of its own; the fixture's starter and its hooks play no part in
    // this test.
    DK_FTPList::Hooks page_hooks;
    page_hooks.start_rerun = [] {};
    DK_FTPList page(&net, page_hooks, nullptr);
    ASSERT_NE(page.starter(), nullptr);
    std::atomic<int> result{-1};
    // ask_auto_sync blocks until it has an answer, while the form has to be shown and clicked on
    // this thread. Asking from here would leave nobody to click.
    std::thread worker([&] { result = page.starter()->ask_auto_sync(); });
    QPushButton* yes = nullptr;
    const bool shown = wait_until([&] {
        for (AutoSyncSettingFrom* form : page.findChildren<AutoSyncSettingFrom*>())
            for (QPushButton* button : form->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("是"))
                    yes = button;
        return yes != nullptr;
    });
    if (shown)
        yes->click();
    // The join comes before the assertion because ASSERT_TRUE returns on failure, and destroying a
    // thread that is still joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(shown) << "the question did not reach the page";
    EXPECT_EQ(result.load(), 1);
}
