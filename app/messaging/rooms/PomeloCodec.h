#pragma once
// The Pomelo wire, both layers. A package is one type byte, a 3-byte big-endian body length and the body;
// a data package's body is a message: a flag byte (bit 0 route compressed, bits 1-3 the message type), a
// varint id for requests and responses, a route for requests, notifies and pushes (a length byte and the
// text, or a 2-byte big-endian dictionary code), then the JSON body.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace pomelo {

enum PackageType : int { Handshake = 1, HandshakeAck = 2, Heartbeat = 3, Data = 4, Kick = 5 };
enum MessageType : int { Request = 0, Notify = 1, Response = 2, Push = 3 };

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kLengthLimit = 0xFFFFFF; // what three bytes can say

struct Package {
    int type = 0;
    std::string body;
};

// A whole package, or empty text when the body is longer than three bytes can say.
std::string encode_package(int type, const std::string& body);

// Cuts packages out of a byte stream that arrives in arbitrary pieces. A package of an unknown type or one
// longer than the limit fails the reader for good: the connection must be closed.
class PackageReader {
public:
    explicit PackageReader(std::size_t body_limit) : limit_(body_limit) {}
    void feed(const char* data, std::size_t size);
    // The next complete package; false when none is complete yet or the reader has failed.
    bool next(Package& out);
    bool failed() const { return failed_; }

private:
    std::size_t limit_;
    std::string buffer_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

void append_varint(std::string& out, std::uint32_t value);
// Reads a varint at pos and advances it; false when it runs past the end or beyond 32 bits.
bool read_varint(const std::string& in, std::size_t& pos, std::uint32_t& value);

struct Message {
    int type = Request;
    std::uint32_t id = 0;
    std::string route;
    std::string body;
};

// route -> code as the server's handshake gave them.
using RouteDict = std::map<std::string, int>;
using RouteCodes = std::map<int, std::string>;

// The message bytes (a data package's body). Routes found in dict go as their code. Empty text when a route
// is longer than 255 bytes.
std::string encode_message(const Message& message, const RouteDict& dict);
// False for a message that runs short, has an unknown type, or names a code the dictionary lacks.
bool decode_message(const std::string& bytes, const RouteCodes& codes, Message& out);

} // namespace pomelo
