#pragma once
// One peer connection as the peer engine sees it: whole 1025-byte blocks sent and received, and a close.
// The connection library's connections are one implementation; tests use an in-memory one.

#include "TextHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

// Zero-filled, holding NUL-terminated text of at most 1024 bytes (or, from a careless peer, 1025 bytes
// without a NUL).
using PeerBlock = std::array<char, kBlockSize>;

// A zero-filled block holding text cut to 1024 bytes.
inline PeerBlock make_block(const std::string& text)
{
    PeerBlock block{};
    std::memcpy(block.data(), text.data(), std::min(text.size(), kBlockSize - 1));
    return block;
}

// The block's text: the bytes up to its first NUL, never past its last byte.
inline std::string block_text(const PeerBlock& block)
{
    return std::string(block.data(), ::strnlen(block.data(), block.size()));
}

// Who is at the other end of a connection, as the connection library knows it (never as the peer says).
struct PeerIdentity {
    // The peer's dotted address; for a paired connection its NAT endpoint, which names nobody.
    std::string address;
    // A connection that the call server paired: the caller's account and machine id as the pairing named them.
    bool paired = false;
    std::string account;
    std::string machine_id;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    // Sends all 1025 bytes of the block; false when the send failed.
    virtual bool send_block(const PeerBlock& block) = 0;
    // Receives one block into the zero-filled block; false when nothing could be received.
    virtual bool receive_block(PeerBlock& block) = 0;
    // Closes the connection; closing again does nothing.
    virtual void close() = 0;
    // The connection library's handle, for handing the connection over to a transfer; 0 when there is none.
    virtual int handle() const { return 0; }
    // Nobody, unless the implementation knows better.
    virtual PeerIdentity identity() const { return {}; }
};
