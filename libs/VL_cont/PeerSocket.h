#pragma once
// UDT sockets of peer connections: UDT_MSS 8242, an ACK after every packet, bounded waits, bound to
// VARBOLINTE_BIND when it is set.

#include <udt/udt.h>

#include <string>

namespace vlcont {

constexpr int kPeerPort = 9765;
constexpr int kBlockSize = 1025;

// A new stream socket, port 0 for connecting or the given port for listening; UDT::INVALID_SOCK on failure.
UDTSOCKET new_peer_socket(int port = 0);
// As new_peer_socket; a failure's cause (the bind address, UDT's and the system's reason) goes to why.
UDTSOCKET new_peer_socket(int port, std::string* why);
// Time limit of one send or receive on a peer connection, in milliseconds.
int peer_io_limit_ms();
void set_peer_io_limit_ms(int milliseconds);
void apply_limits(UDTSOCKET socket, int milliseconds);
// Every byte sent, or every byte received, each wait bounded by the socket's own time limits; false when the
// socket fails, closes or times out first.
bool send_all(UDTSOCKET socket, const char* data, int length);
bool recv_all(UDTSOCKET socket, char* data, int length);
// The IPv4 address of dotted text, false when it is none.
bool parse_ipv4(const std::string& text, unsigned int& address);

} // namespace vlcont
