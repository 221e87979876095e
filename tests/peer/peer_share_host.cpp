// A friend's client as far as its shares go: the real peer engine and network manager behind the real
// libVL_cont.so, listening on port 9765 of VARBOLINTE_BIND. The shares come from the command line:
//
//   peer_share_host <own account> <path>=<account>:<right>[,<account>:<right>...][|<owner>] ...
//
// A share without "|<owner>" belongs to the own account; an argument "printer:<name>=<account>:<right>,..."
// shares an own printer. Print jobs print through the system's print service (CUPS_SERVER), with job folders in
// VARBOLINTE_DATA and spool records on VARBOLINTE_WEB. Lines for the test start with "@@ " ("ready", "busy",
// "not listening", "released <n>"); "release <spool id>" on standard input prints that held job; "quit", or
// the input's end, ends the program.

#include "core/facade/SYSTEM_DK.h"
#include "peer/ClientAction.h"
#include "peer/ContPeerConnection.h"
#include "peer/ManageNetObj.h"
#include "printing/PrintQueueDataDriver.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include "DynamicLibrary.h"

#include <QGuiApplication>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex out_mutex;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(out_mutex);
    std::printf("@@ %s\n", line.c_str());
    std::fflush(stdout);
}

// The engine names connections by int; the library by pointer.
class Handles {
public:
    int add(VL_ContHandle handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_[++last_] = handle;
        return last_;
    }
    VL_ContHandle get(int id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(id);
        return it == handles_.end() ? nullptr : it->second;
    }
    VL_ContHandle take(int id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(id);
        if (it == handles_.end())
            return nullptr;
        VL_ContHandle handle = it->second;
        handles_.erase(it);
        return handle;
    }

private:
    std::mutex mutex_;
    std::map<int, VL_ContHandle> handles_;
    int last_ = 0;
};

Handles handles;
ClientAction* engine = nullptr;

int on_accept(VL_ContHandle connection, const char* request)
{
    engine->start_connection_thread(handles.add(connection), request != nullptr ? request : "");
    return 0;
}

// True when the UDP port is taken on the address (UDT listens on UDP).
bool port_taken(const std::string& address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

// "<path>=<account>:<right>,...[|<owner>]"
ShareFile parse_share(const std::string& spec, const std::string& own)
{
    ShareFile share;
    std::string rest = spec;
    share.set_owner_email(own);
    const std::size_t bar = rest.find('|');
    if (bar != std::string::npos) {
        share.set_owner_email(rest.substr(bar + 1));
        rest = rest.substr(0, bar);
    }
    const std::size_t eq = rest.find('=');
    const std::string path = rest.substr(0, eq);
    DK_Files entry;
    entry.set_name(to_gbk(QString::fromStdString(path).section('/', -1)));
    entry.set_path(to_gbk(QString::fromStdString(path)));
    entry.set_type_text(to_gbk(QStringLiteral("文件夹")));
    entry.set_kind(3);
    share.set_file(entry);
    std::vector<FilePermission> grants;
    const QStringList items = QString::fromStdString(rest.substr(eq + 1)).split(',', Qt::SkipEmptyParts);
    for (const QString& grant : items)
        grants.emplace_back(grant.section(':', 0, 0).toStdString(), grant.section(':', 1, 1).toInt());
    share.set_permissions(grants);
    return share;
}

} // namespace

int main(int argc, char** argv)
{
    // Pages are painted for the print service, which needs a GUI application (off screen).
    QGuiApplication app(argc, argv);
    const char* bind = std::getenv("VARBOLINTE_BIND");
    if (bind == nullptr || argc < 2) {
        say("usage: VARBOLINTE_BIND=<address> peer_share_host <own account> <share>...");
        return 2;
    }
    const std::string own = argv[1];

    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    if (const char* web = std::getenv("VARBOLINTE_WEB"))
        services.web_base = QString::fromUtf8(web);
    if (const char* data = std::getenv("VARBOLINTE_DATA"))
        data_folder = QString::fromUtf8(data) + "/";
    static ManageNetObj net(services);
    UserInformation_Model record;
    record.set_account(own);
    net.set_my_user_info(record);
    net.set_signed_in(true);
    std::list<ShareFile> shares;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("printer:", 0) == 0) {
            const ShareFile as_share = parse_share(arg.substr(8), own);
            SharePrint printer;
            printer.set_owner_account(own);
            printer.set_printer_name(as_share.file().get_path());
            printer.permissions() = as_share.permissions();
            printer.set_grant_count(static_cast<int>(printer.permissions().size()));
            net.share_print_list().push_back(printer);
            continue;
        }
        shares.push_back(parse_share(arg, own));
    }
    net.lock_share_file_list();
    net.share_file_list() = shares;
    net.unlock_share_file_list();

    static const DynamicLibrary module = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    static const SYSTEM_DK facade(module);
    ContCalls calls;
    calls.add_socket_list = [](int id) { return facade.add_socket_list(handles.get(id)) ? 1 : 0; };
    calls.send = [](int id, const char* data, int length) { return facade.cont_send(handles.get(id), data, length); };
    calls.recv = [](int id, char* buffer, int length, int* received) {
        return facade.cont_recv(handles.get(id), buffer, length, received);
    };
    calls.close = [](int& id) {
        VL_ContHandle handle = handles.take(id);
        id = 0;
        return facade.cont_close(handle);
    };
    static ClientAction actions(&net, nullptr, [calls](int id) -> std::unique_ptr<PeerConnection> {
        return std::make_unique<ContPeerConnection>(id, calls);
    });
    actions.set_trace([](const std::string& line) { say("trace " + line); });
    static const DynamicLibrary zip = DynamicLibrary::load(VL_PROGRAM_DIR, "ZLibWrapLib.dll");
    actions.set_zip_library(&zip);
    PrintQueueDataDriver::instance().set_network_manager(&net);
    engine = &actions;

    if (port_taken(bind, 9765)) {
        say("busy");
        return 3;
    }
    facade.DLL_LoadDll();
    facade.DLL_Cont_listening(&on_accept, 9765);
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
        ready = port_taken(bind, 9765);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say(ready ? "ready" : "not listening");
    std::string command;
    while (std::getline(std::cin, command) && command != "quit") {
        if (command.rfind("release ", 0) != 0)
            continue;
        const QString uuid = QString::fromStdString(command.substr(8));
        PrintQueueDataDriver::instance().spool_select();
        QList<PrintQueueModel> pending;
        PrintQueueDataDriver::instance().collect_pending(pending);
        int released = 0;
        for (const PrintQueueModel& job : pending) {
            if (job.uuid == uuid && job.direction == 1) {
                actions.start_print_job_thread(job);
                ++released;
            }
        }
        say("released " + std::to_string(released));
    }
    std::fflush(stdout);
    // Connection threads of the engine and the library may still run: leave without static destructors.
    std::_Exit(0);
}
