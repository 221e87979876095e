/*
 * Carries bytes between two channel ends through queues in a shared MemoryLink, whose lock and
 * condition variable serve both sides. A send appends to the other side's queue and wakes waiting
 * readers; a recv takes from its own side's queue. The byte count that triggers the hook and the
 * cut is common to both directions.
 */
#include "MemoryChannel.h"

#include <algorithm>
#include <chrono>

std::pair<std::shared_ptr<MemoryChannel>, std::shared_ptr<MemoryChannel>> MemoryLink::make_pair(std::int64_t cut)
{
    auto link = std::make_shared<MemoryLink>();
    link->cutAfter = cut;
    return {std::make_shared<MemoryChannel>(link, 0), std::make_shared<MemoryChannel>(link, 1)};
}

MemoryChannel::MemoryChannel(std::shared_ptr<MemoryLink> link, int side)
    : link_(std::move(link))
    , side_(side)
{
}

MemoryChannel::~MemoryChannel()
{
    close();
}

bool MemoryChannel::send(const char* data, std::size_t length, int)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(link_->lock);
        if (link_->hook && link_->hookAfter >= 0
            && link_->sent + static_cast<std::int64_t>(length) > link_->hookAfter) {
            // The hook is taken out under the lock, so it runs once, and called after release, so
            // it may use the channel without deadlock. It runs before this send queues its bytes.
            hook = std::move(link_->hook);
            link_->hook = nullptr;
        }
    }
    if (hook)
        hook();
    std::lock_guard<std::mutex> hold(link_->lock);
    if (closed_ || link_->broken || link_->closed[1 - side_])
        return false;
    std::size_t take = length;
    bool cut = false;
    if (link_->cutAfter >= 0 && link_->sent + static_cast<std::int64_t>(length) > link_->cutAfter) {
        // With a cut at 10000 and 6144 bytes sent, a further 6144 are trimmed to 3856; those still
        // arrive, but this send returns false.
        take = static_cast<std::size_t>(link_->cutAfter - link_->sent);
        cut = true;
    }
    link_->queue[1 - side_].insert(link_->queue[1 - side_].end(), data, data + take);
    link_->sent += static_cast<std::int64_t>(take);
    if (cut)
        link_->broken = true;
    link_->changed.notify_all();
    return !cut;
}

long MemoryChannel::recv(char* buffer, std::size_t capacity, int timeout_ms)
{
    std::unique_lock<std::mutex> hold(link_->lock);
    auto& q = link_->queue[side_];
    auto& head = link_->head[side_];
    const bool ready = link_->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
        return closed_ || head < q.size() || link_->broken || link_->closed[1 - side_];
    });
    // What was sent before a cut still arrives; then the link fails.
    if (!ready || closed_ || head == q.size()) {
        // A timeout, an own close or a broken link does not count as the peer closing; unread
        // bytes are delivered first.
        peerClosed_ = ready && !closed_ && link_->closed[1 - side_] && !link_->broken;
        return -1;
    }
    const std::size_t n = std::min(capacity, q.size() - head);
    std::copy(q.data() + head, q.data() + head + n, buffer);
    head += n;
    if (head == q.size()) {
        q.clear();
        head = 0;
    }
    return static_cast<long>(n);
}

void MemoryChannel::close()
{
    std::lock_guard<std::mutex> hold(link_->lock);
    closed_ = true;
    link_->closed[side_] = true;
    link_->changed.notify_all();
}

bool MemoryChannel::is_closed() const
{
    return closed_;
}
