// A transfer that one account started and that is still running when it signs out and another account signs
// in: the library's late reports move that account's entry, saved in the same transfer list, and open the
// received copy in the folder the job named at its start; nothing of the account that signed in since changes.

#include "CallbacksFixture.h"
#include "../program/HeadlessProgram.h"
#include "program/ContCallbacks.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const char* const kAnnKey = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char* const kBobKey = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

class TransferAccountTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        program = std::make_unique<Program>(headless(dir.path() + QStringLiteral("/pipe")));
        bool failed = false;
        program->find_network(failed);
        ASSERT_FALSE(failed);
        // The reports the library's callbacks reach are the program's, installed once at its start.
        program->start();
        QObject::connect(program.get(), &Program::sign_out_settled, [this] { ++settled; });
    }
    void TearDown() override
    {
        program.reset();
        DataFolderTest::TearDown();
    }

    // What a sign-in leaves in the network manager.
    void signed_in(const std::string& account, const std::string& instance)
    {
        ManageNetObj* net = program->network();
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account(account);
        own.set_instance_id(instance);
        own.set_state(1);
        net->set_my_user_info(own);
        net->set_current_account(account.c_str());
        net->set_signed_in(true);
    }

    // A download the account started into its own folder.
    void start_download(const std::string& key, const std::string& account, const QString& folder)
    {
        VL_File_Transfer_Data job;
        job.set_text3(to_gbk(folder));
        job.set_text4("D:/docs/a.txt");
        job.set_text5(account);
        job.set_text6("carol@ex.com");
        job.set_type(200);
        TransferRecord entry(true);
        entry.set_key(key);
        entry.set_transfer_data(job);
        ManageNetObj* net = program->network();
        net->lock_transfer_list();
        net->transfer_list().push_back(entry);
        net->unlock_transfer_list();
        net->save_transfer_list();
    }

    static TransferRecord entry_of(const std::list<TransferRecord>& list, const std::string& key)
    {
        for (const TransferRecord& entry : list)
            if (entry.key() == key)
                return entry;
        ADD_FAILURE() << "no entry " << key;
        return TransferRecord(true);
    }

    TransferRecord entry(const std::string& key)
    {
        ManageNetObj* net = program->network();
        net->lock_transfer_list();
        const TransferRecord found = entry_of(net->transfer_list(), key);
        net->unlock_transfer_list();
        return found;
    }

    TransferRecord saved(const std::string& key)
    {
        ManageNetObj reader(quiet_services());
        reader.load_transfer_list();
        reader.lock_transfer_list();
        const TransferRecord found = entry_of(reader.transfer_list(), key);
        reader.unlock_transfer_list();
        return found;
    }

    QTemporaryDir dir;
    std::unique_ptr<Program> program;
    int settled = 0;
};

} // namespace

TEST_F(TransferAccountTest, AnEarlierAccountsRunningTransferEndsInItsOwnEntryAfterAnotherAccountSignsIn)
{
    const QString ann_folder = data_folder + QStringLiteral("ann-downloads");
    const QString bob_folder = data_folder + QStringLiteral("bob-downloads");
    signed_in("ann@ex.com", "@C++3381|ANN");
    start_download(kAnnKey, "ann@ex.com", ann_folder);
    std::thread([] { ContCallbacks::on_transfer_progress(kAnnKey, 4096, "4K/s", 40); }).join();
    EXPECT_EQ(entry(kAnnKey).percent(), 40);

    program->sign_out(false);
    ASSERT_TRUE(wait_until([&] { return settled == 1; }));
    signed_in("bob@ex.com", "@C++3381|BOB");
    start_download(kBobKey, "bob@ex.com", bob_folder);

    // Ann's job goes on in the library and reports on its own threads.
    std::thread([] {
        ContCallbacks::on_transfer_progress(kAnnKey, 8192, "8K/s", 80);
        ContCallbacks::on_transfer_result(1, 200, "ann@ex.com", "carol@ex.com", "a.txt", kAnnKey, 0);
    }).join();

    const TransferRecord ann = entry(kAnnKey);
    EXPECT_EQ(ann.state(), TransferRecord::Done);
    EXPECT_EQ(ann.bytes_done(), 8192);
    EXPECT_EQ(ann.get_transfer_data().text5(), "ann@ex.com");
    EXPECT_EQ(from_gbk(ann.get_transfer_data().text3()), ann_folder);
    const TransferRecord bob = entry(kBobKey);
    EXPECT_EQ(bob.state(), TransferRecord::Running) << "Bob's own transfer took Ann's result";
    EXPECT_EQ(bob.bytes_done(), 0);
    EXPECT_EQ(bob.percent(), 0);
    EXPECT_EQ(saved(kAnnKey).state(), TransferRecord::Done) << "Ann's result is not in the saved list";
    EXPECT_NE(saved(kBobKey).state(), TransferRecord::Done);

    // A broken link of Ann's job after Bob's sign-in interrupts Ann's entry only.
    std::thread([] { ContCallbacks::on_link_state(kAnnKey, 2); }).join();
    EXPECT_EQ(entry(kBobKey).state(), TransferRecord::Running);
}

// The received copy of Ann's job opens from the folder Ann's job named, not from Bob's.
TEST_F(TransferAccountTest, AnEarlierAccountsReceivedFileOpensFromItsOwnFolder)
{
    std::mutex lock;
    std::vector<QString> launched;
    TransferReports::Services services;
    services.received.launch = [&](const QString& path) {
        std::lock_guard<std::mutex> hold(lock);
        launched.push_back(path);
        return LaunchedFile{};
    };
    services.received.removal_sleeper = [](std::chrono::milliseconds) {};
    services.received.trace = [](const std::string&) {};
    // In place of the program's, which would hand the copy to the desktop.
    TransferReports::install(std::make_unique<TransferReports>(program->network(), services));

    const QString ann_folder = data_folder + QStringLiteral("ann-downloads");
    const QString bob_folder = data_folder + QStringLiteral("bob-downloads");
    ASSERT_TRUE(QDir().mkpath(ann_folder));
    ASSERT_TRUE(QDir().mkpath(bob_folder));
    signed_in("ann@ex.com", "@C++3381|ANN");
    start_download(kAnnKey, "ann@ex.com", ann_folder);
    program->sign_out(false);
    ASSERT_TRUE(wait_until([&] { return settled == 1; }));
    signed_in("bob@ex.com", "@C++3381|BOB");
    start_download(kBobKey, "bob@ex.com", bob_folder);

    std::thread([] { ContCallbacks::on_file_received(kAnnKey); }).join();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> hold(lock);
        return !launched.empty();
    }));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(QFileInfo(launched[0]).absolutePath().toStdString(),
              QFileInfo(ann_folder).absoluteFilePath().toStdString());
    EXPECT_TRUE(launched[0].contains(QString::fromLatin1(kAnnKey)));
}
