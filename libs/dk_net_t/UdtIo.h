#pragma once
// The byte-level helpers every channel uses: one UDT start-up per process, whole sends and receives,
// the 12-byte block header and the time limits of client sockets.

#include <udt/udt.h>

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace dknet {

// Calls UDT::startup the first time; every socket is made after it.
void ensure_started();

constexpr int kHeaderSize = 12;

// {command, count, length} as three little-endian signed 32-bit integers.
struct BlockHeader {
    std::int32_t command = 0;
    std::int32_t count = 0;
    std::int32_t length = 0;
};
void encode_header(const BlockHeader& header, char out[kHeaderSize]);
BlockHeader decode_header(const char in[kHeaderSize]);
void put_le32(char* out, std::int32_t value);
std::int32_t get_le32(const char* in);

// One deadline for a whole exchange with a server on this thread: every send and receive below waits at most
// until it, however the peer trickles its bytes. Scopes nest; an inner one never extends an outer one.
class CallDeadline {
public:
    explicit CallDeadline(int milliseconds);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

private:
    long long previous_;
};
// What is left of this thread's deadline (the io time-out when none is set), in milliseconds; 0 when past.
int remaining_ms();

// How many bytes of text (length bytes) fit in width without splitting a UTF-8 character.
std::size_t fitting_length(const char* text, std::size_t length, std::size_t width);

// Sends every byte; false when the socket fails first.
bool send_all(UDTSOCKET socket, const char* data, int length);
// Receives exactly length bytes; false when the socket fails or closes first.
bool recv_exact(UDTSOCKET socket, char* data, int length);
// Receives until the peer closes, keeping at most capacity - 1 bytes and a terminating NUL; bytes beyond are
// read and dropped. Returns the number kept, or -1 (and an empty text) when the reply did not end with the
// close: a time-out, a broken socket, or more than kMaxDropped bytes beyond the buffer.
int recv_until_close(UDTSOCKET socket, char* out, int capacity);
// Receives one block: its header, then its text, kept as recv_until_close keeps it; the rest of an over-long
// block (at most kMaxDropped bytes) is read and dropped so the connection stays framed. Returns the number
// kept, or -1.
int recv_block(UDTSOCKET socket, BlockHeader& header, char* out, int capacity);
// Receives a short text that ends with a NUL byte (or fills capacity - 1 bytes) and nothing beyond it, however
// it is split on the way. Returns its length, or -1 when the socket fails or closes first.
int recv_text(UDTSOCKET socket, char* out, int capacity);
constexpr int kMaxDropped = 4 * 1024 * 1024;

// Time limit of every wait on a client socket, in milliseconds (default 20000).
void set_io_timeout_ms(int milliseconds);
int io_timeout_ms();
// Applies the time limits and a short linger to a socket.
void apply_timeouts(UDTSOCKET socket, int milliseconds);

// A new stream socket, bound to VARBOLINTE_BIND when that is set; UDT::INVALID_SOCK on failure.
UDTSOCKET new_client_socket();
// Binds a UDT socket as UDT::bind does. On a port of the system's choosing (port 0) the datagram socket under it is
// our own, with a descriptor number far above those the process hands out: libudt closes that socket before its
// receiving thread has stopped, and the thread's last read would otherwise land on whatever took the freed
// number next (a print service connection, under load). A fixed port keeps UDT's own bind, which shares the
// port with the other UDT sockets on it.
int bind_udt(UDTSOCKET socket, const sockaddr_in& local);
// Connects socket to address (network byte order) and port; false for the address 0 without trying.
bool connect_to(UDTSOCKET socket, std::uint32_t address, int port);
// A socket for a punched link: rendezvous mode, bound like new_client_socket; its port in port.
UDTSOCKET new_rendezvous_socket(int& port);
// Connects within milliseconds; the socket is blocking again afterwards.
bool connect_within(UDTSOCKET socket, std::uint32_t address, int port, int milliseconds);
// The IPv4 address (network byte order) of host, 0 when it does not resolve.
std::uint32_t resolve_ipv4(const std::string& host);
// The last UDT error text of this thread.
std::string last_error_text();

} // namespace dknet
