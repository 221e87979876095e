#include "ContChannel.h"

#include "UdtBlockChannel.h"

#include <udt/udt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

namespace vlcont {
namespace {
// The block of the transfer stream: a relayed peer may receive each one with a call of its own.
constexpr std::size_t kTransferBlock = 6144;
constexpr std::size_t kBlocksPerRelayCall = 64;
static_assert(kTransferBlock <= 6 * 1025, "a block fits its six relayed pieces");
} // namespace

ContChannel::ContChannel(std::shared_ptr<VL_Cont_Objet> connection)
    : connection_(std::move(connection))
{
}

ContChannel::~ContChannel() = default;

void ContChannel::set_timeout(int option, int& current, int timeout_ms)
{
    if (timeout_ms == current)
        return;
    int value = timeout_ms < 0 ? -1 : timeout_ms;
    UDT::setsockopt(connection_->socket(), 0, static_cast<UDTOpt>(option), &value, sizeof value);
    current = timeout_ms;
}

bool ContChannel::send(const char* data, std::size_t length, int timeout_ms)
{
    if (is_closed())
        return false;
    if (connection_->mode() == 2) {
        if (length % kTransferBlock != 0) {
            // A message block goes out whole.
            if (length > INT_MAX || connection_->relay_send(data, static_cast<int>(length)) != 0)
                return false;
        } else {
            // Gathered blocks: each one padded to its whole pieces, as a peer receiving block by block expects,
            // and as many as fit moved by one relay call.
            for (std::size_t done = 0; done < length;) {
                const std::size_t blocks = std::min((length - done) / kTransferBlock, kBlocksPerRelayCall);
                sendWire_.resize(kBlocksPerRelayCall * kRelayedBlock);
                for (std::size_t i = 0; i < blocks; ++i) {
                    char* wire = sendWire_.data() + i * kRelayedBlock;
                    std::memcpy(wire, data + done + i * kTransferBlock, kTransferBlock);
                    std::memset(wire + kTransferBlock, 0, kRelayedBlock - kTransferBlock);
                }
                if (connection_->relay_send(sendWire_.data(), static_cast<int>(blocks * kRelayedBlock)) != 0)
                    return false;
                done += blocks * kTransferBlock;
            }
        }
        connection_->touch();
        return true;
    }
    const UDTSOCKET s = connection_->socket();
    if (s <= 0)
        return false;
    set_timeout(UDT_SNDTIMEO, sendTimeout_, timeout_ms);
    std::size_t sent = 0;
    while (sent < length) {
        const int chunk = static_cast<int>(std::min<std::size_t>(length - sent, INT_MAX));
        const int n = UDT::send(s, data + sent, chunk, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    connection_->touch();
    return true;
}

long ContChannel::failed_receive()
{
    // The relayed road's receive runs on a UDT socket of the same UDT library too, on this thread, so its
    // error tells the peer's close apart from a time-out on either road.
    const int code = UDT::getlasterror_code();
    peerClosed_ = !is_closed() && udtchannel::peer_gone(code);
    return -1;
}

long ContChannel::recv(char* buffer, std::size_t capacity, int timeout_ms)
{
    if (is_closed() || capacity == 0)
        return -1;
    if (connection_->mode() == 2) {
        UDT::getlasterror().clear();
        int received = 0;
        if (capacity < kTransferBlock) {
            if (connection_->relay_recv(buffer, static_cast<int>(capacity), &received) != 0)
                return failed_receive();
            connection_->touch();
            return static_cast<long>(capacity);
        }
        // As many whole blocks as the buffer holds and have arrived, straight into it, in one relay call.
        const int most = static_cast<int>(std::min<std::size_t>(capacity / kTransferBlock, INT_MAX / kRelayedBlock));
        int blocks = 0;
        const int result = connection_->relay_recv_blocks(buffer, static_cast<int>(kTransferBlock),
                                                          static_cast<int>(kRelayedBlock), most, &blocks);
        if (result > 0)
            return failed_receive();
        if (result < 0) {
            // A svcbridge without the call: one block with its padding, which is dropped.
            if (connection_->relay_recv(recvWire_.data(), static_cast<int>(kRelayedBlock), &received) != 0)
                return failed_receive();
            std::memcpy(buffer, recvWire_.data(), kTransferBlock);
            blocks = 1;
        }
        connection_->touch();
        return static_cast<long>(blocks) * static_cast<long>(kTransferBlock);
    }
    const UDTSOCKET s = connection_->socket();
    if (s <= 0)
        return -1;
    set_timeout(UDT_RCVTIMEO, recvTimeout_, timeout_ms);
    const int n = UDT::recv(s, buffer, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)), 0);
    if (n == UDT::ERROR || n <= 0)
        return failed_receive();
    connection_->touch();
    return n;
}

bool ContChannel::drain(int timeout_ms)
{
    return !is_closed() && connection_->drain(timeout_ms);
}

void ContChannel::close()
{
    if (closing_.exchange(true))
        return;
    try {
        std::thread([connection = connection_] { connection->close_socket(); }).detach();
    } catch (const std::system_error&) {
        connection_->close_socket();
    }
}

bool ContChannel::is_closed() const
{
    return closing_ || connection_->closed();
}

} // namespace vlcont
