// A second signed-in client for the two-client tests: it runs in its own process (the hole-punching client and
// the text-message listener are one per process), on the address VARBOLINTE_BIND names, against the test peers
// VARBOLINTE_SERVER names.
//   svcbridge_peer_client EMAIL PASSWORD MACHINE_ID
// Commands on standard input, one a line; every result is one line on standard output:
//   login                 -> "login <step 1 code> <step 2 code>"
//   logout                -> "logout"
//   send EMAIL TEXT       -> "sent <outcome>"
//   quit
// Every datagram on its text-message listener is printed "heard <text>". A "sock#<socket>,<greeting>" link is
// served as the answering side of a punched link: it sends the 1025-byte block "duvrekok", reads one 1025-byte
// block, sends it back and prints "served <greeting> <text of the block>"; before that it takes the socket from the
// linked ones and prints "paired <caller's account> <caller's machine id> again <result of a second take>".

#include "svcbridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_out;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::cout << line << std::endl;
}

constexpr int kBlock = 1025;

void serve_link(int socket, const std::string& greeting)
{
    char block[kBlock] = "duvrekok";
    int received = 0;
    if (ClientSend(socket, block, kBlock) != 0 || ClientRecv(socket, block, kBlock, &received) != 0 ||
        ClientSend(socket, block, kBlock) != 0) {
        say("link failed");
        ClientCloseSock(socket);
        return;
    }
    say("served " + greeting + " " + std::string(block, strnlen(block, kBlock)));
    // The caller closes first once it has the echo.
    char rest[16];
    ClientRecv(socket, rest, sizeof rest, &received);
    ClientCloseSock(socket);
}

void listen_loop(int udp)
{
    for (;;) {
        char text[kBlock] = {};
        const ssize_t n = recv(udp, text, kBlock - 1, 0);
        if (n < 0)
            return;
        const std::string message(text, static_cast<std::size_t>(n));
        say("heard " + message);
        if (message.compare(0, 5, "sock#") == 0) {
            const std::string rest = message.substr(5);
            const int socket = std::atoi(rest.c_str());
            const std::string::size_type comma = rest.find(',');
            // Who called, as the pairing named it; a socket is handed over once only.
            char account[kBlock] = {};
            char machine[kBlock] = {};
            if (Client_TakeLinkedSocket(socket, account, machine) != 1) {
                say("not linked " + std::to_string(socket));
                continue;
            }
            say(std::string("paired ") + account + " " + machine + " again "
                + std::to_string(Client_TakeLinkedSocket(socket, nullptr, nullptr)));
            std::thread(serve_link, socket, comma == std::string::npos ? "" : rest.substr(comma + 1)).detach();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s EMAIL PASSWORD MACHINE_ID\n", argv[0]);
        return 2;
    }
    const char* bind_address = std::getenv("VARBOLINTE_BIND");
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(10434);
    if (bind_address == nullptr || inet_pton(AF_INET, bind_address, &local.sin_addr) != 1 ||
        bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "cannot listen on %s:10434\n", bind_address ? bind_address : "(no VARBOLINTE_BIND)");
        return 1;
    }
    std::thread(listen_loop, udp).detach();
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "login") {
            char email[1025] = {};
            std::strncpy(email, argv[1], 1024);
            std::unique_ptr<char[]> a(new char[65535]()), b(new char[65535]()), c(new char[65535]()),
                d(new char[65535]());
            int la = 0, lb = 0, lc = 0, ld = 0;
            const int one = Client_UserLogin_Integrate_step1(email, argv[2], "127.0.0.1", a.get(), &la, b.get(), &lb);
            const int two = one == 0 ? Client_UserLogin_Integrate_step2(email, argv[3], a.get(), &la, b.get(), &lb,
                                                                         c.get(), &lc, d.get(), &ld)
                                     : -1;
            say("login " + std::to_string(one) + " " + std::to_string(two));
        } else if (line == "logout") {
            DBuserlogout(argv[3], nullptr, nullptr, nullptr, 0);
            say("logout");
        } else if (line.compare(0, 5, "send ") == 0) {
            const std::string rest = line.substr(5);
            const std::string::size_type space = rest.find(' ');
            int outcome = -9;
            Client_SendPeerEmailMsg(rest.substr(0, space).c_str(),
                                    space == std::string::npos ? "" : rest.substr(space + 1).c_str(), &outcome);
            say("sent " + std::to_string(outcome));
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
