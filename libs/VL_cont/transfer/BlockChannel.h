#pragma once
// The byte stream a transfer job runs on. VL_cont's peer connections implement it; tests use an in-memory
// pipe and UDT sockets. One channel is used by one thread at a time, except close, which any thread may
// call to make blocked and later calls fail.

#include <cstddef>

class BlockChannel {
public:
    virtual ~BlockChannel() = default;

    // Sends all length bytes within timeout_ms; false on an error, a time-out or a closed channel.
    virtual bool send(const char* data, std::size_t length, int timeout_ms) = 0;
    // Receives between 1 and capacity bytes within timeout_ms; the count, or -1 on an error, a time-out,
    // the peer's close or a closed channel.
    virtual long recv(char* buffer, std::size_t capacity, int timeout_ms) = 0;
    // Waits up to timeout_ms until the peer has taken every byte sent: false when the channel fails first or the
    // time runs out. A channel that cannot tell says true while it is open.
    virtual bool drain(int timeout_ms)
    {
        (void)timeout_ms;
        return !is_closed();
    }
    virtual void close() = 0;
    virtual bool is_closed() const = 0;
    // Whether the last failed receive failed because the peer closed or lost the connection, rather than for a
    // time-out or a close of our own. A channel that cannot tell says false.
    virtual bool peer_closed() const { return false; }
};

// Receives exactly length bytes; false when the channel fails first.
bool recv_exact(BlockChannel& channel, char* buffer, std::size_t length, int timeout_ms);

// drain for a UDT stream socket: waits until its send buffer is acknowledged, polling every millisecond.
bool drain_udt_socket(int socket, int timeout_ms);
