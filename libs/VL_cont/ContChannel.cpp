#include "ContChannel.h"

#include <udt/udt.h>

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>

namespace vlcont {
namespace {
// The block of the transfer stream: a relayed peer receives each one with a call of its own.
constexpr std::size_t kTransferBlock = 6144;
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
        // Gathered blocks go out one by one; a message block goes out whole.
        const std::size_t step = length % kTransferBlock == 0 ? kTransferBlock : length;
        for (std::size_t done = 0; done < length; done += step) {
            if (step > INT_MAX || connection_->relay_send(data + done, static_cast<int>(step)) != 0)
                return false;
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

long ContChannel::recv(char* buffer, std::size_t capacity, int timeout_ms)
{
    if (is_closed() || capacity == 0)
        return -1;
    if (connection_->mode() == 2) {
        const std::size_t want = capacity >= kTransferBlock ? kTransferBlock : capacity;
        int received = 0;
        if (connection_->relay_recv(buffer, static_cast<int>(want), &received) != 0)
            return -1;
        connection_->touch();
        return static_cast<long>(want);
    }
    const UDTSOCKET s = connection_->socket();
    if (s <= 0)
        return -1;
    set_timeout(UDT_RCVTIMEO, recvTimeout_, timeout_ms);
    const int n = UDT::recv(s, buffer, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)), 0);
    if (n == UDT::ERROR || n <= 0)
        return -1;
    connection_->touch();
    return n;
}

bool ContChannel::drain(int timeout_ms)
{
    if (is_closed())
        return false;
    // A relay call returns once its pieces are in the send buffer of the punched UDT socket, as a direct send
    // does: the sender closes right after a drain, so it waits for their acknowledgement just the same.
    return drain_udt_socket(connection_->socket(), timeout_ms);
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
