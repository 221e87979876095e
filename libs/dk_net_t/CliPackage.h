#pragma once
// The picture channel: one UDT connection to the picture ports of the call server.

#include "myudt.h"

#include <udt/udt.h>

#include <cstdint>
#include <string>

namespace MYNETWORK {

class CliPackage {
public:
    explicit CliPackage(const char* port);
    ~CliPackage();
    CliPackage(const CliPackage&) = delete;
    CliPackage& operator=(const CliPackage&) = delete;

    // Connects to address (network byte order); 0 means success.
    int Connect(std::uint32_t address);
    // Sends text as one block {0, 1, size} and reads the reply text, which ends with the close, into reply
    // (NUL-terminated, at most reply_size - 1 bytes). 0 means success.
    int sendmsg(const std::string& text, char* reply, int reply_size);
    // Sends the 64-byte head, then length bytes of data. 0 means success.
    int sendmsg_image(const UDT_PTP::PACKAGE_HEAD_FILE& head, const char* data, int length);

    UDTSOCKET socket() const { return socket_; }

private:
    int port_;
    UDTSOCKET socket_;
};

} // namespace MYNETWORK
