#pragma once
// The connection library's calls that store connections use; tests give in-memory ones.

#include "core/facade/ContBinding.h"

#include <functional>
#include <string>

struct StoreLinkCalls {
    // ip list, peer id, first message: the connection or null.
    std::function<VL_ContHandle(const std::string&, const std::string&, const std::string&)> connect;
    // True when all of the data was sent.
    std::function<bool(VL_ContHandle, const char*, int)> send;
    // One receive of at most length bytes; true with received set, false when nothing could be received.
    std::function<bool(VL_ContHandle, char*, int, int*)> recv;
    // True once the peer acknowledged every byte sent, within the milliseconds given; absent: nothing to wait for.
    std::function<bool(VL_ContHandle, int)> flush;
    std::function<void(VL_ContHandle)> close;
};
