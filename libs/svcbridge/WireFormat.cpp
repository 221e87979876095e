/*
 * Builds the byte blocks sent to the call server and turns follower texts into records. A Payload
 * gets its size at construction and the chained setters fill it in place, so callers must size it
 * for all their fields first. Follower text runs through list_items and parse_follower into a
 * vector that put_followers lays out in a payload.
 */
#include "WireFormat.h"

#include "TextHelpers.h"
#include "UdtIo.h"

#include <cstring>

namespace svcbridge {

namespace {
constexpr std::size_t kMaxArgument = 65535;

std::string header_bytes(std::int32_t command, std::int32_t count, std::int32_t length)
{
    char raw[dknet::kHeaderSize];
    dknet::encode_header({command, count, length}, raw);
    return std::string(raw, sizeof raw);
}
} // namespace

Payload& Payload::text(std::size_t offset, std::size_t width, const char* value)
{
    // A field that would cross the end is dropped whole, leaving the payload unchanged while the
    // chain goes on.
    if (offset + width > bytes_.size())
        return *this;
    // Clearing comes before the null check, so a null value empties the field and a shorter text
    // leaves nothing of an earlier one.
    std::memset(bytes_.data() + offset, 0, width);
    if (value == nullptr)
        return *this;
    const std::size_t length = strnlen(value, kMaxArgument);
    std::memcpy(bytes_.data() + offset, value, fitting_length(value, length, width));
    return *this;
}

Payload& Payload::text(std::size_t offset, std::size_t width, const std::string& value)
{
    return text(offset, width, value.c_str());
}

Payload& Payload::integer(std::size_t offset, std::int32_t value)
{
    if (offset + 4 <= bytes_.size())
        dknet::put_le32(bytes_.data() + offset, value);
    return *this;
}

std::string request_block(std::int32_t command, const Payload& payload)
{
    return header_bytes(command, 1, payload.size()) + std::string(payload.data(), payload.bytes().size());
}

std::string prelude_block(std::int32_t requests)
{
    const std::string header = header_bytes(153, requests, 12);
    return header + header;
}

const char* account_or_ee(const char* email)
{
    return (email == nullptr || *email == '\0') ? "ee" : email;
}

Payload account_record(const char* email)
{
    return std::move(Payload(kEmailWidth).text(0, kEmailWidth, email));
}

Payload share_record(const char* id, const char* path, const char* size, const char* owner, const char* text100,
                     const char* text430, std::int32_t kind)
{
    Payload p(916);
    // The text fields lie back to back up to 480 + 430 = 910; bytes 910 and 911 stay zero, and the
    // integer fills 912 to 915.
    p.text(0, kIdWidth, id)
        .text(45, kPathWidth, path)
        .text(305, 25, size)
        .text(330, kEmailWidth, owner)
        .text(380, 100, text100)
        .text(480, 430, text430)
        .integer(912, kind);
    return p;
}

Follower parse_follower(const std::string& record)
{
    Follower f;
    const std::string::size_type comma = record.find(',');
    if (comma == std::string::npos) {
        f.email = record;
        return f;
    }
    f.email = record.substr(0, comma);
    // "a@b,125" hands over "12"; a comma at the very end gives an empty text, not an exception.
    f.right = string_to_int(record.substr(comma + 1, 2));
    return f;
}

std::vector<Follower> followers_of(const char* list)
{
    std::vector<Follower> followers;
    for (const std::string& item : list_items(list, '#'))
        followers.push_back(parse_follower(item));
    return followers;
}

std::vector<std::string> list_items(const char* list, char sep)
{
    std::vector<std::string> items;
    if (list == nullptr)
        return items;
    const std::string text(list, strnlen(list, kMaxArgument));
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find(sep, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            items.push_back(text.substr(start, end - start));
        // After the last item start becomes size + 1, which ends the loop. For "a##b" the ends are
        // 1, 2 and 4, and the empty stretch at 2 adds nothing.
        start = end + 1;
    }
    return items;
}

void put_followers(Payload& payload, std::size_t offset, const std::vector<Follower>& followers)
{
    for (std::size_t i = 0; i < followers.size(); ++i) {
        // Entry 1 has its e-mail at offset + 56 and its right at offset + 108.
        payload.text(offset + 56 * i, kEmailWidth, followers[i].email);
        payload.integer(offset + 56 * i + 52, followers[i].right);
    }
}

} // namespace svcbridge
