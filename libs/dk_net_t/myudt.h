#pragma once
// The request channel to the call server: one UDT connection, its socket released with the channel.

#include <udt/udt.h>

#include <cstdint>
#include <string>

namespace UDT_PTP {

// The 64-byte head of the picture channel and of offline files: {command, 1, length}, a 50-byte text at 12,
// two zero bytes.
struct PACKAGE_HEAD_FILE {
    std::int32_t command = 0;
    std::int32_t count = 1;
    std::int32_t length = 0;
    char text[50] = {};

    static constexpr int kSize = 64;
    // The 64 wire bytes; a text that fills its 50 bytes has no terminator.
    void encode(char out[kSize]) const;
    void set_text(const char* value);
};

class myudt {
public:
    explicit myudt(const char* port);
    ~myudt();
    myudt(const myudt&) = delete;
    myudt& operator=(const myudt&) = delete;

    // Finds the call server (service.ini's server, or VARBOLINTE_SERVER) and connects; returns its IPv4
    // address in network byte order, or 0 on failure.
    std::uint32_t UdtCliConnect();
    // Connects to address (network byte order); 0 means success. A handshake that went unanswered for UDT's
    // whole window is tried once more while this thread's call deadline leaves it that time.
    int UdtCliConnect(std::uint32_t address);

    UDTSOCKET socket() const { return socket_; }
    // Hands the socket to the caller; the channel no longer closes it.
    UDTSOCKET release();

    // Sends the 12-byte header, then as many payload bytes as its third field says; 0 means success.
    static int ConstUdtBlockSend(UDTSOCKET socket, const char* header, const char* payload);
    // Receives one block: its header into header, its text, NUL-terminated and cut to out_size - 1 bytes,
    // into out; 0 means success.
    static int UdtBlockRecv(UDTSOCKET socket, char* header, char* out, int out_size);

private:
    // A fresh unconnected socket in place of this one: UDT connects a socket once, failed or not.
    void renew();

    int port_;
    UDTSOCKET socket_;
};

} // namespace UDT_PTP
