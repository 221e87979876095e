// The Pomelo client against a raw TCP server that misbehaves at the socket level.
#include "messaging/rooms/PomeloClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::string package(int type, const std::string& body)
{
    return pomelo::encode_package(type, body);
}

} // namespace

// A server that answers the handshake and resets the connection at once (as a server does that closes with the
// client's bytes unread): the client's acknowledgement or a later request is written to a reset socket. That must
// end the link, never the program (such a write raises SIGPIPE, whose default action kills the process).
TEST(PomeloClientSocket, AServerThatResetsTheConnectionEndsTheLinkNotTheProgram)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    for (int round = 0; round < 20; ++round) {
        std::thread server([listener] {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                return;
            const std::string reply = package(pomelo::Handshake, R"({"code":200,"sys":{"heartbeat":1}})");
            send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            linger reset{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(connection);
        });
        std::mutex mutex;
        std::condition_variable changed;
        bool disconnected = false;
        {
            PomeloClient::Options options;
            options.connect_timeout_ms = 5000;
            PomeloClient client(options);
            client.on("disconnect", [&](const std::string&) {
                std::lock_guard<std::mutex> lock(mutex);
                disconnected = true;
                changed.notify_all();
            });
            // The reset may come before the handshake is read: then the connect fails, which is as good.
            if (client.connect(address) != 0) {
                server.join();
                continue;
            }
            // Requests until the client has seen the reset.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::unique_lock<std::mutex> lock(mutex);
            while (!disconnected && std::chrono::steady_clock::now() < until) {
                lock.unlock();
                client.request("chat.chatHandler.ask", "{}", [](int, const std::string&) {});
                lock.lock();
                changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return disconnected; });
            }
            EXPECT_TRUE(disconnected);
        }
        server.join();
    }
    close(listener);
}
