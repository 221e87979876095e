#pragma once
// The fixed-layout request payloads of the call server: zero-filled byte records with text fields cut at
// their width (no terminator when full) and little-endian 32-bit integers.

#include "UdtIo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace svcbridge {

// Field widths of the records.
constexpr std::size_t kEmailWidth = 50;
constexpr std::size_t kIdWidth = 45;
constexpr std::size_t kPathWidth = 260;
constexpr std::size_t kMachineIdWidth = 100;

class Payload {
public:
    explicit Payload(std::size_t size) : bytes_(size, '\0') {}

    // Copies value into [offset, offset + width), cut at the last whole UTF-8 character that fits.
    Payload& text(std::size_t offset, std::size_t width, const char* value);
    Payload& text(std::size_t offset, std::size_t width, const std::string& value);
    Payload& integer(std::size_t offset, std::int32_t value);

    const char* data() const { return bytes_.data(); }
    int size() const { return static_cast<int>(bytes_.size()); }
    const std::vector<char>& bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

// How many bytes of text (length bytes) fit in width without splitting a UTF-8 character.
using dknet::fitting_length;

// The 12-byte header {command, count, length} followed by the payload.
std::string request_block(std::int32_t command, const Payload& payload);
// The prelude of a listing connection: {153, n, 12} followed by those same 12 bytes.
std::string prelude_block(std::int32_t requests);

// The account an account record names: an empty e-mail is sent as "ee".
const char* account_or_ee(const char* email);
// The account record: the e-mail in a 50-byte field.
Payload account_record(const char* email);
// The 916-byte record of shares, store houses and sync-folder followers.
Payload share_record(const char* id, const char* path, const char* size, const char* owner, const char* text100,
                     const char* text430, std::int32_t kind);

// One entry of a follower list "e-mail,right#e-mail,right#...": the e-mail before the first ",", the right
// from the (at most) two characters after it. A record without "," gives the whole text and right 0.
struct Follower {
    std::string email;
    std::int32_t right = 0;
};
Follower parse_follower(const std::string& record);
// The followers of a list "e-mail,right#e-mail,right#..." (empty items dropped).
std::vector<Follower> followers_of(const char* list);
// The items of a list, split at sep; empty items (doubled, leading or trailing separators) are dropped.
std::vector<std::string> list_items(const char* list, char sep);

// Writes count follower entries (56 bytes each: e-mail, two zero bytes, right) from offset.
void put_followers(Payload& payload, std::size_t offset, const std::vector<Follower>& followers);

} // namespace svcbridge
