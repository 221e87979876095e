#include "BlockChannel.h"

bool recv_exact(BlockChannel& channel, char* buffer, std::size_t length, int timeout_ms)
{
    std::size_t got = 0;
    while (got < length) {
        const long n = channel.recv(buffer + got, length - got, timeout_ms);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}
