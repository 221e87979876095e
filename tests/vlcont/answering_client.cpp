// The answering side of peer connections as a program of its own: it loads the real libVL_cont.so, listens on
// port 9765 of VARBOLINTE_BIND, answers every accepted connection with "duvrekok", reads the type block and then
// acts on it:
//   "echo"  sends every 1025-byte block back until the connection ends;
//   "close" closes at once.
// With --record, any other type is read block by block until the connection ends, each block's text written
// as "@@ block <hex>" (then "@@ recorded <count>").
// Signed in (--login), it also takes the links that hole punching delivers: the network library announces them
// as "sock#<socket>,<greeting>" on UDP 10434 of VARBOLINTE_BIND; each is served as a relayed connection.
// Lines for the test start with "@@ " on standard output (the library's traces are there too). Commands come on
// standard input, one a line: "logout", "quit"; the end of the input ends the program.
//
// answering_client [--record] [--login email password local-machine-text]

#include "VlContLibrary.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex out_mutex;
VlContLibrary* library = nullptr;
bool record_blocks = false;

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
        } else if (command == "quit") {
            break;
        }
    }
    std::fflush(stdout);
    // Detached threads of the library may still run: leave without running static destructors.
    std::_Exit(0);
}
