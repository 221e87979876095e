#include "WireFormat.h"

#include "TextHelpers.h"

#include <cstring>

namespace svcbridge {

namespace {
constexpr std::size_t kMaxArgument = 65535;

void put_le32(char* out, std::int32_t value)
{
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string header_bytes(std::int32_t command, std::int32_t count, std::int32_t length)
{
    char raw[12];
    put_le32(raw, command);
    put_le32(raw + 4, count);
    put_le32(raw + 8, length);
    return std::string(raw, sizeof raw);
}
} // namespace

std::size_t fitting_length(const char* text, std::size_t length, std::size_t width)
{
    if (length <= width)
        return length;
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    if (!continuation(width))
        return width;
    // The character at the cut is split: end before its lead byte (at most three bytes back).
    std::size_t lead = width;
    while (lead > 0 && width - lead < 3 && continuation(lead))
        --lead;
    return (static_cast<unsigned char>(text[lead]) & 0xC0) == 0xC0 ? lead : width;
}

Payload& Payload::text(std::size_t offset, std::size_t width, const char* value)
{
    if (offset + width > bytes_.size())
        return *this;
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
        put_le32(bytes_.data() + offset, value);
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

Payload account_record(const char* email)
{
    return std::move(Payload(kEmailWidth).text(0, kEmailWidth, email));
}

Payload share_record(const char* id, const char* path, const char* size, const char* owner, const char* text100,
                     const char* text430, std::int32_t kind)
{
    Payload p(916);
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
    f.right = string_to_int(record.substr(comma + 1, 2));
    return f;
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
        start = end + 1;
    }
    return items;
}

void put_followers(Payload& payload, std::size_t offset, const std::vector<Follower>& followers)
{
    for (std::size_t i = 0; i < followers.size(); ++i) {
        payload.text(offset + 56 * i, kEmailWidth, followers[i].email);
        payload.integer(offset + 56 * i + 52, followers[i].right);
    }
}

} // namespace svcbridge
