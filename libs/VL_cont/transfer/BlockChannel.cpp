/*
 * Builds two waits out of single steps: a full-length read from partial receives, and a wait for
 * an empty send buffer from repeated state queries.
 */
#include "BlockChannel.h"

#include <udt/udt.h>

#include <chrono>
#include <thread>

bool recv_exact(BlockChannel& channel, char* buffer, std::size_t length, int timeout_ms)
{
    std::size_t got = 0;
    while (got < length) {
        // The limit applies to each receive, so a call that takes several can last longer than
        // timeout_ms.
        const long n = channel.recv(buffer + got, length - got, timeout_ms);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool drain_udt_socket(int socket, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int pending = 0;
        int length = sizeof pending;
        if (UDT::getsockstate(socket) != CONNECTED
            || UDT::getsockopt(socket, 0, UDT_SNDDATA, &pending, &length) == UDT::ERROR)
            return false;
        // Tested before the deadline, so a timeout of 0 still succeeds on an empty buffer.
        if (pending == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
