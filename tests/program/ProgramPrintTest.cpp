// The print road without a window: a Program under QCoreApplication takes the virtual printer's message on its
// pipe, forwards the job through the real connection library to tests/peer_share_host (the friend's client),
// which prints it on a private cupsd's queue; the spool record on the web test peer follows. The outcome is the
// one PrintForward::run returned. Needs root and cupsd (skips otherwise).

#include "AnsweringClient.h"
#include "../support/ForwardRoadParts.h"
#include "WebPeer.h"

#include "../support/WaitUntil.h"
#include "DynamicLibrary.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/SystemServices.h"
#include "core/network/ManageNetObj.h"
#include "print/DevModeSettings.h"
#include "print/JobMessage.h"
#include "printing/PrintQueueDataDriver.h"
#include "printing/WaitingPrintJobs.h"
#include "program/Program.h"
#include "qt/GbkCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace {

using namespace forwardroad;

// The virtual printer's message for a job folder: its pictures, the document, the owner, the printer and the
// settings bytes.
QByteArray print_message(const QString& folder, int pictures, const QString& document, const std::string& owner,
                         const std::string& printer, const std::string& settings)
{
    QByteArray message = "Duvrekprinter#0#" + (folder + "/" + QString::number(pictures)).toUtf8() + "#"
                         + document.toUtf8() + "#x#" + QByteArray::fromStdString(owner) + "#"
                         + QByteArray::fromStdString(printer) + "#2#" + QByteArray::number(int(settings.size()))
                         + "#";
    message.append(settings.data(), static_cast<int>(settings.size()));
    return message;
}

bool send_to_pipe(const QString& path, const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(message);
    socket.flush();
    socket.disconnectFromServer();
    return true;
}

// The friend's client, a print service and the web API; this process's program signed in as the friend of the
// printer's owner, its spool folder below a home given by the case.
class ProgramPrintRoad : public ::testing::Test {
protected:
    struct Ended {
        int kind = -1;
        QByteArray reason;
    };

    void SetUp() override
    {
        if (!cupstest::PrivateCupsd::possible())
            GTEST_SKIP() << cupstest::PrivateCupsd::why_not();
        std::string error;
        ASSERT_TRUE(cups.start(error)) << error;
        ASSERT_TRUE(web.start(&error)) << error;
        data_path = QFileInfo(data.path()).canonicalFilePath();
        host = std::make_unique<AnsweringClient>(
            std::vector<std::string>{"owner@example.com", "printer:Local_Raw_Printer=friend@example.com:1",
                                     AnsweringClient::friend_here("friend@example.com")},
            std::vector<std::string>{"CUPS_SERVER=" + cups.socket, "VARBOLINTE_WEB=" + web.base_url(),
                                     "VARBOLINTE_DATA=" + data_path.toStdString(), "QT_QPA_PLATFORM=offscreen"},
            PEER_SHARE_HOST);
        ASSERT_TRUE(host->ready());
        root = QFileInfo(home.path()).canonicalFilePath();
    }

    void TearDown() override
    {
        if (program == nullptr)
            return;
        // The quit waits for the print workers; nothing is left running.
        program->quit();
        EXPECT_EQ(program->dispatch_workers().running(), 0);
        PrintQueueDataDriver::instance().set_network_manager(nullptr);
    }

    // The program, signed in, with its spool folder at spool_below (inside the test's home).
    void start_program(const QString& spool_below)
    {
        spool = root + "/" + spool_below;
        QDir().mkpath(spool);
        Program::Services services;
        services.make_network_manager = [this] {
            ManageNetObj::Services net;
            net.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
            net.sleep = [](int) {};
            net.web_base = QString::fromStdString(web.base_url());
            return std::make_unique<ManageNetObj>(net);
        };
        services.init_network_manager = [](ManageNetObj&) { return 0; };
        // The friend's engine is reached through the facade; this process listens on nothing.
        services.cont.load_dll = [] { return true; };
        services.cont.listen = [](AcceptCallback, int) { return true; };
        services.cont.set_callbacks = [](TransferFinishedCallback, FileReceivedCallback, TransferProgressCallback,
                                         TransferErrorCallback) { return 0; };
        services.cont.set_app_path = [](const char*) { return 0; };
        services.pipe_path = root + QStringLiteral("/DuvrekPipe");
        services.peer_lan = [] { return LanSetup::none(); };
        services.spool_root = spool;
        services.print_calls.connect = [](const std::string& address, const std::string& peer_id) {
            return PrintForward::connect_with(facade(), address, peer_id);
        };
        services.print_calls.compress = [](const QString& folder, const QString& zip) {
            const std::u16string from = folder.toStdU16String();
            const std::u16string to = zip.toStdU16String();
            return zip_succeeded(zip_compress(zip_library(), from.c_str(), to.c_str(), 1));
        };
        services.print_calls.trace = [](const std::string&) {};
        services.print_calls.make_job_id = [n = std::make_shared<int>(0)] { return "p" + std::to_string((*n)++); };
        program = std::make_unique<Program>(services);
        bool failed = false;
        program->find_network(failed);
        ASSERT_FALSE(failed);
        program->start();
        ASSERT_FALSE(program->pipe_path().isEmpty());
        ManageNetObj& net = *program->network();
        PrintQueueDataDriver::instance().set_network_manager(&net);

        UserInformation_Model own;
        own.set_account("friend@example.com");
        own.set_instance_id("@C++3381|00000000000000A1Z");
        own.set_network_key("lan");
        own.set_state(1);
        net.set_my_user_info(own);
        UserInformation_Model owner;
        owner.set_account("owner@example.com");
        owner.set_instance_id("@C++3381|0000000000000B0BZ");
        owner.set_ip(host->address());
        owner.set_network_key("lan");
        net.lock_friend_list();
        net.friend_list().push_back(owner);
        net.unlock_friend_list();

        QObject::connect(program.get(), &Program::print_finished, program.get(),
                         [this](int kind, const QByteArray& reason) { outcomes.push_back({kind, reason}); });
    }

    // A job folder of two pages below the spool folder.
    QString job_folder(const QString& name)
    {
        const QString folder = spool + "/" + name;
        QDir().mkpath(folder);
        write_page(folder + "/1.bmp", Qt::red);
        write_page(folder + "/2.bmp", Qt::blue);
        return folder;
    }

    static std::string settings()
    {
        std::string settings = DevModeSettings::make({{DevModeSettings::dmCopies, 1}});
        settings[68] = static_cast<char>(220);
        return settings;
    }

    std::string why(std::size_t outcome) const
    {
        return from_gbk(outcomes[outcome].reason.toStdString()).toStdString();
    }

    cupstest::PrivateCupsd cups;
    testpeers::WebPeer web;
    QTemporaryDir data;
    QString data_path;
    std::unique_ptr<AnsweringClient> host;
    QTemporaryDir home;
    QString root;
    QString spool;
    std::unique_ptr<Program> program;
    std::vector<Ended> outcomes;
    const int kSent = static_cast<int>(PrintForward::Outcome::Kind::Sent);
    const int kRefused = static_cast<int>(PrintForward::Outcome::Kind::Refused);
};

} // namespace

TEST_F(ProgramPrintRoad, APrintMessageOnThePipeIsPrintedOnTheFriendsPrinter)
{
    start_program(QStringLiteral("PrintSpool"));
    auto job = [&](const QString& name, const std::string& printer) {
        return print_message(job_folder(name), 2, QStringLiteral("季度报表.doc"), "owner@example.com", printer,
                             settings());
    };

    // Signed in, with the right: printed, two pages, and the spool record at the web API.
    ASSERT_TRUE(send_to_pipe(program->pipe_path(), job(QStringLiteral("20261212150000"), "Local_Raw_Printer")));
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(outcomes[0].kind, kSent) << why(0);
    EXPECT_EQ(from_gbk(outcomes[0].reason.toStdString()), QStringLiteral("《季度报表.doc》开始打印"));
    std::string args;
    std::string document;
    ASSERT_TRUE(cups.wait_for_document(args, document)) << cupstest::read_all(cups.root + "/log/error_log");
    EXPECT_EQ(pdf_pages(document), 2);
    EXPECT_FALSE(QFileInfo::exists(spool + "/20261212150000"));
    EXPECT_EQ(program->usage_counter(MainTimer::PrintJob), 1);
    EXPECT_EQ(wait_for_record(web, "p0", "status", 2)["accept_email"].asString(), "owner@example.com");

    // A printer the friend does not share: refused by his engine, and the run says so.
    ASSERT_TRUE(send_to_pipe(program->pipe_path(), job(QStringLiteral("20261212150100"), "No_Such_Printer")));
    ASSERT_TRUE(wait_until([&] { return outcomes.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(outcomes[1].kind, kRefused) << why(1);
}

// Jobs the virtual printer made while nobody was signed in, their message in the code page as its backend writes
// it, under a home whose path holds Chinese: at the sign-in they reach the friend's printer, and both sides'
// print histories (the spool records the sender posts and the friend updates) name them whole. The next
// sign-in finds nothing more.
TEST_F(ProgramPrintRoad, JobsThatWaitedForTheSignInKeepTheirNamesOnTheRoad)
{
    start_program(QStringLiteral("张三/DuvrekData/PrintSpool"));
    const std::vector<QString> names = {QStringLiteral("打印示例.txt"), QStringLiteral("report.txt")};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString folder = job_folder(QStringLiteral("job2026121415000%1_7").arg(i));
        JobFacts facts;
        facts.last_page_path = (folder + "/2.bmp").toStdString();
        facts.document = names[i].toStdString();
        facts.owner = "owner@example.com";
        facts.printer_key = "Local_Raw_Printer";
        facts.settings = settings();
        std::string message;
        ASSERT_TRUE(build_job_message(facts, message));
        QFile file(folder + "/" + waiting_print_jobs::kMessageFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(message.data(), static_cast<qint64>(message.size()));
        file.close();
    }

    program->signed_in();
    ASSERT_TRUE(wait_until([&] { return outcomes.size() == names.size(); }, std::chrono::seconds(60)));
    // The jobs go side by side: compared without their order.
    std::set<std::string> said;
    std::set<std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(outcomes[i].kind, kSent) << why(i);
        said.insert(why(i));
        expected.insert("《" + names[i].toStdString() + "》开始打印");
    }
    EXPECT_EQ(said, expected);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string args;
        std::string document;
        ASSERT_TRUE(cups.wait_for_document(args, document, static_cast<int>(i))) << cups.log();
        EXPECT_EQ(pdf_pages(document), 2);
    }
    std::set<std::string> histories;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Json::Value record = wait_for_record(web, "p" + std::to_string(i), "status", 2);
        EXPECT_EQ(record["status"].asInt(), 2) << "printed, as the friend's client reports it";
        EXPECT_EQ(record["origin_email"].asString(), "friend@example.com");
        EXPECT_EQ(record["accept_email"].asString(), "owner@example.com");
        histories.insert(record["file_name"].asString());
    }
    EXPECT_EQ(histories, std::set<std::string>({names[0].toStdString(), names[1].toStdString()}));
    EXPECT_TRUE(waiting_print_jobs::messages(spool).empty());
    EXPECT_EQ(QDir(spool).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

    // Nothing comes back at the next sign-in: no job is counted or started.
    program->signed_in();
    EXPECT_EQ(program->usage_counter(MainTimer::PrintJob), static_cast<int>(names.size()));
    EXPECT_EQ(program->dispatch_workers().running(), 0);
    EXPECT_EQ(outcomes.size(), names.size());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    // The connection library's threads may still run: leave without the loaded libraries' finalizers.
    std::_Exit(result);
}
