// Sends a datagram from bytes it is given, as libudt's send thread does with a packet of a socket's buffer.

#include <sys/socket.h>
#include <sys/uio.h>

extern "C" __attribute__((visibility("default"))) long probe_send(int socket, const char* data, unsigned long length)
{
    iovec piece{const_cast<char*>(data), length};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    return ::sendmsg(socket, &message, 0);
}
