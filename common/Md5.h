#pragma once
// MD5 (RFC 1321) of a buffer held in memory, given as 32 lower-case hex digits. Used to turn a text into a
// fixed-length token: password digests, history file names, usage records, update checks.

#include <cstdint>
#include <string>

class Md5 {
public:
    Md5();
    ~Md5() = default;

    // Digests exactly length bytes (NULs included), replacing any earlier digest. A length of zero or less
    // digests the empty message and never reads data.
    void digest(const void* data, int32_t length);

    // The last digest as 32 lower-case hex digits; 32 zeros before the first digest.
    std::string to_hex() const;

    const uint8_t* bytes() const { return digest_; }

private:
    uint8_t digest_[16];
};
