/*
 * Builds and takes apart the two layers of the wire. To send, encode_message makes the bytes that
 * encode_package then wraps; to receive, PackageReader collects stream pieces with feed, hands out
 * packages through next, and decode_message reads a data package's body. Encoders report failure
 * with empty text, readers with false. The reader is the only part that keeps state between calls.
 */
#include "messaging/rooms/PomeloCodec.h"

namespace pomelo {

std::string encode_package(int type, const std::string& body)
{
    if (body.size() > kLengthLimit)
        return {};
    std::string out;
    out.reserve(kHeaderSize + body.size());
    out.push_back(static_cast<char>(type));
    // A body of 300 bytes gives 00 01 2C.
    out.push_back(static_cast<char>((body.size() >> 16) & 0xFF));
    out.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(body.size() & 0xFF));
    out += body;
    return out;
}

void PackageReader::feed(const char* data, std::size_t size)
{
    if (failed_)
        return;
    // Once everything is consumed the buffer starts afresh, so it doesn't grow from package to
    // package.
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    buffer_.append(data, size);
}

bool PackageReader::next(Package& out)
{
    // offset_ never passes the end of buffer_, so this subtraction can't wrap.
    if (failed_ || buffer_.size() - offset_ < kHeaderSize)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    const int type = p[0];
    const std::size_t length = (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | std::size_t(p[3]);
    // The length is checked from the header alone, before any of an oversized body is waited for.
    if (type < Handshake || type > Kick || length > limit_) {
        failed_ = true;
        buffer_.clear();
        offset_ = 0;
        return false;
    }
    // The header stays unconsumed and is read again on the next call.
    if (buffer_.size() - offset_ - kHeaderSize < length)
        return false;
    out.type = type;
    out.body.assign(buffer_, offset_ + kHeaderSize, length);
    offset_ += kHeaderSize + length;
    // Consumed bytes are dropped only past 64 KB and when they fill over half the buffer, which
    // keeps the copying rare.
    if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return true;
}

void append_varint(std::string& out, std::uint32_t value)
{
    // Seven bits at a time, lowest first, with 0x80 marking that more follow: 300 gives AC 02. The
    // loop runs at least once, so 0 still writes one byte.
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
}

bool read_varint(const std::string& in, std::size_t& pos, std::uint32_t& value)
{
    value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (pos >= in.size())
            return false;
        const auto byte = static_cast<unsigned char>(in[pos++]);
        // The fifth byte has room for four bits only: FF FF FF FF 0F is the largest value,
        // 4294967295.
        if (shift == 28 && (byte & 0x70) != 0)
            return false;
        value |= std::uint32_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

static bool has_id(int type) { return type == Request || type == Response; }
static bool has_route(int type) { return type == Request || type == Notify || type == Push; }

std::string encode_message(const Message& message, const RouteDict& dict)
{
    std::string out;
    // Types without a route get dict.end(), so their compressed bit stays 0.
    const auto code = has_route(message.type) ? dict.find(message.route) : dict.end();
    const bool compressed = code != dict.end();
    // A push with its route as text gives 6, a request with a coded route gives 1.
    out.push_back(static_cast<char>((message.type << 1) | (compressed ? 1 : 0)));
    if (has_id(message.type))
        append_varint(out, message.id);
    if (has_route(message.type)) {
        if (compressed) {
            out.push_back(static_cast<char>((code->second >> 8) & 0xFF));
            out.push_back(static_cast<char>(code->second & 0xFF));
        } else {
            if (message.route.size() > 255)
                return {};
            out.push_back(static_cast<char>(message.route.size()));
            out += message.route;
        }
    }
    out += message.body;
    return out;
}

bool decode_message(const std::string& bytes, const RouteCodes& codes, Message& out)
{
    if (bytes.empty())
        return false;
    const auto flag = static_cast<unsigned char>(bytes[0]);
    if ((flag & 0xF0) != 0)
        return false;
    // Cleared first, so nothing from an earlier message remains; after a false return out may be
    // partly filled.
    out = Message{};
    out.type = (flag >> 1) & 0x07;
    if (out.type > Push)
        return false;
    const bool compressed = (flag & 1) != 0;
    std::size_t pos = 1;
    if (has_id(out.type) && !read_varint(bytes, pos, out.id))
        return false;
    if (has_route(out.type)) {
        if (compressed) {
            if (bytes.size() - pos < 2)
                return false;
            const int code = (static_cast<unsigned char>(bytes[pos]) << 8) | static_cast<unsigned char>(bytes[pos + 1]);
            pos += 2;
            const auto found = codes.find(code);
            if (found == codes.end())
                return false;
            out.route = found->second;
        } else {
            if (pos >= bytes.size())
                return false;
            const std::size_t length = static_cast<unsigned char>(bytes[pos++]);
            if (bytes.size() - pos < length)
                return false;
            out.route.assign(bytes, pos, length);
            pos += length;
        }
    } else if (compressed) {
        // A response has no route, so the compressed bit makes no sense on it.
        return false;
    }
    // pos may equal the size here, which gives an empty body.
    out.body.assign(bytes, pos, std::string::npos);
    return true;
}

} // namespace pomelo
