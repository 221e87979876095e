// A print job forwarded by this process (the sending client's print thread) to tests/peer_share_host (the
// friend's client, behind the real connection library), printed there on a private cupsd's queue or held until
// released; the spool record on the web test peer follows. Needs root and cupsd (skips otherwise).

#include "AnsweringClient.h"
#include "../support/ForwardRoadParts.h"
#include "WebPeer.h"

#include "DynamicLibrary.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/SystemServices.h"
#include "core/network/ManageNetObj.h"
#include "print/DevModeSettings.h"
#include "program/PrintForward.h"
#include "printing/PrintQueueDataDriver.h"
#include "qt/GbkCodec.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace forwardroad;

// Three jobs go through one cupsd, one host and one web peer, so their order matters: the later
// calls to wait_for_document pass 1 and 2, the number of jobs already printed by then.
TEST(ForwardToAFriendsPrinter, PrintedAtOnceOrHeldUntilReleased)
{
    if (!cupstest::PrivateCupsd::possible())
        GTEST_SKIP() << cupstest::PrivateCupsd::why_not();
    cupstest::PrivateCupsd cups;
    std::string error;
    ASSERT_TRUE(cups.start(error)) << error;
    testpeers::WebPeer web;
    ASSERT_TRUE(web.start(&error)) << error;
    QTemporaryDir data;
    const QString data_path = QFileInfo(data.path()).canonicalFilePath();
    // Two accounts share the same printer with different rights. The number after the account
    // decides the road: 1 (friend) prints at once, 2 (viewer) leaves the job with the owner until
    // it is released.
    AnsweringClient host({"owner@example.com", "printer:Local_Raw_Printer=friend@example.com:1,viewer@example.com:2",
                          AnsweringClient::friend_here("friend@example.com"),
                          AnsweringClient::friend_here("viewer@example.com")},
                         {"CUPS_SERVER=" + cups.socket, "VARBOLINTE_WEB=" + web.base_url(),
                          "VARBOLINTE_DATA=" + data_path.toStdString(), "QT_QPA_PLATFORM=offscreen"},
                         PEER_SHARE_HOST);
    ASSERT_TRUE(host.ready());

    // No interfaces are reported and sleeps return at once, so nothing here depends on the
    // machine's network or on real waiting; web requests go to the test peer.
    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    services.web_base = QString::fromStdString(web.base_url());
    ManageNetObj net(services);
    PrintQueueDataDriver::instance().set_network_manager(&net);
    UserInformation_Model owner;
    owner.set_account("owner@example.com");
    owner.set_instance_id("@C++3381|0000000000000B0BZ");
    owner.set_ip(host.address());
    owner.set_network_key("lan");
    // The friend list is only touched between lock and unlock. This one record leads the job to
    // the host: its account matches the job's owner and its address is the host's.
    net.lock_friend_list();
    net.friend_list().push_back(owner);
    net.unlock_friend_list();

    QTemporaryDir spool;
    // Symlinks in the temporary path are resolved first, because PrintForward refuses job folders
    // that do not really lie under the spool root it is given.
    const QString root = QFileInfo(spool.path()).canonicalFilePath();
    std::vector<std::string> balloons;
    // Starts from the program's own calls and replaces some of them. What is not replaced, such as
    // spool_add, stays as program() set it.
    PrintForward::Calls calls = PrintForward::program();
    calls.connect = [](const std::string& address, const std::string& peer_id) {
        return PrintForward::connect_with(facade(), address, peer_id);
    };
    calls.compress = [](const QString& folder, const QString& zip) {
        // The two strings are named so that their buffers outlive the zip_compress call, which
        // only gets pointers.
        const std::u16string from = folder.toStdU16String();
        const std::u16string to = zip.toStdU16String();
        return zip_succeeded(zip_compress(zip_library(), from.c_str(), to.c_str(), 1));
    };
    // Balloon texts arrive in GBK and are kept as UTF-8, so that they can be compared with the
    // literals in this source.
    calls.balloon = [&](const std::string& text) { balloons.push_back(from_gbk(text).toStdString()); };
    calls.trace = [](const std::string&) {};
    std::vector<std::string> log_lines;
    calls.log = [&](const std::string& text) { log_lines.push_back(from_gbk(text).toStdString()); };
    const std::string settings = [] {
        std::string bytes = DevModeSettings::make({{DevModeSettings::dmCopies, 2}, {DevModeSettings::dmOrientation, 2}});
        // Byte 68 is the low byte of dmSize in a DEVMODEW. The cast is needed because 220 does not
        // fit a signed char.
        bytes[68] = static_cast<char>(220);
        return bytes;
    }();

    // Runs one job from page images to outcome and checks that neither folder nor zip stays
    // behind. The outcome's reason is added after the run as the last balloon, where the callers
    // look for the title's message.
    auto send = [&](const std::string& sender, const std::string& job_id, const QString& name,
                    const QString& title = QStringLiteral("report.doc")) {
        UserInformation_Model own;
        own.set_account(sender);
        own.set_instance_id("@C++3381|00000000000000A1Z");
        own.set_network_key("lan");
        // The same net plays each sender in turn; the own record set here decides which right the
        // host applies.
        net.set_my_user_info(own);
        const QString folder = root + "/" + name;
        QDir().mkpath(folder);
        write_page(folder + "/1.bmp", Qt::red);
        write_page(folder + "/2.bmp", Qt::blue);
        // A fixed id lets the test find this job's record on the web peer and name it in the
        // release command.
        calls.make_job_id = [job_id] { return job_id; };
        Printfer_model job("Local_Raw_Printer", "owner@example.com", to_gbk(title));
        job.set_text3((folder + "/").toStdString());
        job.set_value(2);
        balloons.clear();
        const PrintForward::Outcome outcome = PrintForward(&net, calls, root).run(job, settings);
        EXPECT_EQ(outcome.kind, PrintForward::Outcome::Kind::Sent) << from_gbk(outcome.reason).toStdString();
        balloons.push_back(from_gbk(outcome.reason).toStdString());
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_FALSE(QFileInfo::exists(folder + ".zip"));
    };

    // All rights: printed at once, two pages in two copies.
    send("friend@example.com", "e0", "20261212150000");
    EXPECT_NE(std::find(balloons.begin(), balloons.end(), "《report.doc》开始打印"), balloons.end());
    std::string args;
    std::string document;
    ASSERT_TRUE(cups.wait_for_document(args, document)) << cupstest::read_all(cups.root + "/log/error_log");
    EXPECT_EQ(pdf_pages(document), 2);
    // Copies travel as a print argument and not as repeated pages: the document has 2 pages, and
    // the first line of the arguments holds the 2 from dmCopies.
    EXPECT_EQ(args.substr(0, args.find('\n')), "2");
    EXPECT_EQ(wait_for_record(web, "e0", "status", 2)["status"].asInt(), 2);
    EXPECT_EQ(wait_for_record(web, "e0", "status", 2)["accept_email"].asString(), "owner@example.com");

    // Browse right: the owner holds the job; it prints once released.
    send("viewer@example.com", "f0", "20261212150100");
    EXPECT_NE(std::find(balloons.begin(), balloons.end(), "《report.doc》开始打印"), balloons.end());
    // While the job is held its record stays at status 1 and already names a file; status 2 comes
    // only with the release below.
    EXPECT_FALSE(wait_for_record(web, "f0", "status", 1)["file_path"].asString().empty());
    host.command("release f0");
    EXPECT_EQ(host.wait_line("@@ released", 30000), "@@ released 1");
    EXPECT_EQ(wait_for_record(web, "f0", "status", 2)["status"].asInt(), 2);
    ASSERT_TRUE(cups.wait_for_document(args, document, 1)) << cupstest::read_all(cups.root + "/log/error_log");
    EXPECT_EQ(pdf_pages(document), 2);
    EXPECT_NE(std::find(log_lines.begin(), log_lines.end(), "打印队列上传到WEB服务器:成功"), log_lines.end());

    // A title with separators and a leading "../" prints as one job all the same.
    send("friend@example.com", "g0", "20261212150200", QStringLiteral("../季度/錦旗\\v2.doc"));
    ASSERT_TRUE(cups.wait_for_document(args, document, 2)) << cupstest::read_all(cups.root + "/log/error_log");
    EXPECT_EQ(pdf_pages(document), 2);
    EXPECT_EQ(wait_for_record(web, "g0", "status", 2)["status"].asInt(), 2);
    // The driver is a single instance for the process and net is a local of this test, so the
    // pointer is withdrawn before net is destroyed.
    PrintQueueDataDriver::instance().set_network_manager(nullptr);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // _Exit does not flush stdio buffers, so without this the end of the test report could be lost
    // when the output is a pipe.
    std::fflush(stdout);
    // The connection library's threads may still run: leave without the loaded libraries' finalizers.
    std::_Exit(result);
}
