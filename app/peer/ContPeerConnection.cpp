#include "peer/ContPeerConnection.h"

ContPeerConnection::ContPeerConnection(int handle, ContCalls calls)
    : handle_(handle)
    , calls_(std::move(calls))
{
    if (handle_ != 0 && calls_.add_socket_list)
        calls_.add_socket_list(handle_);
}

bool ContPeerConnection::send_block(const PeerBlock& block)
{
    if (handle_ == 0 || !calls_.send)
        return false;
    return calls_.send(handle_, block.data(), static_cast<int>(block.size())) == 0;
}

bool ContPeerConnection::receive_block(PeerBlock& block)
{
    block.fill(0);
    if (handle_ == 0 || !calls_.recv)
        return false;
    std::size_t have = 0;
    while (have < block.size()) {
        int received = 0;
        const int want = static_cast<int>(block.size() - have);
        if (calls_.recv(handle_, block.data() + have, want, &received) != 0 || received <= 0 || received > want) {
            block.fill(0);
            return false;
        }
        have += static_cast<std::size_t>(received);
    }
    return true;
}

void ContPeerConnection::close()
{
    if (handle_ != 0 && calls_.close)
        calls_.close(handle_);
    handle_ = 0;
}

int ContPeerConnection::release()
{
    const int handle = handle_;
    handle_ = 0;
    return handle;
}
