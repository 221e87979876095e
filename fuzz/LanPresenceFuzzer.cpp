// LAN presence datagrams as the peer engine's presence listener receives them: the input is sent as one datagram
// to the real listener on loopback (in a network of the target's own), followed by a marker datagram; once the
// listener has seen the marker it is done with the input. The engine is signed in, so a record that reads joins
// the LAN list and is answered; the list is emptied before each input. The engine's listeners run until the
// world is gone, which happens at exit before this file's statics go: they trace into them.

#include "PrivateNetwork.h"
#include "core/network/ManageNetObj.h"
#include "peer/ClientAction.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

const std::string kHeard = "11434端口收到消息;";

struct World {
    World()
    {
        services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
        services.sleep = [](int) {};
        net = std::make_unique<ManageNetObj>(services);
        net->set_signed_in(true);
        UserInformation_Model own;
        own.set_account("me@example.com");
        own.set_ip("127.0.0.1");
        net->set_my_user_info(own);

        // The peer: sends the datagrams and takes the answers.
        peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (peer < 0 || ::bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();

        LanSetup lan;
        lan.presence_address = "127.0.0.1";
        lan.presence_port = 0;
        lan.message_port = 0;
        lan.answer_port = ntohs(address.sin_port);
        lan.send_address = "127.0.0.1";
        lan.broadcast_targets = {"127.255.255.255"};
        // The friend adding never comes before the end: it would ask the server.
        lan.friend_wait = [this] {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return closing; });
        };
        lan.trace = [this](const std::string& line) {
            if (line.compare(0, kHeard.size(), kHeard) != 0)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            last_heard = line.substr(kHeard.size());
            changed.notify_all();
        };
        engine = std::make_unique<ClientAction>(net.get(), nullptr, lan);
        engine->set_trace([](const std::string&) {});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine->presence_port() == 0 && std::chrono::steady_clock::now() < until)
            ::usleep(1000);
        if (engine->presence_port() == 0)
            std::abort();
        listener.sin_family = AF_INET;
        listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener.sin_port = htons(static_cast<std::uint16_t>(engine->presence_port()));
    }

    ~World()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        changed.notify_all();
        // Joins the listeners, whose trace uses this world.
        engine.reset();
        ::close(peer);
    }

    void send(const std::string& text)
    {
        ::sendto(peer, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::string last_heard;
    bool closing = false;
    ManageNetObj::Services services;
    std::unique_ptr<ManageNetObj> net;
    std::unique_ptr<ClientAction> engine;
    int peer = -1;
    sockaddr_in listener{};
    unsigned markers = 0;
};

World* world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_private_network();
    world = new World;
    // Registered after this file's statics were made, so it runs before they are destroyed.
    std::atexit([] {
        delete world;
        world = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    world->net->lock_friend_list();
    world->net->lan_user_list().clear();
    world->net->unlock_friend_list();
    // Answers from earlier inputs.
    char drain[2048];
    while (::recv(world->peer, drain, sizeof drain, 0) > 0) {
    }

    world->send(std::string(reinterpret_cast<const char*>(data), size));
    const std::string marker = "fuzz-marker-" + std::to_string(++world->markers);
    world->send(marker);
    std::unique_lock<std::mutex> lock(world->mutex);
    if (!world->changed.wait_for(lock, std::chrono::seconds(10), [&] { return world->last_heard == marker; }))
        std::abort();
    return 0;
}
