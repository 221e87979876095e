#pragma once
// A peer connection of the connection library, used through the facade's calls: each returns 0 on success
// (send, receive) and close takes the caller's handle variable and clears it. The calls are given as functions
// so that the engine needs nothing of the facade but these four.

#include "core/facade/PeerConnection.h"

#include <atomic>
#include <functional>
#include <mutex>

struct ContCalls {
    std::function<int(int handle)> add_socket_list;
    std::function<int(int handle, const char* buffer, int length)> send;
    // One receive of at most length bytes; received gets the count.
    std::function<int(int handle, char* buffer, int length, int* received)> recv;
    std::function<int(int& handle)> close;
    // Who is at the other end of the connection; unset: nobody known.
    std::function<PeerIdentity(int handle)> identity;
};

class ContPeerConnection : public PeerConnection {
public:
    // Lists the connection in the library (it refuses I/O on unlisted ones).
    ContPeerConnection(int handle, ContCalls calls);
    ~ContPeerConnection() override;
    ContPeerConnection(const ContPeerConnection&) = delete;
    ContPeerConnection& operator=(const ContPeerConnection&) = delete;

    // Closes every connection of this kind still open, from any thread: a send or receive blocked on one
    // returns at once and its owner's later calls fail. The engine's owner calls it when it goes, so that the
    // engine's threads end now rather than at the library's time limit.
    static void interrupt_all();

    bool send_block(const PeerBlock& block) override;
    // Gathers a whole block: a stream connection may hand it over in pieces.
    bool receive_block(PeerBlock& block) override;
    void close() override;
    int handle() const override { return handle_; }
    // Asked once, at the first call, and kept: the connection's peer does not change.
    PeerIdentity identity() const override;
    // Gives the handle to someone else (a transfer): this object no longer closes it.
    int release();

private:
    // Written by the owner's close and release and by interrupt_all on another thread.
    std::atomic<int> handle_;
    ContCalls calls_;
    mutable std::mutex identity_mutex_;
    mutable bool identity_known_ = false;
    mutable PeerIdentity identity_;
};
