// The dispatcher and the timer inside a real main window: messages from the pipe and from the datagram
// listener's thread, the share dialog of a "shareFile" request, usage posts reaching the web test peer, and
// the update restart accepted in the title bar.
#include "../mainwindow/MainWindowFixture.h"
#include "../support/RouterTargets.h"

#include "WebPeer.h"
#include "StringArchive.h"
#include "archive/ArchiveFiles.h"
#include "core/Prompts.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/TitleBar.h"
#include "core/network/ManageNetObj.h"
#include "FakeConnection.h"
#include "Printing.h"
#include "peer/ClientAction.h"
#include "peer/LanSetup.h"
#include "printing/pages/C_MyPrinterBox.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/WaitingPrintJobs.h"
#include "print/DevModeSettings.h"
#include "print/JobMessage.h"
#include "qt/GbkCodec.h"
#include "sharing/ShareDialog.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "sharing/pages/Share_Table.h"
#include "sharing/lbrowse.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <thread>

namespace {

class WindowDispatchTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(web.start());
    }

    // A window whose web API is the test peer and whose timer reads the test's clock.
    MainWidget& build_with_peer()
    {
        Services s = services();
        const QString base = QString::fromStdString(web.base_url());
        auto make = s.make_network_manager;
        s.make_network_manager = [base] {
            ManageNetObj::Services net;
            net.interfaces = [] {
                NetworkInterfaceInfo info;
                info.name = "eth0";
                info.up = true;
                info.ipv4 = {{"192.168.1.5", "255.255.255.0", "192.168.1.255"}};
                info.hardware = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
                return std::vector<NetworkInterfaceInfo>{info};
            };
            net.sleep = [](int) {};
            net.web_base = base;
            net.web_limits.timeout_ms = 3000;
            net.machine_key = "0123456789ABCDEF";
            net.computer_name = "desk-7";
            return std::make_unique<ManageNetObj>(net);
        };
        s.clock = [this] { return now; };
        EXPECT_TRUE(open(s));
        return *window;
    }

    void sign_in(MainWidget& w, const std::string& account)
    {
        ManageNetObj* net = w.get_manage_net_obj();
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account(account);
        own.set_state(1);
        net->set_my_user_info(own);
        net->set_signed_in(true);
    }

    testpeers::WebPeer web;
    QDateTime now = QDateTime(QDate(2026, 12, 12), QTime(10, 0));
};

TEST_F(WindowDispatchTest, UsageCountersReachTheWebPeerInOrder)
{
    MainWidget& w = build_with_peer();
    sign_in(w, "alice@example.com");
    for (int i = 0; i < 3; ++i)
        w.count_print_job();
    w.count_chat_message();
    w.count_transfer();
    w.count_friend_request();
    for (int i = 0; i < 1501; ++i) {
        now = now.addMSecs(200);
        w.usage_timer()->tick();
    }
    ASSERT_TRUE(wait_until([&] { return web.received("SoftRecord/pub_record").size() >= 4; }));
    // Posted in type order; parallel connections may reorder their arrival, so they are compared by type.
    std::vector<testpeers::WebRequest> posts = web.received("SoftRecord/pub_record");
    ASSERT_EQ(posts.size(), 4u);
    std::sort(posts.begin(), posts.end(), [](const testpeers::WebRequest& a, const testpeers::WebRequest& b) {
        return a.form().at("type") < b.form().at("type");
    });
    const std::vector<std::pair<std::string, std::string>> expected = {{"1", "1"}, {"2", "3"}, {"3", "1"}, {"4", "1"}};
    for (std::size_t i = 0; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].method, "POST");
        EXPECT_EQ(posts[i].content_type, "application/x-www-form-urlencoded");
        EXPECT_EQ(posts[i].form().at("email"), "alice@example.com");
        EXPECT_EQ(posts[i].form().at("type"), expected[i].first);
        EXPECT_EQ(posts[i].form().at("num"), expected[i].second);
    }
    // The LAN report went out two minutes in, on its own.
    ASSERT_TRUE(wait_until([&] { return !web.received("SoftRecord/lan_record").empty(); }));
    EXPECT_EQ(web.received("SoftRecord/lan_record")[0].body, "pc=0&dk=1");
}

// The program's own targets, where the page or signal they reach exists in this build.
TEST_F(WindowDispatchTest, MessagesReachTheWindowsPagesAndSignals)
{
    MainWidget& w = build();
    // With the window's steps the router has every target it calls.
    EXPECT_EQ(empty_router_targets(program->program_targets()), std::vector<std::string>{});
    ManageNetObj* net = w.get_manage_net_obj();
    int auto_logins = 0;
    std::vector<int> refreshes;
    QObject::connect(&w, &MainWidget::signalAutoLogin, &w, [&] { ++auto_logins; });
    QObject::connect(&w, &MainWidget::signal_data_driver_need_refresh_from_ui, &w,
                     [&](int code) { refreshes.push_back(code); });
    std::vector<QString> prompts;
    set_prompt_responder([&](const Prompt& p) {
        prompts.push_back(p.title + "|" + p.text);
        return false;
    });

    // Signed out: the friend and group messages are dropped, a usable network signs in again.
    program->dispatch_message("login#bob@x.cn,ID1");
    program->dispatch_message("Duvrekprinter#2");
    EXPECT_FALSE(w.isVisible()) << "a printer message needs a signed-in user";
    program->dispatch_message("networkisok");
    ASSERT_TRUE(wait_until([&] { return auto_logins == 1; }));

    sign_in(w, "me@x.cn");
    program->dispatch_message("networkisok");
    program->dispatch_message("Duvrekprinter#2");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(auto_logins, 1) << "signed in, the network message changes nothing";

    // A share notice shows its balloon and the friends' shares page lists again; the own shares stay.
    Middle_Left_ShareFile_List* shares = w.getMainMiddle()->get_mian_right()->get_share_file_list();
    ASSERT_NE(shares, nullptr);
    const unsigned long long friends_fills = shares->friends_table()->fills_started();
    const unsigned long long own_fills = shares->own_table()->fills_started();
    program->dispatch_message(QByteArray("msg#fileshare,") + QStringLiteral("  共享了文件《计划》").toUtf8());
    ASSERT_TRUE(wait_until([&] { return !tray->balloons.empty(); }));
    EXPECT_EQ(tray->balloons.back().title, QStringLiteral("文件共享"));
    EXPECT_EQ(tray->balloons.back().text, QStringLiteral("  共享了文件《计划》"));
    EXPECT_EQ(tray->balloons.back().milliseconds, 3000);
    ASSERT_TRUE(wait_until([&] { return shares->friends_table()->fills_started() > friends_fills; }))
        << "the friends' shares page did not reload";
    EXPECT_EQ(shares->own_table()->fills_started(), own_fills);

    program->dispatch_message("msg#GROUP_PRINTER,40");
    EXPECT_EQ(refreshes, std::vector<int>{40});

    program->dispatch_message("msg#MsgOfAddFriend,bob@x.cn,me@x.cn,");
    EXPECT_EQ(prompts, std::vector<QString>{QStringLiteral("好友提示|bob@x.cn邀请你加为好友")});
    EXPECT_EQ(w.friend_request_count(), 1);

    StringArchive a(std::string{});
    a.write_string("duvrek");
    a.write_int(1002);
    a.write_int(1);
    a.write_string("bob@x.cn");
    a.write_string("@C++3381|B0B");
    a.write_string("HP");
    a.write_int(1);
    a.write_string("Office");
    program->dispatch_message(QByteArray::fromStdString("msg#printshare," + a.text() + ","));
    auto printers = [net] {
        net->lock_share_print_list();
        const std::size_t n = net->friend_print_list().size();
        net->unlock_share_print_list();
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return printers() == 1; }));

    // The server signs this client out, through the network library.
    program->dispatch_message("offline", MainDispatcher::Source::Library);
    ASSERT_TRUE(wait_until([&] { return !w.isVisible(); }));
    EXPECT_FALSE(net->is_signed_in());
    set_prompt_responder({});
}

// The printer page of a signed-in window, its local printers from the recording print layer; bob, a friend, is
// online at loopback with one instance, listed as the server's friend reply lists him. The window listens on no
// fixed port: the messages these cases mean are the only ones it gets (on the shared ports other test programs'
// clients relay their server's sign-outs and friend notices to whoever holds them).
class FriendPrinterPageTest : public WindowDispatchTest {
protected:
    void SetUp() override
    {
        WindowDispatchTest::SetUp();
        set_printing(std::make_shared<RecordingPrinting>(
            std::vector<PrinterEntry>{{"Brother", "Brother HL-1110", "", 1}}));
        Services s = services();
        s.peer_lan = [] { return LanSetup::none(); };
        ASSERT_TRUE(open(s));
        sign_in(*window, "me@x.cn");
        net = window->get_manage_net_obj();
        UserInformation_Model bob;
        bob.set_account("bob@x.cn");
        bob.set_ip("127.0.0.1");
        bob.set_instance_id(kBob);
        bob.set_state(1);
        net->lock_friend_list();
        net->friend_list().push_back(bob);
        net->unlock_friend_list();
        page = window->getMainMiddle()->get_print_page();
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        WindowDispatchTest::TearDown();
        set_printing(nullptr);
    }

    // The "duvrek 1002" items of bob's printer HP, shared, shown, named "Office".
    static void announcement(StringArchive& a)
    {
        a.write_int(1);
        a.write_string("bob@x.cn");
        a.write_string(kBob);
        a.write_string("HP");
        a.write_int(1);
        a.write_string("Office");
    }

    std::size_t listed_printers_of_bob()
    {
        net->lock_share_print_list();
        const auto n = std::count_if(net->friend_print_list().begin(), net->friend_print_list().end(),
                                     [](const UserSharePrint& p) { return p.owner_account() == "bob@x.cn"; });
        net->unlock_share_print_list();
        return static_cast<std::size_t>(n);
    }
    std::size_t page_rows() const { return page->friend_box() != nullptr ? page->friend_box()->rows().size() : 0; }

    static constexpr const char* kBob = "@C++3381|B0B";
    ManageNetObj* net = nullptr;
    DK_PrintfFrom* page = nullptr;
};

// A friend's client signs out: the printers it shared leave the printer page at once, without another reload.
TEST_F(FriendPrinterPageTest, AFriendsSignOutTakesHisPrintersOffThePrinterPage)
{
    StringArchive a(std::string{});
    a.write_string("duvrek");
    a.write_int(1002);
    announcement(a);
    program->dispatch_message(QByteArray::fromStdString("msg#printshare," + a.text() + ","));
    ASSERT_TRUE(wait_until([&] { return listed_printers_of_bob() == 1 && page_rows() == 1; }));

    program->dispatch_message(QByteArray::fromStdString(std::string("logout#bob@x.cn,") + kBob));
    ASSERT_TRUE(wait_until([&] { return listed_printers_of_bob() == 0 && page_rows() == 0; }))
        << listed_printers_of_bob() << " listed, " << page_rows() << " on the page";
}

// The same announcement over a direct peer connection: the page lists the printer as it does for the server's.
TEST_F(FriendPrinterPageTest, APrinterAnnouncedOverAPeerConnectionReachesThePrinterPage)
{
    ClientAction* engine = program->peer_engine();
    ASSERT_NE(engine, nullptr);
    auto connection = std::make_unique<FakeConnection>();
    StringArchive hello(std::string{});
    hello.write_string("duvrek");
    hello.write_int(1000);
    connection->push_text(hello.text());
    StringArchive a(std::string{});
    a.write_string("duvrek");
    a.write_int(1002);
    announcement(a);
    connection->push_text(a.text());
    engine->connection_handler(std::move(connection));
    ASSERT_TRUE(wait_until([&] { return page_rows() == 1; }))
        << listed_printers_of_bob() << " listed, " << page_rows() << " on the page";
    EXPECT_EQ(listed_printers_of_bob(), 1u);
}

TEST_F(WindowDispatchTest, ShareFileOpensTheShareDialogForThePath)
{
    MainWidget& w = build();
    const QString folder = home() + QStringLiteral("/共享的文件夹");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/报告.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    program->dispatch_message(QByteArray("shareFile#") + file.fileName().toUtf8());
    lbrowse* browser = w.getMainMiddle()->get_mian_left()->get_lbrowse();
    ASSERT_NE(browser->get_share_dialog(), nullptr);
    EXPECT_EQ(from_gbk(browser->get_share_dialog()->path()), file.fileName());
    EXPECT_EQ(browser->get_share_dialog()->mode(), 0) << "not shared yet: a new share";
    EXPECT_TRUE(browser->get_share_dialog()->isVisible());
    EXPECT_TRUE(w.isVisible());

    // A path that is already one of the own shares opens the dialog to change it.
    sign_in(w, "me@x.cn");
    ShareFile share;
    share.set_owner_email("me@x.cn");
    DK_Files entry;
    entry.set_path(to_gbk(folder));
    share.set_file(entry);
    browser->add_share(share);
    program->dispatch_message(QByteArray("shareFile#") + folder.toUtf8() + "/");
    ASSERT_NE(browser->get_share_dialog(), nullptr);
    EXPECT_EQ(from_gbk(browser->get_share_dialog()->path()), folder);
    EXPECT_EQ(browser->get_share_dialog()->mode(), 1);
}

TEST_F(WindowDispatchTest, ShareFileOfAMissingPathOnlyShowsTheWindow)
{
    MainWidget& w = build();
    program->dispatch_message(QByteArray("shareFile#") + (home() + QStringLiteral("/gone")).toUtf8());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.getMainMiddle()->get_mian_left()->get_lbrowse()->get_share_dialog(), nullptr);
}

TEST_F(WindowDispatchTest, DatagramMessagesAreHandledOnTheGuiThread)
{
    MainWidget& w = build();
    sign_in(w, "me@x.cn");
    MainDispatcher::Targets t = program->program_targets();
    QThread* asked_on = nullptr;
    std::vector<std::string> workers;
    t.ask_friend_request = [&](const std::string&) {
        asked_on = QThread::currentThread();
        return true;
    };
    t.friend_worker = [&](int kind, const std::string& s1, const std::string&, const std::string&) {
        workers.push_back(std::to_string(kind) + " " + s1);
    };
    t.share_file = [&](const std::string& path) { workers.push_back("share " + path); };
    program->set_dispatcher_targets(t);

    std::thread listener([&] {
        program->on_datagram_message("msg#MsgOfAddFriend,bob@x.cn,me@x.cn,");
        // Share requests are the pipe's alone.
        program->on_datagram_message("shareFile#/etc");
    });
    listener.join();
    ASSERT_TRUE(wait_until([&] { return asked_on != nullptr; }));
    EXPECT_EQ(asked_on, w.thread());
    ASSERT_TRUE(wait_until([&] { return !workers.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(workers, (std::vector<std::string>{"1 bob@x.cn"}));
    EXPECT_EQ(w.friend_request_count(), 1);
}

TEST_F(WindowDispatchTest, PrintMessageThroughThePipeYieldsTheJob)
{
    MainWidget& w = build();
    sign_in(w, "me@x.cn");
    MainDispatcher::Targets t = program->program_targets();
    std::vector<Printfer_model> jobs;
    std::vector<std::string> settings;
    t.start_print = [&](const Printfer_model& job, const std::string& s) {
        jobs.push_back(job);
        settings.push_back(s);
    };
    program->set_dispatcher_targets(t);

    std::string record(220, '\0');
    record[0] = 'P';
    record[86] = 2; // two copies
    record[200] = '\x7f';
    QByteArray message = "Duvrekprinter#0#" + (home() + QStringLiteral("/spool/j1/8")).toUtf8()
                         + "#" + QStringLiteral("季度报表").toUtf8() + "#x#bob@x.cn#HP LaserJet#2#220#";
    message.append(record.data(), 220);
    QLocalSocket socket;
    socket.connectToServer(program->pipe_path());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(message);
    socket.flush();
    socket.disconnectFromServer();
    ASSERT_TRUE(wait_until([&] { return !jobs.empty(); }));
    EXPECT_EQ(jobs[0].text1(), "HP LaserJet");
    EXPECT_EQ(jobs[0].text2(), "bob@x.cn");
    EXPECT_EQ(from_gbk(jobs[0].text3()), home() + QStringLiteral("/spool/j1/"));
    EXPECT_EQ(from_gbk(jobs[0].text4()), QStringLiteral("季度报表"));
    EXPECT_EQ(jobs[0].value(), 4);
    EXPECT_EQ(settings[0], record);
    EXPECT_EQ(w.usage_counter(MainTimer::PrintJob), 1);
}

TEST_F(WindowDispatchTest, AcceptedUpdateWritesTheRestartFlagAndCloses)
{
    const std::string loadtime = QFile::encodeName(data_folder + QStringLiteral("loadtime.dk")).toStdString();
    ASSERT_TRUE(write_archive_file(loadtime, [](ArchiveOut& ar) {
        int hours = 3, minutes = 15;
        std::string date = "2026/12/12";
        int flag = 0;
        ar << hours << minutes << date << flag;
    }));
    MainWidget& w = build();
    w.show_window(true);
    TitleBar* bar = w.get_title_bar();
    bar->set_question([](QWidget*, const QString&, const QString&) { return true; });
    w.slot_SoftUpdateIsReady(1);
    bar->slot_StartSoftUpdate();

    int hours = 0, minutes = 0, flag = 0;
    std::string date;
    // Written off the window's thread; the close follows the write.
    ASSERT_TRUE(wait_until([&] { return !w.isVisible(); })) << "the program did not close for the restart";
    ASSERT_TRUE(read_archive_file(loadtime, [&](ArchiveIn& ar) { ar >> hours >> minutes >> date >> flag; }));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(hours, 3);
    EXPECT_EQ(date, "2026/12/12");
    EXPECT_FALSE(w.isVisible()) << "the program closes for the watchdog to restart it";
    EXPECT_FALSE(tray->shown);
}

} // namespace

// The virtual printer's jobs: one that came by the pipe while somebody was signed in is not handed on again at
// the next sign-in; one made while the program was stopped goes at the next sign-in, once.
TEST_F(WindowDispatchTest, WaitingPrintJobsGoOnceAtSignIn)
{
    MainWidget& w = build();
    MainDispatcher::Targets t = program->program_targets();
    std::vector<Printfer_model> jobs;
    t.start_print = [&](const Printfer_model& job, const std::string&) { jobs.push_back(job); };
    program->set_dispatcher_targets(t);
    auto make_job = [&](const QString& name) {
        const QString folder = data_folder + QStringLiteral("PrintSpool/") + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        std::string record(220, '\0');
        record[86] = 1;
        QByteArray message = "Duvrekprinter#0#" + (folder + QStringLiteral("/1.bmp")).toUtf8() + "#" + name.toUtf8()
                             + "#0#bob@x.cn#HP#1#220#";
        message.append(record.data(), 220);
        QFile file(folder + QStringLiteral("/job.msg"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(message);
        return message;
    };

    sign_in(w, "me@x.cn");
    const QByteArray live = make_job(QStringLiteral("live"));
    QLocalSocket socket;
    socket.connectToServer(program->pipe_path());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(live);
    socket.flush();
    socket.disconnectFromServer();
    ASSERT_TRUE(wait_until([&] { return !jobs.empty(); }));

    make_job(QStringLiteral("stopped"));
    program->signed_in();
    program->signed_in();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(from_gbk(jobs[0].text4()), QStringLiteral("live"));
    EXPECT_EQ(from_gbk(jobs[1].text4()), QStringLiteral("stopped"));
}

// The backend writes a waiting job's message in the code page: its document name and its folder, under a home
// whose path may hold Chinese, reach the job whole at the next sign-in, and the job is claimed, so nothing comes
// back at the sign-in after.
TEST_F(WindowDispatchTest, WaitingJobsInTheBackendsCodePageKeepTheirNamesAndFolders)
{
    struct Case {
        QString home;
        QString document;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral("打印示例.txt")},
        {QStringLiteral("张三的家"), QStringLiteral("report.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.toStdString() + " " + c.document.toStdString());
        data_folder = home() + "/" + c.home + QStringLiteral("/DuvrekData/");
        const QString folder = data_folder + QStringLiteral("PrintSpool/job20261214180000_7");
        ASSERT_TRUE(QDir().mkpath(folder));
        JobFacts facts;
        facts.last_page_path = (folder + QStringLiteral("/1.bmp")).toStdString();
        facts.document = c.document.toStdString();
        facts.owner = "bob@x.cn";
        facts.printer_key = "HP";
        facts.settings = DevModeSettings::make({{DevModeSettings::dmCopies, 1}});
        std::string message;
        ASSERT_TRUE(build_job_message(facts, message));
        QFile file(folder + QStringLiteral("/job.msg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(message.data(), static_cast<qint64>(message.size()));
        file.close();

        MainWidget& w = build();
        MainDispatcher::Targets t = program->program_targets();
        std::vector<Printfer_model> jobs;
        t.start_print = [&](const Printfer_model& job, const std::string&) { jobs.push_back(job); };
        program->set_dispatcher_targets(t);
        sign_in(w, "me@x.cn");
        program->signed_in();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(from_gbk(jobs[0].text4()).toStdString(), c.document.toStdString());
        EXPECT_EQ(from_gbk(jobs[0].text3()).toStdString(), (folder + "/").toStdString());
        EXPECT_TRUE(waiting_print_jobs::messages(data_folder + QStringLiteral("PrintSpool")).empty());
        program->signed_in();
        EXPECT_EQ(jobs.size(), 1u) << "the job went once";
        window.reset();
    }
}
