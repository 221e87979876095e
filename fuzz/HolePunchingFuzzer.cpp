// The hole-punching client as the rendezvous server speaks to it, in a network of the target's own. The input is
// cut at each NUL byte: the first piece is what the server answers to every request (after "ANS#<id>#"), the
// other pieces (at most eight) are datagrams the server sends unasked (answers to no request, texts to deliver,
// punch requests). A user-list request after them is answered last, so when it returns the client has handled
// every datagram before its answer.

#include "CClientUdpHoles.h"
#include "PrivateNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The rendezvous server: answers each request with the current answer text.
struct Server {
    int fd = -1;
    sockaddr_in address{};
    std::mutex mutex;
    std::string answer = "1";
    sockaddr_in client{};
    bool client_known = false;

    void run()
    {
        char buffer[4096];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got =
                ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0)
                continue;
            // "VERB#<id>#...": the id is answered.
            const std::string request(buffer, static_cast<std::size_t>(got));
            const std::size_t first = request.find('#');
            if (first == std::string::npos)
                continue;
            const std::size_t second = request.find('#', first + 1);
            const std::string id = request.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                         : second - first - 1);
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex);
                reply = "ANS#" + id + "#" + answer;
                if (!client_known) {
                    client = from;
                    client_known = true;
                }
            }
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }

    void send_to_client(const std::string& text)
    {
        sockaddr_in to;
        {
            std::lock_guard<std::mutex> lock(mutex);
            to = client;
        }
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

Server* server = nullptr;

UDPHOLES::CClientUdpHoles& holes()
{
    return UDPHOLES::CClientUdpHoles::instance();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_private_network();
    server = new Server;
    server->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    server->address.sin_family = AF_INET;
    server->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof server->address;
    if (server->fd < 0 || ::bind(server->fd, reinterpret_cast<sockaddr*>(&server->address), sizeof server->address) != 0 ||
        ::getsockname(server->fd, reinterpret_cast<sockaddr*>(&server->address), &length) != 0)
        std::abort();
    std::thread([] { server->run(); }).detach();

    if (!holes().Init(0, true))
        std::abort();
    holes().set_answer_timeout_ms(500);
    if (!holes().Login("me@example.com", "machine-1", server->address.sin_addr.s_addr, ntohs(server->address.sin_port),
                       false))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces;
    const char* at = reinterpret_cast<const char*>(data);
    const char* end = at + size;
    while (at <= end && pieces.size() < 9) {
        const char* nul = static_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        const char* piece_end = nul ? nul : end;
        pieces.emplace_back(at, piece_end);
        if (!nul)
            break;
        at = nul + 1;
    }
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        server->answer = pieces[0];
    }
    for (std::size_t i = 1; i < pieces.size(); ++i)
        server->send_to_client(pieces[i]);
    holes().GetUserList();
    return 0;
}
