#pragma once
// One fake call server per test process on its own loopback address; svcbridge finds it through
// VARBOLINTE_SERVER and learns its address from a first login.

#include "CallServerPeer.h"

#include <cstdint>
#include <string>
#include <vector>

testpeers::CallServerPeer& peer();

// The cases that wait for a call's time limit to pass (silence, a stalled or trickled reply) shorten it to 5 s while
// they run; every other case keeps the fixture's long limit, which only ends a failure. The limit covers the
// connect too, so it is kept above UDT's 3 s handshake window: a slow connect still leaves the call time to send.
class ShortCallTimeLimit {
public:
    ShortCallTimeLimit();
    ~ShortCallTimeLimit();
    ShortCallTimeLimit(const ShortCallTimeLimit&) = delete;
    ShortCallTimeLimit& operator=(const ShortCallTimeLimit&) = delete;

private:
    int kept_ms_;
};

// Zero-filled bytes with text and little-endian integers at given offsets, to state expected payloads.
struct Bytes {
    std::string b;
    explicit Bytes(std::size_t n) : b(n, '\0') {}
    Bytes& s(std::size_t offset, const std::string& text);
    Bytes& i(std::size_t offset, std::int32_t value);
    operator std::string() const { return b; }
};
std::string le32(std::int32_t value);
std::string header(std::int32_t command, std::int32_t count, std::int32_t length);
std::string hex(const std::string& bytes);

// The rendezvous datagrams once count of them have arrived (or after a second).
std::vector<std::string> wait_datagrams(std::size_t count);
