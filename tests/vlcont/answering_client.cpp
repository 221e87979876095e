// The answering side of peer connections as a program of its own: it loads the real libVL_cont.so, listens on
// port 9765 of VARBOLINTE_BIND, answers every accepted connection with "duvrekok", reads the type block and then
// acts on it:
//   "echo"  sends every 1025-byte block back until the connection ends;
//   "close" closes at once;
//   {"duvrek", 3000} (a new transfer job) or {"duvrek", 4000} (a resumed one): reads the job-record block,
//   mirrors the record and, as the peer engine does, checks that this side's path (text 3) lies inside the
//   folder given with --root before it starts the job with DLL_FileSendorRecv or DLL_Reconnect on the
//   connection. The reports come out as "@@ finished <status> <type> <key>", "@@ error <code> <key>" and
//   "@@ received <key>"; a finished job's key is then closed with DLL_Close_socket, as the main program does.
// With --record, any other type is read block by block until the connection ends, each block's text written
// as "@@ block <hex>" (then "@@ recorded <count>").
// Signed in (--login), it also takes the links that hole punching delivers: the network library announces them
// as "sock#<socket>,<greeting>" on UDP 10434 of VARBOLINTE_BIND; each is served as a relayed connection.
// Lines for the test start with "@@ " on standard output (the library's traces are there too). Commands come on
// standard input, one a line: "logout", "rss" (says the resident memory in KiB), "peak" (says the peak resident
// memory since the last "peak" in KiB, and starts a new one), "quit"; the end of the input
// ends the program.
//
// answering_client [--record] [--login email password local-machine-text] [--root folder] [--app folder]
//                  [--fsize bytes [--ignore-xfsz]]
// --app is given to DLL_SetAppPath (resume records below it); --fsize limits the size of every file the process
// writes: the write that crosses it ends the process (SIGXFSZ), or fails with --ignore-xfsz, so that a test can
// cut a transfer at a byte of its choice.

#include "StringArchive.h"
#include "TransferMessages.h"
#include "TransferPaths.h"
#include "VlContLibrary.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex out_mutex;
VlContLibrary* library = nullptr;
bool record_blocks = false;
std::string share_root; // canonical; empty: no transfer is taken

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(out_mutex);
    std::printf("@@ %s\n", line.c_str());
    std::fflush(stdout);
}

std::string block_text(const char* block)
{
    return std::string(block, strnlen(block, 1025));
}

// 3000 or 4000 for a transfer's type block, 0 for any other text.
int transfer_type(const std::string& text)
{
    if (text.compare(0, 2, "22") != 0)
        return 0;
    try {
        StringArchive archive(text);
        if (archive.read_string() != "duvrek")
            return 0;
        const int type = archive.read_int();
        return type == transfer::kNewJobType || type == transfer::kResumeJobType ? type : 0;
    } catch (...) {
        return 0;
    }
}

// True when path (8-bit text) is the share root or lies below it, symlinks resolved.
bool inside_share(const std::string& path)
{
    std::string fs_path;
    char resolved[PATH_MAX];
    if (share_root.empty() || !transfer::to_fs_text(path, fs_path) || ::realpath(fs_path.c_str(), resolved) == nullptr)
        return false;
    const std::string real = resolved;
    return real == share_root || real.compare(0, share_root.size() + 1, share_root + "/") == 0;
}

void serve_transfer(VL_ContHandle connection, int type)
{
    char block[1025] = {};
    int received = 0;
    VL_File_Transfer_Data record;
    std::string key;
    if (VL_EXPORT(*library, DLL_Cont_recv)(connection, block, 1025, &received) != 1
        || !transfer::parse_job_record(transfer::message_block_text(block), record, key)) {
        say("no job record");
        VL_EXPORT(*library, DLL_Cont_close)(connection);
        return;
    }
    record.swap_sides();
    if (!inside_share(record.text3())) {
        say("refused " + record.text3());
        VL_EXPORT(*library, DLL_Cont_close)(connection);
        return;
    }
    void* job = nullptr;
    if (type == transfer::kNewJobType)
        job = VL_EXPORT(*library, DLL_FileSendorRecv)(
            record.local_ip().c_str(), record.local_instance().c_str(), record.peer_ip().c_str(),
            record.peer_instance().c_str(), record.text3().c_str(), record.text4().c_str(), record.text5().c_str(),
            record.text6().c_str(), record.flag1() ? 1 : 0, 0, record.type(), key.c_str(), connection, 0);
    else
        job = VL_EXPORT(*library, DLL_Reconnect)(
            record.local_ip().c_str(), record.local_instance().c_str(), record.peer_ip().c_str(),
            record.peer_instance().c_str(), record.text3().c_str(), record.text4().c_str(), record.text5().c_str(),
            record.text6().c_str(), record.flag1() ? 1 : 0, 0, record.type(), key.c_str(), connection);
    say(std::string(job != nullptr ? "job " : "no job ") + std::to_string(record.type()) + " " + key);
}

void on_finished(int status, int type, const char*, const char*, const char*, const char* key, int)
{
    say("finished " + std::to_string(status) + " " + std::to_string(type) + " " + key);
    // The main program closes a finished job's key from its own thread, not from the report.
    std::thread([k = std::string(key)] { VL_EXPORT(*library, DLL_Close_socket)(k.c_str()); }).detach();
}

void on_received(const char* key)
{
    say(std::string("received ") + key);
}

void on_error(const char* key, int code)
{
    // The main program marks the record and closes nothing: the job has ended by itself.
    say("error " + std::to_string(code) + " " + key);
}

void serve(VL_ContHandle connection)
{
    auto send = VL_EXPORT(*library, DLL_Cont_send);
    auto recv = VL_EXPORT(*library, DLL_Cont_recv);
    auto close = VL_EXPORT(*library, DLL_Cont_close);
    VL_EXPORT(*library, DLL_add_socket_list)(connection);
    char block[1025] = "duvrekok";
    int received = 0;
    if (send(connection, block, 1025) != 1 || recv(connection, block, 1025, &received) != 1) {
        say("handshake failed");
        close(connection);
        return;
    }
    const std::string type = block_text(block);
    say("type " + type);
    if (const int job_type = transfer_type(type)) {
        serve_transfer(connection, job_type);
        return;
    }
    if (type == "echo") {
        long blocks = 0;
        while (recv(connection, block, 1025, &received) == 1 && send(connection, block, 1025) == 1)
            ++blocks;
        say("echoed " + std::to_string(blocks));
    } else if (record_blocks && type != "close") {
        long blocks = 0;
        while (recv(connection, block, 1025, &received) == 1) {
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            for (unsigned char c : block_text(block))
                hex += std::string{digits[c >> 4], digits[c & 15]};
            say("block " + hex);
            ++blocks;
        }
        say("recorded " + std::to_string(blocks));
    }
    close(connection);
    say("closed");
}

int on_accept(VL_ContHandle connection, const char* request)
{
    say(std::string("accepted ") + request);
    std::thread(serve, connection).detach();
    return 0;
}

void take_punched_links(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(10434);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        say("no text-message listener");
        ::close(fd);
        return;
    }
    char text[1025];
    for (;;) {
        const ssize_t n = ::recv(fd, text, sizeof text - 1, 0);
        if (n <= 0)
            continue;
        text[n] = '\0';
        int socket = 0;
        if (std::sscanf(text, "sock#%d,", &socket) != 1)
            continue;
        say("punched " + std::string(text));
        std::thread(serve, VL_EXPORT(*library, DLL_Cont_setsocket)(socket, 2)).detach();
    }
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

} // namespace

int main(int argc, char** argv)
{
    const char* bind = std::getenv("VARBOLINTE_BIND");
    if (bind == nullptr) {
        say("VARBOLINTE_BIND is not set");
        return 2;
    }
    static VlContLibrary lib;
    library = &lib;
    if (argc >= 2 && std::string(argv[1]) == "--record") {
        record_blocks = true;
        --argc;
        ++argv;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--root") {
            char resolved[PATH_MAX];
            if (::realpath(args[i + 1].c_str(), resolved) != nullptr)
                share_root = resolved;
        } else if (args[i] == "--app") {
            VL_EXPORT(lib, DLL_SetAppPath)(args[i + 1].c_str());
        } else if (args[i] == "--fsize") {
            const rlimit core{0, 0};
            ::setrlimit(RLIMIT_CORE, &core);
            const rlim_t limit = std::strtoull(args[i + 1].c_str(), nullptr, 10);
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
    }
    for (const auto& a : args)
        if (a == "--ignore-xfsz")
            std::signal(SIGXFSZ, SIG_IGN);
    VL_EXPORT(lib, DLL_Set_All_CallBack)(&on_finished, &on_received, nullptr, &on_error);
    if (argc >= 5 && std::string(argv[1]) == "--login") {
        std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
            messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
        const int code = VL_EXPORT(lib, DLL_LOG_in)(argv[2], argv[3], "127.0.0.1", argv[4], id.get(), info.get(),
                                                    friends.get(), messages.get(), pending.get(), machines.get());
        say("login " + std::to_string(code) + " " + id.get());
        std::thread(take_punched_links, std::string(bind)).detach();
    }
    if (port_taken(bind, 9765)) {
        say("busy");
        return 3;
    }
    VL_EXPORT(lib, DLL_LoadDll)();
    VL_EXPORT(lib, DLL_Cont_listening)(&on_accept, 9765);
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
        ready = port_taken(bind, 9765);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say(ready ? "ready" : "not listening");
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "logout") {
            VL_EXPORT(lib, DLL_userClientLogout)("", "", 1);
            say("logged out");
        } else if (command == "rss") {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("VmRSS:", 0) == 0)
                    say("rss " + std::to_string(std::atol(line.c_str() + 6)));
        } else if (command == "peak") {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("VmHWM:", 0) == 0)
                    say("peak " + std::to_string(std::atol(line.c_str() + 6)));
            std::ofstream("/proc/self/clear_refs") << "5";
        } else if (command == "quit") {
            break;
        }
    }
    std::fflush(stdout);
    // Detached threads of the library may still run: leave without running static destructors.
    std::_Exit(0);
}
