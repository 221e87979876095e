#pragma once
// A block channel on a UDT stream socket, and the few socket steps tests and benchmarks need to make one.

#include "BlockChannel.h"

#include <udt/udt.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class UdtBlockChannel : public BlockChannel {
public:
    // Takes over a connected socket.
    explicit UdtBlockChannel(UDTSOCKET socket);
    ~UdtBlockChannel() override;

    bool send(const char* data, std::size_t length, int timeout_ms) override;
    long recv(char* buffer, std::size_t capacity, int timeout_ms) override;
    bool drain(int timeout_ms) override { return !closed_ && drain_udt_socket(socket_, timeout_ms); }
    void close() override;
    bool is_closed() const override { return closed_; }
    bool peer_closed() const override { return peerClosed_; }

    UDTSOCKET socket() const { return socket_; }

private:
    void set_timeout(int option, int& current, int timeout_ms);

    UDTSOCKET socket_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> peerClosed_{false};
    std::atomic<bool> released_{false};
    int sendTimeout_ = -2;
    int recvTimeout_ = -2;
};

namespace udtchannel {

constexpr int kMss = 8242;

// UDT::startup once per process.
void ensure_started();
// A stream socket with UDT_MSS 8242; UDT::INVALID_SOCK on failure.
UDTSOCKET new_socket();
// A listening socket bound to address:port (port 0 picks one; bound_port tells which).
UDTSOCKET listen_on(const std::string& address, int port, int& bound_port);
// Waits up to timeout_ms for a connection; UDT::INVALID_SOCK when none came.
UDTSOCKET accept_within(UDTSOCKET listener, int timeout_ms);
// A connected socket, or UDT::INVALID_SOCK.
UDTSOCKET connect_to(const std::string& address, int port);

// Whether a failed receive's error code, on a socket this side has not closed, means the peer has gone.
bool peer_gone(int udt_error_code);

} // namespace udtchannel
