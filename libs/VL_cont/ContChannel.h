#pragma once
// A peer connection seen as the byte stream of a transfer job. Direct connections read and write their UDT
// socket with the job's time limits; relayed ones go through svcbridge's relay calls, which move fixed
// 1025-byte pieces, so every 6144-byte block travels as six pieces (6150 bytes, the last zero-padded) as a peer
// that sends and receives block by block expects it. Since UDT streams do not keep message bounds, the pieces of
// many blocks go out in one relay call, and a receive takes in one relay call as many whole blocks as the buffer
// holds and have arrived, each block's bytes landing straight in the buffer. close() closes the connection, which
// makes a blocked send or receive fail; it returns at once, since closing a UDT socket with unsent data waits for
// its linger time, and the caller may be the GUI thread.

#include "BlockChannel.h"
#include "VL_Cont_Objet.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace vlcont {

class ContChannel : public BlockChannel {
public:
    explicit ContChannel(std::shared_ptr<VL_Cont_Objet> connection);
    ~ContChannel() override;

    bool send(const char* data, std::size_t length, int timeout_ms) override;
    long recv(char* buffer, std::size_t capacity, int timeout_ms) override;
    bool drain(int timeout_ms) override;
    void close() override;
    bool is_closed() const override;
    bool peer_closed() const override { return peerClosed_; }

    const std::shared_ptr<VL_Cont_Objet>& connection() const { return connection_; }

private:
    void set_timeout(int option, int& current, int timeout_ms);
    // -1, noting whether the receive that just failed met the peer's close.
    long failed_receive();

    std::shared_ptr<VL_Cont_Objet> connection_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> peerClosed_{false};
    // The time limits last set on the socket; one thread at a time sends or receives.
    int sendTimeout_ = -2;
    int recvTimeout_ = -2;
    // The relayed stream of blocks with their padding, for one sending and one receiving thread.
    static constexpr std::size_t kRelayedBlock = 6 * 1025;
    std::vector<char> sendWire_;
    std::array<char, kRelayedBlock> recvWire_{};
};

} // namespace vlcont
