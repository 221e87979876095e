/*
 * Moves fixed-size blocks over one library connection, using the calls supplied at construction.
 * The atomic handle is the shared state: zero means closed or given away, and close, release and
 * interrupt_all each swap in zero, so just one of them obtains the live value. Objects list
 * themselves in a process-wide set until destroyed, which is how interrupt_all finds them.
 */
#include "peer/ContPeerConnection.h"

#include <mutex>
#include <set>

namespace {

// The connections open now; interrupt_all reaches them under the lock, and none is freed while it does.
std::mutex& open_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<ContPeerConnection*>& open_connections()
{
    static std::set<ContPeerConnection*> open;
    return open;
}

} // namespace

ContPeerConnection::ContPeerConnection(int handle, ContCalls calls)
    : handle_(handle)
    , calls_(std::move(calls))
{
    if (handle != 0 && calls_.add_socket_list)
        calls_.add_socket_list(handle);
    std::lock_guard<std::mutex> lock(open_mutex());
    open_connections().insert(this);
}

ContPeerConnection::~ContPeerConnection()
{
    std::lock_guard<std::mutex> lock(open_mutex());
    open_connections().erase(this);
}

void ContPeerConnection::interrupt_all()
{
    std::lock_guard<std::mutex> lock(open_mutex());
    // Interrupted objects stay listed with a zero handle until their destructors run, so the set
    // does not change during the loop.
    for (ContPeerConnection* connection : open_connections()) {
        int handle = connection->handle_.exchange(0);
        if (handle != 0 && connection->calls_.close)
            connection->calls_.close(handle);
    }
}

bool ContPeerConnection::send_block(const PeerBlock& block)
{
    const int handle = handle_.load();
    if (handle == 0 || !calls_.send)
        return false;
    return calls_.send(handle, block.data(), static_cast<int>(block.size())) == 0;
}

bool ContPeerConnection::receive_block(PeerBlock& block)
{
    block.fill(0);
    if (!calls_.recv)
        return false;
    std::size_t have = 0;
    while (have < block.size()) {
        // Read again for each piece, so an interruption between two pieces ends the loop.
        const int handle = handle_.load();
        if (handle == 0) {
            block.fill(0);
            return false;
        }
        int received = 0;
        const int want = static_cast<int>(block.size() - have);
        // A zero count could loop forever, and one above want would push have past the block's
        // end; with 10 bytes missing, 1 to 10 are accepted.
        if (calls_.recv(handle, block.data() + have, want, &received) != 0 || received <= 0 || received > want) {
            block.fill(0);
            return false;
        }
        have += static_cast<std::size_t>(received);
    }
    return true;
}

void ContPeerConnection::close()
{
    int handle = handle_.exchange(0);
    if (handle != 0 && calls_.close)
        calls_.close(handle);
}

int ContPeerConnection::release()
{
    return handle_.exchange(0);
}

PeerIdentity ContPeerConnection::identity() const
{
    std::lock_guard<std::mutex> lock(identity_mutex_);
    if (!identity_known_) {
        // This empty answer is not kept, but an identity already known is still returned after the
        // handle is gone.
        const int handle = handle_.load();
        if (handle == 0 || !calls_.identity)
            return {};
        identity_ = calls_.identity(handle);
        identity_known_ = true;
    }
    return identity_;
}
