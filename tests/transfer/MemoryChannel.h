#pragma once
// Two connected in-memory channels, with a cut that breaks both ends once a given number of bytes has
// been sent from either end.

#include "BlockChannel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>
#include <utility>

class MemoryLink;

class MemoryChannel : public BlockChannel {
public:
    MemoryChannel(std::shared_ptr<MemoryLink> link, int side);
    ~MemoryChannel() override;
    bool send(const char* data, std::size_t length, int timeout_ms) override;
    long recv(char* buffer, std::size_t capacity, int timeout_ms) override;
    void close() override;
    bool is_closed() const override;
    bool peer_closed() const override { return peerClosed_; }
    const std::shared_ptr<MemoryLink>& link() const { return link_; }

private:
    std::shared_ptr<MemoryLink> link_;
    int side_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> peerClosed_{false};
};

class MemoryLink {
public:
    // Both ends of a new link.
    static std::pair<std::shared_ptr<MemoryChannel>, std::shared_ptr<MemoryChannel>> make_pair(
        std::int64_t cut_after = -1);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> queue[2]; // bytes waiting for side 0 / side 1, from head[side] on
    std::size_t head[2] = {0, 0};
    bool closed[2] = {false, false};
    bool broken = false;
    std::int64_t cutAfter = -1;
    std::int64_t sent = 0;
    // Called once (outside the lock) by the send that carries the link past hookAfter bytes.
    std::int64_t hookAfter = -1;
    std::function<void()> hook;
};
