// A friend's client as far as its shares go: the real peer engine and network manager behind the real
// libVL_cont.so, listening on port 9765 of VARBOLINTE_BIND. The shares come from the command line:
//
//   peer_share_host [--signed-out] <own account> <path>=<account>:<right>[,<account>:<right>...][|<owner>] ...
//
// A share without "|<owner>" belongs to the own account. Lines for the test start with "@@ " ("ready",
// "busy", "not listening"); "quit" on standard input, or its end, ends the program.
//
// The engine's LAN side runs as in the program (LanSetup::from_environment), except that the automatic friend
// adding waits for the command "addfriends" instead of minutes. More commands, one a line:
//   login <password md5>   signs in through the facade (machine key VARBOLINTE_MACHINE_KEY): "@@ login <code>
//                          <machine id>"; it does not announce itself on the LAN (the program's own sign-in does)
//   lan                    "@@ lan <account>,..." the LAN peers in list order
//   transfers              "@@ transfers <key>:<state>:<percent>;..." the transfer list
//   request <ip> <peer instance> <peer account> <type> <peer path> <key> [<requester>]
//                          opens a transfer connection (type 3000) to the peer and sends the job record as the
//                          library's opening side writes it, naming the requester (default: the own account): "@@ request <key> sent", then "@@ request <key>
//                          closed" when the peer closes the connection
//   fetch <ip> <peer id> <peer account> <peer path> <local folder> <key>
//                          asks the peer for a file through the facade, as the floating window's transfer
//                          threads do: "@@ fetch <key> started|not started"
//   resume <same arguments as fetch>   reconnects the job as the transfer records window does
//   browse <ip> <path> <requester>
//                          opens a listing connection (type 1000) to the peer, asks for the folder's listing as
//                          <requester> and reads the reply's first block: "@@ browse <first block>"; then holds
//                          the connection without asking more, as a browser left open does, until the peer
//                          closes it: "@@ browse closed"
// The library's reports come as "@@ finished <status> <type> <key>", "@@ progress <key> <percent>" (when the
// percentage changes) and "@@ error <key> <code>". The library's resume records go below $HOME.
// With --signed-out the engine serves nobody until "login" succeeds. Datagrams for the program are shown
// as "@@ dispatch <text>", friend adding as "@@ batch <accounts> <reply>" and "@@ notice <account> <machine>".
// A punched link ("sock#<socket>,..." on the text-message listener) is served as a relayed connection.
// An argument "friend:<account>=<ip text>" lists an online instance of that friend at those addresses ("|"-joined),
// as a friend-list reply would; the engine serves a named account only from a listed address. "member:<account>=
// <ip text>" does the same as a group member's online instance, which leaves the friend list (and so the friend
// adding) as it is.
// An argument "untyped:<share>" records that share without its type text, as an older seed wrote it.
// An argument "printer:<name>=<account>:<right>,..." shares an own printer. Print jobs print through the system's
// print service (CUPS_SERVER), with job folders in VARBOLINTE_DATA and spool records on VARBOLINTE_WEB;
// "release <spool id>" prints that held job ("@@ released <n>"). The library's reports also keep the transfer
// records, which are read back from VARBOLINTE_DATA at start as the program reads them; the commands of
// BedRoads.h drive the program's transfer, print and share workers.

#include "BedRoads.h"
#include "core/facade/ContPeer.h"
#include "core/facade/SYSTEM_DK.h"
#include "program/ContCallbacks.h"
#include "peer/ClientAction.h"
#include "peer/ContPeerConnection.h"
#include "core/network/ManageNetObj.h"
#include "VersionNumber.h"
#include "archive/ArchiveOut.h"
#include "printing/PrintQueueDataDriver.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include "DynamicLibrary.h"
#include "StringArchive.h"

#include <QApplication>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <memory>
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

// The group members of "member:" arguments; filled before the engine runs, only read afterwards.
std::vector<UserInformation_Model>& group_members()
{
    static std::vector<UserInformation_Model> members;
    return members;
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

// The reports go on to the program's transfer records (BedRoads installs them).
void on_finished(int status, int type, const char* text5, const char* text6, const char* name, const char* key,
                 int quiet)
{
    say("finished " + std::to_string(status) + " " + std::to_string(type) + " " + (key ? key : ""));
    ContCallbacks::on_transfer_result(status, type, text5, text6, name, key, quiet);
}

void on_received(const char*) {}

void on_progress(const char* key, std::int64_t total, const char* speed, int percent)
{
    ContCallbacks::on_transfer_progress(key, total, speed, percent);
    static std::mutex mutex;
    static std::map<std::string, int> last;
    const std::string name = key ? key : "";
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = last.find(name);
        if (it != last.end() && it->second == percent)
            return;
        last[name] = percent;
    }
    say("progress " + name + " " + std::to_string(percent));
}

void on_error(const char* key, int code)
{
    say("error " + std::string(key ? key : "") + " " + std::to_string(code));
    ContCallbacks::on_link_state(key, code);
}

} // namespace

int main(int argc, char** argv)
{
    // Pages are painted for the print service, and the transfer windows are made (off screen).
    QApplication app(argc, argv);
    const char* bind = std::getenv("VARBOLINTE_BIND");
    int first = 1;
    bool signed_out = false;
    if (argc > 1 && std::string(argv[1]) == "--signed-out") {
        signed_out = true;
        ++first;
    }
    if (bind == nullptr || argc < first + 1) {
        say("usage: VARBOLINTE_BIND=<address> peer_share_host [--signed-out] <own account> <share>...");
        return 2;
    }
    const std::string own = argv[first];

    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    if (const char* web = std::getenv("VARBOLINTE_WEB"))
        services.web_base = QString::fromUtf8(web);
    if (const char* data = std::getenv("VARBOLINTE_DATA"))
        data_folder = QString::fromUtf8(data) + "/";
    static ManageNetObj net(services);
    // The saved transfer records, as the program's start-up reads them.
    net.load_transfer_list();
    UserInformation_Model record;
    record.set_account(own);
    // Its presence record names the address it sends from, as the program's own record does.
    record.set_ip(bind);
    record.set_state(signed_out ? 0 : 1);
    net.set_my_user_info(record);
    net.set_signed_in(!signed_out);
    std::list<ShareFile> shares;
    for (int i = first + 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("member:", 0) == 0) {
            const std::string spec = arg.substr(7);
            const std::size_t eq = spec.find('=');
            UserInformation_Model instance;
            instance.set_account(spec.substr(0, eq));
            instance.set_ip(eq == std::string::npos ? std::string() : spec.substr(eq + 1));
            instance.set_instance_id("@C++3381|host-member-" + std::to_string(i));
            instance.set_state(1);
            group_members().push_back(instance);
            continue;
        }
        if (arg.rfind("friend:", 0) == 0) {
            const std::string spec = arg.substr(7);
            const std::size_t eq = spec.find('=');
            UserInformation_Model instance;
            instance.set_account(spec.substr(0, eq));
            instance.set_ip(eq == std::string::npos ? std::string() : spec.substr(eq + 1));
            instance.set_instance_id("@C++3381|host-friend-" + std::to_string(i));
            instance.set_state(1);
            net.lock_friend_list();
            net.friend_list().push_back(instance);
            net.unlock_friend_list();
            continue;
        }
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
        if (arg.rfind("untyped:", 0) == 0) {
            shares.push_back(parse_share(arg.substr(8), own));
            shares.back().file().set_type_text(std::string());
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
    calls.identity = [](int id) { return cont_peer(module, handles.get(id)); };
    // The friend adding's wait ends with "addfriends" (or the end of the input).
    static std::mutex gate_mutex;
    static std::condition_variable gate_open;
    static bool gate = false;
    LanSetup lan = LanSetup::from_environment();
    lan.friend_wait = [] {
        std::unique_lock<std::mutex> lock(gate_mutex);
        gate_open.wait(lock, [] { return gate; });
    };
    lan.trace = [](const std::string& line) { say("trace " + line); };
    // A link punched through the call server is announced as "sock#<socket>,<greeting>"; the program's
    // dispatcher wraps it as a relayed connection and hands it to the engine, and so does this host.
    lan.dispatch = [](const std::string& text, bool) {
        say("dispatch " + text);
        int socket = 0;
        if (text.compare(0, 5, "sock#") != 0 || std::sscanf(text.c_str(), "sock#%d,", &socket) != 1 ||
            engine == nullptr)
            return;
        const std::string greeting = text.substr(std::min(text.size(), text.find(',') + 1));
        engine->start_connection_thread(handles.add(facade.DLL_Cont_setsocket(socket, 2)), greeting);
    };
    const FriendCalls facade_calls = FriendCalls::from_facade(&facade);
    lan.friend_calls = facade_calls;
    lan.friend_calls.add_batch = [facade_calls](const std::string& account, const std::string& batch) {
        const std::string reply = facade_calls.add_batch(account, batch);
        say("batch " + batch + " " + reply);
        return reply;
    };
    lan.friend_calls.send_to_machine = [facade_calls](const std::string& account, const std::string& machine,
                                                      const std::string& text) {
        say("notice " + account + " " + machine);
        facade_calls.send_to_machine(account, machine, text);
    };
    static ClientAction actions(
        &net,
        [calls](int id) -> std::unique_ptr<PeerConnection> { return std::make_unique<ContPeerConnection>(id, calls); },
        lan);
    actions.set_trace([](const std::string& line) { say("trace " + line); });
    actions.set_group_members([] { return group_members(); });
    // As the program does: a requester not in the friend list makes the engine ask the server once.
    // Only once "login" made it known to the call server; before that the listed friends are all it has.
    static std::atomic<bool> logged_in{false};
    actions.set_friend_reload([own] {
        if (logged_in.load() && facade.get_friend_list(own, 2, net))
            say("friends reloaded");
    });
    // A transfer takes the connection from the engine: the library closes it when the job ends.
    TransferCalls transfers;
    transfers.send_or_recv = [](const VL_File_Transfer_Data& r, const std::string& key, int id, int new_entry) {
        VL_JobHandle job = facade.file_send_or_recv(
            r.local_ip().c_str(), r.local_instance().c_str(), r.peer_ip().c_str(), r.peer_instance().c_str(),
            r.text3().c_str(), r.text4().c_str(), r.text5().c_str(), r.text6().c_str(), r.flag1(), r.flag2(),
            r.type(), key.c_str(), handles.take(id), new_entry);
        say(std::string("transfer ") + key + (job != nullptr ? " started" : " not started"));
        return job != nullptr ? 1LL : 0LL;
    };
    transfers.reconnect = [](const VL_File_Transfer_Data& r, const std::string& key, int id) {
        facade.reconnect_record_in_thread(r, key, handles.take(id));
        say("resume " + key);
    };
    actions.set_transfer_calls(transfers);
    static const DynamicLibrary zip = DynamicLibrary::load(VL_PROGRAM_DIR, "ZLibWrapLib.dll");
    actions.set_zip_library(&zip);
    PrintQueueDataDriver::instance().set_network_manager(&net);
    PrintQueueDataDriver::instance().give_spool_calls(actions);
    engine = &actions;
    static BedRoads bed(net, facade, actions, zip, own, bind, &say);
    bed.install_reports();

    if (port_taken(bind, 9765)) {
        say("busy");
        // The engine's statics would hold the exit for seconds while the caller tries the next address.
        std::_Exit(3);
    }
    facade.DLL_Set_All_CallBack(&on_finished, &on_received, &on_progress, &on_error);
    if (const char* home = std::getenv("HOME"))
        facade.DLL_SetAppPath(home);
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
        const std::string verb = command.substr(0, command.find(' '));
        const std::string argument = command.size() > verb.size() ? command.substr(verb.size() + 1) : "";
        if (bed.handle(verb, argument)) {
        } else if (verb == "login") {
            const char* key = std::getenv("VARBOLINTE_MACHINE_KEY");
            const std::string instance =
                ManageNetObj::client_instance_id(kProgramVersionNumber, key != nullptr ? key : "");
            std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
                messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
            const int code = facade.log_in(own.c_str(), argument.c_str(), bind, instance.c_str(), id.get(),
                                           info.get(), friends.get(), messages.get(), pending.get(),
                                           machines.get());
            say("login " + std::to_string(code) + " " + std::string(id.get(), ::strnlen(id.get(), 1025)));
            if (code == 0) {
                UserInformation_Model signed_in = net.my_user_info_copy();
                signed_in.set_state(1);
                net.set_my_user_info(signed_in);
                net.set_signed_in(true);
                logged_in.store(true);
                // As the program's sign-in does: the friend list from the server.
                if (facade.get_friend_list(own, 2, net))
                    say("friends loaded");
                bed.signed_in(id.get());
            }
        } else if (verb == "lan") {
            std::string accounts;
            net.lock_friend_list();
            for (const UserInformation_Model& peer : net.lan_user_list())
                accounts += (accounts.empty() ? "" : ",") + peer.account();
            net.unlock_friend_list();
            say("lan " + accounts);
        } else if (verb == "addfriends") {
            std::lock_guard<std::mutex> lock(gate_mutex);
            gate = true;
            gate_open.notify_all();
        } else if (verb == "request") {
            std::istringstream in(argument);
            std::string ip, instance, account, path, key, requester;
            int type = 0;
            in >> ip >> instance >> account >> type >> path >> key >> requester;
            const char* machine = std::getenv("VARBOLINTE_MACHINE_KEY");
            VL_File_Transfer_Data job;
            job.set_local_ip(bind);
            job.set_local_instance(ManageNetObj::client_instance_id(kProgramVersionNumber, machine ? machine : ""));
            job.set_peer_ip(ip);
            job.set_peer_instance(instance);
            job.set_text3("/tmp/received");
            job.set_text4(path);
            job.set_text5(requester.empty() ? own : requester);
            job.set_text6(account);
            job.set_type(type);
            std::ostringstream text;
            {
                ArchiveOut archive(text);
                const std::string tag = "duvrek";
                const VL_File_Transfer_Data& record = job;
                archive << tag << record << key;
            }
            std::string block = text.str();
            while (!block.empty() && block.back() == '\n')
                block.pop_back();
            block.resize(1025, '\0');
            VL_ContHandle connection = facade.cont_connect(ip, instance, "22 serialization::archive 10 6 duvrek 3000");
            if (connection == nullptr || facade.cont_send(connection, block.data(), 1025) != 0) {
                say("request " + key + " not sent");
                continue;
            }
            say("request " + key + " sent");
            std::thread([connection, key]() mutable {
                char reply[1025];
                int received = 0;
                while (facade.cont_recv(connection, reply, sizeof reply, &received) == 0 && received > 0) {
                }
                facade.cont_close(connection);
                say("request " + key + " closed");
            }).detach();
        } else if (verb == "fetch" || verb == "resume") {
            std::istringstream in(argument);
            std::string ip, peer_id, account, path, folder, key;
            in >> ip >> peer_id >> account >> path >> folder >> key;
            const char* machine = std::getenv("VARBOLINTE_MACHINE_KEY");
            const std::string instance = ManageNetObj::client_instance_id(kProgramVersionNumber, machine ? machine : "");
            if (verb == "fetch") {
                VL_JobHandle job = facade.file_send_or_recv(bind, instance.c_str(), ip.c_str(), peer_id.c_str(),
                                                            folder.c_str(), path.c_str(), own.c_str(),
                                                            account.c_str(), false, false, 200, key.c_str(),
                                                            nullptr, 0);
                say("fetch " + key + (job != nullptr ? " started" : " not started"));
            } else {
                VL_File_Transfer_Data record;
                record.set_local_ip(bind);
                record.set_local_instance(instance);
                record.set_peer_ip(ip);
                record.set_peer_instance(peer_id);
                record.set_text3(folder);
                record.set_text4(path);
                record.set_text5(own);
                record.set_text6(account);
                record.set_type(200);
                facade.reconnect_record_in_thread(record, key, nullptr);
                say("resume " + key + " asked");
            }
        } else if (verb == "browse") {
            std::istringstream in(argument);
            std::string ip, path, requester;
            in >> ip >> path >> requester;
            VL_ContHandle connection =
                facade.cont_connect(ip, "@C++anyone0", "22 serialization::archive 10 6 duvrek 1000");
            StringArchive request("");
            request.write_string("duvrek");
            request.write_int(2);
            request.write_string(path);
            request.write_string(requester);
            const PeerBlock block = make_block(request.text());
            if (connection == nullptr || facade.cont_send(connection, block.data(), static_cast<int>(block.size())) != 0) {
                say("browse not sent");
                continue;
            }
            std::thread([connection]() mutable {
                PeerBlock reply{};
                std::size_t have = 0;
                int received = 0;
                while (have < reply.size()
                       && facade.cont_recv(connection, reply.data() + have, static_cast<int>(reply.size() - have),
                                           &received) == 0
                       && received > 0)
                    have += static_cast<std::size_t>(received);
                say("browse " + (have == reply.size() ? block_text(reply) : std::string("short")));
                char rest[1025];
                while (facade.cont_recv(connection, rest, sizeof rest, &received) == 0 && received > 0) {
                }
                facade.cont_close(connection);
                say("browse closed");
            }).detach();
        } else if (verb == "transfers") {
            std::string list;
            net.lock_transfer_list();
            for (const TransferRecord& r : net.transfer_list())
                list += r.key() + ":" + std::to_string(r.state()) + ":" + std::to_string(r.percent()) + ";";
            net.unlock_transfer_list();
            say("transfers " + list);
        } else if (verb == "release") {
            const QString uuid = QString::fromStdString(argument);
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
    }
    std::fflush(stdout);
    // Connection threads of the engine and the library may still run: leave without static destructors.
    std::_Exit(0);
}
