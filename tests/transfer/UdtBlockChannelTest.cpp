// How a UDT block channel tells the peer's close from its own, whenever the receive comes.

#include "UdtBlockChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

struct Pair {
    UDTSOCKET listener = UDT::INVALID_SOCK;
    std::unique_ptr<UdtBlockChannel> near;
    std::unique_ptr<UdtBlockChannel> far;
    ~Pair()
    {
        near.reset();
        far.reset();
        if (listener != UDT::INVALID_SOCK)
            UDT::close(listener);
    }
};

void connect(Pair& pair)
{
    int port = 0;
    pair.listener = udtchannel::listen_on("127.0.0.1", 0, port);
    if (pair.listener == UDT::INVALID_SOCK)
        return;
    UDTSOCKET accepted = UDT::INVALID_SOCK;
    std::thread accepting([&] { accepted = udtchannel::accept_within(pair.listener, 30000); });
    const UDTSOCKET connected = udtchannel::connect_to("127.0.0.1", port);
    accepting.join();
    if (connected != UDT::INVALID_SOCK)
        pair.near = std::make_unique<UdtBlockChannel>(connected);
    if (accepted != UDT::INVALID_SOCK)
        pair.far = std::make_unique<UdtBlockChannel>(accepted);
    // A close that comes while the connecting side still takes the handshake's answer is lost (libudt sends it
    // once): a byte each way first.
    char byte = 'x';
    if (!pair.near || !pair.far || !pair.far->send(&byte, 1, 30000) || pair.near->recv(&byte, 1, 30000) != 1
        || !pair.near->send(&byte, 1, 30000) || pair.far->recv(&byte, 1, 30000) != 1) {
        pair.near.reset();
        pair.far.reset();
    }
}

// True once libudt no longer knows the socket as connected or broken: its collector took it.
bool collected_within(UDTSOCKET socket, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const UDTSTATUS state = UDT::getsockstate(socket);
        if (state == CLOSED || state == NONEXIST)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

// The peer's close is told apart from this side's own whether the receive is already waiting or comes only after
// libudt collected the broken socket (a busy receiver); a receive after this side's own close is no peer's.
TEST(UdtBlockChannel, APeerCloseIsToldApartWheneverTheReceiveComes)
{
    enum class When { Waiting, AfterCollection, OwnClose };
    for (const When when : {When::Waiting, When::AfterCollection, When::OwnClose}) {
        SCOPED_TRACE(static_cast<int>(when));
        Pair pair;
        connect(pair);
        ASSERT_TRUE(pair.near && pair.far);
        char buffer[64];
        long got = 0;
        switch (when) {
        case When::Waiting: {
            std::thread receiving([&] { got = pair.near->recv(buffer, sizeof buffer, 30000); });
            pair.far->close();
            receiving.join();
            break;
        }
        case When::AfterCollection:
            pair.far->close();

            ASSERT_TRUE(collected_within(pair.near->socket(), 30000));
            got = pair.near->recv(buffer, sizeof buffer, 30000);
            break;
        case When::OwnClose:
            pair.near->close();
            got = pair.near->recv(buffer, sizeof buffer, 30000);
            break;
        }
        EXPECT_EQ(got, -1);
        EXPECT_EQ(pair.near->peer_closed(), when != When::OwnClose);
    }
}
