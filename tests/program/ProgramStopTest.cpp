// A sign-out or a quit while the program's workers are inside slow calls: a friend-list fetch against a call
// server that answers each request just under its time limit, and a print job whose upload is stuck because the
// friend's client stopped reading. The sign-out or quit returns at once (the GUI thread keeps turning), what the
// quit keeps is on disk before any wait, the wait ends at the deadline, a cut-off print job is reported broken
// once and never as printed, and nothing of the old sign-in reaches the next one. Each road ends with a sign-in
// again or with the finish that ends the process. The program runs without a window, under QCoreApplication,
// with the real VL_cont and svcbridge against the call-server test peer.

#include "../support/WaitUntil.h"
#include "CallServerPeer.h"
#include "DynamicLibrary.h"
#include "HeadlessProgram.h"
#include "SeededPeers.h"
#include "StuckPrintFriend.h"
#include "UdtIo.h"
#include "../support/QuietServices.h"

#include "core/facade/SYSTEM_DK.h"
#include "core/records/TransferRecord.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testpeers::Scripted;

// The library's time limit on one call in this process, and the server's answers just under it.
constexpr int kCallLimitMs = 3000;
constexpr int kAnswerDelayMs = 2700;
constexpr int kDeadlineMs = 300;
constexpr const char* kFriendInstance = "@C++3381|FRIENDPRINTS";

testpeers::CallServerPeer& server()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& s) {
        auto& state = s.state();
        state.add_account({"ann@ex.com", "pw-ann", "Ann", "", "", "default.png", "7", "0", 0});
        state.add_account({"bob@ex.com", "pw-bob", "Bob", "", "", "default.png", "8", "0", 0});
        state.make_friends("ann@ex.com", "bob@ex.com");
        state.add_machine("bob@ex.com", {"@C++3381|BOBMACHINEx", "10.9.9.9", "BOBKEY", true});
        dknet::set_io_timeout_ms(kCallLimitMs);
    });
}

const DynamicLibrary& library()
{
    static const DynamicLibrary loaded = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return loaded;
}

const SYSTEM_DK& facade()
{
    static const SYSTEM_DK calls(library());
    return calls;
}

int requests_of(int command)
{
    int n = 0;
    for (const testpeers::Received& r : server().received())
        n += r.command() == command ? 1 : 0;
    return n;
}

class ProgramStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server();
        ASSERT_TRUE(dir.isValid());
        kept_data_folder_ = data_folder;
        data_folder = dir.path() + QStringLiteral("/");
        spool = dir.path() + QStringLiteral("/PrintSpool");
        Program::Services s = headless(dir.path() + QStringLiteral("/pipe"));
        s.stop_deadline_ms = kDeadlineMs;
        s.spool_root = spool;
        s.print_calls.connect = [peer = stuck](const std::string&, const std::string&) {
            return std::make_unique<StuckPrintConnection>(peer);
        };
        s.print_calls.compress = [](const QString&, const QString& zip) {
            QFile file(zip);
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray(8000, 'z')) == 8000;
        };
        s.print_calls.spool_add = [](PrintQueueModel) { return true; };
        s.print_calls.trace = [](const std::string&) {};
        s.print_calls.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            print_log.push_back(from_gbk(line));
        };
        s.print_calls.balloon = [](const std::string&) {};
        program = std::make_unique<Program>(s);
        bool failed = false;
        program->find_network(failed);
        ASSERT_FALSE(failed);
        program->start();
        ProgramControl::WindowSteps stages;
        stages.finish = [this] {
            ++finished;
            stuck_at_finish = stuck->stuck.load();
            workers_at_finish = program->dispatch_workers().running();
        };
        program->attach_window(nullptr, stages);
        QObject::connect(program.get(), &Program::print_finished, [this](int kind, const QByteArray& reason) {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes.push_back(QString::number(kind) + QLatin1Char(' ') + from_gbk(reason.toStdString()));
        });
        QObject::connect(program.get(), &Program::sign_out_settled, [this] { ++settled; });
        // Counts the turns of the program's thread while a stop is pending.
        QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
        ticker.start(5);
    }

    void TearDown() override
    {
        stuck->release();
        program.reset();
        data_folder = kept_data_folder_;
    }

    void sign_in(const std::string& account, const std::string& instance)
    {
        ManageNetObj* net = program->network();
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account(account);
        own.set_instance_id(instance);
        own.set_state(1);
        net->set_my_user_info(own);
        net->set_signed_in(true);
    }

    // The program's sign-out through the library the test signed in with: the server logout is a step after the
    // workers (the marker beside it tells on which thread such steps run), then the account and its lists go.
    void sign_out()
    {
        SignIn::Services services = program->sign_in().services();
        services.library = &library();
        program->sign_in().set_services(services);
        program->sign_out(false);
        program->after_workers([this] { logout_off_gui = QThread::currentThread() != qApp->thread(); });
    }

    std::vector<std::string> friend_accounts()
    {
        std::list<UserInformation_Model> list;
        program->network()->copy_friend_list(list);
        std::vector<std::string> accounts;
        for (const UserInformation_Model& entry : list)
            accounts.push_back(entry.account());
        return accounts;
    }

    // A job of the virtual printer for the friend's shared printer, forwarded on a dispatcher's worker until
    // its upload is stuck.
    void forward_stuck_job()
    {
        UserInformation_Model owner;
        owner.set_account("bob@ex.com");
        owner.set_instance_id(kFriendInstance);
        owner.set_state(1);
        ManageNetObj* net = program->network();
        net->lock_friend_list();
        net->friend_list().push_back(owner);
        net->unlock_friend_list();
        const QString folder = spool + QStringLiteral("/20261214180000");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile page(folder + QStringLiteral("/1.bmp"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("BM");
        page.close();
        Printfer_model job("Laser", "bob@ex.com", to_gbk(QStringLiteral("报告")));
        job.set_text3((folder + QLatin1Char('/')).toStdString());
        job.set_value(1);
        ASSERT_TRUE(program->dispatch_workers().start([this, job] { program->forward_print(job, std::string()); }));
        ASSERT_TRUE(wait_until([&] { return stuck->stuck.load(); }));
    }

    // A friend-list fetch on a dispatcher's worker, as a friend's sign-in starts it, inside its first call.
    void fetch_friends_slowly(const std::string& account)
    {
        const int asked = requests_of(23);
        server().script(23, Scripted::delay(kAnswerDelayMs));
        server().script(68, Scripted::delay(kAnswerDelayMs));
        server().script(66, Scripted::delay(kAnswerDelayMs));
        ManageNetObj* net = program->network();
        ASSERT_TRUE(program->dispatch_workers().start([net, account] { facade().get_friend_list(account, 2, *net); }));
        ASSERT_TRUE(wait_until([&] { return requests_of(23) > asked; }));
    }

    std::vector<QString> log_copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return print_log;
    }
    std::vector<QString> outcomes_copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return outcomes;
    }
    int lines_with(const QString& text)
    {
        int n = 0;
        for (const QString& line : log_copy())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    QString spool;
    std::shared_ptr<StuckPrintFriend> stuck = std::make_shared<StuckPrintFriend>();
    std::unique_ptr<Program> program;
    QTimer ticker;
    std::atomic<int> ticks{0};
    int finished = 0;
    int settled = 0;
    std::atomic<bool> logout_off_gui{false};
    bool stuck_at_finish = false;
    int workers_at_finish = -1;
    std::mutex mutex;
    std::vector<QString> print_log;
    std::vector<QString> outcomes;

private:
    QString kept_data_folder_;
};

const QString kBroken = QStringLiteral("《报告》打印异常无法打印");
const QString kPrinting = QStringLiteral("开始打印");
const QString kFailed = QString::number(static_cast<int>(PrintForward::Outcome::Kind::Failed)) + QLatin1Char(' ');

// A print job stuck mid-upload, then a sign-out and a sign-in again, or a quit.
class ProgramStopPrintTest : public ProgramStopTest {
protected:
    void stop_during_a_stuck_upload(bool quit)
    {
        sign_in("ann@ex.com", "@C++3381|ANN");
        forward_stuck_job();
        if (HasFatalFailure())
            return;
        ticks = 0;
        if (quit)
            EXPECT_TRUE(program->quit());
        else
            sign_out();
        EXPECT_TRUE(stuck->stuck.load()) << "the call returned only once the stuck upload ended";
        EXPECT_EQ(finished, 0) << "the finish waits for the workers";

        // Cut off at the deadline while the upload is still stuck: reported broken; the process may end.
        ASSERT_TRUE(wait_until([&] { return quit ? finished == 1 : settled == 1; }));
        EXPECT_TRUE(stuck->stuck.load());
        EXPECT_GT(ticks.load(), 0) << "the program's thread turned during the wait";
        if (quit) {
            EXPECT_TRUE(stuck_at_finish) << "the process ends at the deadline, not after the upload";
            EXPECT_EQ(workers_at_finish, 1);
        }
        EXPECT_EQ(lines_with(kBroken), 1);
        EXPECT_EQ(outcomes_copy(), std::vector<QString>{kFailed + kBroken});

        // The friend reads again and says it prints: that belongs to a job already reported broken.
        stuck->release();
        ASSERT_TRUE(wait_until([&] { return program->dispatch_workers().running() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(lines_with(kPrinting), 0) << "a job reported broken is never said to print";
        EXPECT_EQ(lines_with(kBroken), 1);
        EXPECT_EQ(outcomes_copy(), std::vector<QString>{kFailed + kBroken});
    }
};

TEST_F(ProgramStopPrintTest, AtASignOutThenTheNextSignInsWorkersRun)
{
    stop_during_a_stuck_upload(false);
    sign_in("bob@ex.com", "@C++3381|BOB");
    std::atomic<bool> ran{false};
    ASSERT_TRUE(program->dispatch_workers().start([&] { ran = true; }));
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
    EXPECT_EQ(outcomes_copy(), std::vector<QString>{kFailed + kBroken});
}

TEST_F(ProgramStopPrintTest, AtAQuit)
{
    stop_during_a_stuck_upload(true);
}

// A friend-list fetch whose every answer comes just under the call's time limit, then a sign-out and a sign-in
// again: the sign-out returns at once, the worker makes no further call, the old friends never reach the new
// sign-in, and the server logout runs before the next sign-in may begin.
TEST_F(ProgramStopTest, ASignOutDuringASlowFriendListDropsItAndTheNextSignInWaitsForTheLogout)
{
    std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
        messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
    ASSERT_EQ(facade().log_in("ann@ex.com", "pw-ann", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                              messages.get(), pending.get(), machines.get()),
              0);
    const std::string instance = id.get();
    sign_in("ann@ex.com", instance);
    fetch_friends_slowly("ann@ex.com");
    const int machine_lists = requests_of(68);
    const int pending_lists = requests_of(66);
    ticks = 0;
    sign_out();
    EXPECT_EQ(program->dispatch_workers().running(), 1) << "the sign-out waited for the worker's call";
    EXPECT_TRUE(program->sign_out_settling());

    ASSERT_TRUE(wait_until([&] { return settled == 1; }));
    EXPECT_GT(ticks.load(), 0);
    std::string datagrams;
    bool logged_out = false;
    for (const std::string& d : server().hole_datagrams()) {
        datagrams += d + "\n";
        // The machine the login chose, not the account: the account alone ends nothing at the server.
        logged_out = logged_out || d.rfind("LOGOUT#" + instance + "#", 0) == 0;
    }
    EXPECT_TRUE(logged_out) << "the sign-out settled before the server logout ran:\n" << datagrams;
    EXPECT_TRUE(logout_off_gui.load()) << "the server logout ran on the program's thread";

    sign_in("bob@ex.com", "@C++3381|BOB");
    ASSERT_TRUE(wait_until([&] { return program->dispatch_workers().running() == 0; }));
    EXPECT_EQ(requests_of(68), machine_lists) << "the stopped worker asked for more";
    EXPECT_EQ(requests_of(66), pending_lists) << "the stopped worker asked for more";
    EXPECT_EQ(friend_accounts(), std::vector<std::string>{}) << "the old sign-in's friends reached the new one";
}

// The same fetch, then a quit: the transfer list is whole on disk before the wait, and the finish comes while
// the worker is still inside its call.
TEST_F(ProgramStopTest, AQuitDuringASlowFriendListSavesFirstAndEndsAtTheDeadline)
{
    sign_in("ann@ex.com", "@C++3381|ANN");
    ManageNetObj* net = program->network();
    net->lock_transfer_list();
    for (int i = 0; i < 3; ++i) {
        TransferRecord record;
        record.set_key("quit-" + std::to_string(i));
        net->transfer_list().push_back(record);
    }
    net->unlock_transfer_list();
    fetch_friends_slowly("ann@ex.com");
    const int machine_lists = requests_of(68);

    EXPECT_TRUE(program->quit());
    EXPECT_EQ(program->dispatch_workers().running(), 1) << "the quit waited for the worker's call";
    // Saved before anything is waited for: a kill now loses nothing.
    ManageNetObj reread(quiet_services());
    reread.load_transfer_list();
    reread.lock_transfer_list();
    std::vector<std::string> keys;
    for (const TransferRecord& record : reread.transfer_list())
        keys.push_back(record.key());
    reread.unlock_transfer_list();
    EXPECT_EQ(keys, (std::vector<std::string>{"quit-0", "quit-1", "quit-2"}));

    ASSERT_TRUE(wait_until([&] { return finished == 1; }));
    EXPECT_EQ(workers_at_finish, 1) << "the finish waited for the worker's call";
    ASSERT_TRUE(wait_until([&] { return program->dispatch_workers().running() == 0; }));
    EXPECT_EQ(requests_of(68), machine_lists) << "the stopped worker asked for more";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
