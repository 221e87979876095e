// The room-chat client's Pomelo connection as the chat-room server feeds it. The input is what a server sends
// over TCP: its first package goes out at once (the handshake, when it is one); the rest follows once the client
// has acknowledged the handshake and sent one request, so that a response can match it; then the server closes.
// Pushes and the response go through the room-chat client's parsers.

#include "PrivateNetwork.h"
#include "messaging/rooms/ChatRoomRecords.h"
#include "messaging/rooms/PomeloClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

int listener = -1;
sockaddr_in address{};

bool send_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads what the client sends until two whole packages (the handshake ack and the request) have come, the
// client closes, or a second passes.
void await_client_packages(int fd)
{
    std::string bytes;
    int packages = 0;
    std::size_t at = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (packages < 2 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        bytes.append(buffer, static_cast<std::size_t>(got));
        while (bytes.size() >= at + pomelo::kHeaderSize) {
            const std::size_t length = (std::size_t(std::uint8_t(bytes[at + 1])) << 16) |
                                       (std::size_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
            if (bytes.size() < at + pomelo::kHeaderSize + length)
                break;
            at += pomelo::kHeaderSize + length;
            ++packages;
        }
    }
}

void serve(const std::string input)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    std::size_t first = input.size();
    if (input.size() >= pomelo::kHeaderSize) {
        const std::size_t length = (std::size_t(std::uint8_t(input[1])) << 16) |
                                   (std::size_t(std::uint8_t(input[2])) << 8) | std::uint8_t(input[3]);
        first = std::min(input.size(), pomelo::kHeaderSize + length);
    }
    if (send_all(fd, input.data(), first) && first < input.size()) {
        await_client_packages(fd);
        send_all(fd, input.data() + first, input.size() - first);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_private_network();
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::thread server(serve, input);

    std::mutex mutex;
    std::condition_variable changed;
    bool disconnected = false;
    {
        PomeloClient::Options options;
        options.connect_timeout_ms = 3000;
        options.body_limit = 1 << 16;
        PomeloClient client(options);
        client.on("disconnect", [&](const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            disconnected = true;
            changed.notify_all();
        });
        client.on("onChat", [](const std::string& json) { parse_room_line(json); });
        client.on("onAdd", [](const std::string& json) { parse_member_event(json); });
        client.on("onLeave", [](const std::string& json) { parse_member_event(json); });
        client.on("onInvite", [](const std::string& json) { parse_invite_event(json); });
        if (client.connect(address) == 0) {
            client.request("chat.chatHandler.ask", "{\"rid\":\"r\"}", [](int status, const std::string& json) {
                if (status == 0)
                    open_items(parse_room_reply(json).value);
            });
            // The server closes after its last byte: the client must notice and say so.
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return disconnected; }))
                std::abort();
        }
    }
    server.join();
    return 0;
}
