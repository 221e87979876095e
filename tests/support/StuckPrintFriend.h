#pragma once
// A friend's client that takes a print job ("0", it may print), then stops reading in the middle of the upload
// until it is let go; afterwards it says it is over. For a program whose print worker must be inside a call that
// does not return while a sign-out or a quit runs.

#include "core/facade/PeerConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

struct StuckPrintFriend {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<bool> stuck{false};

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Ready for the next job: nothing stuck, nothing let go.
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = false;
        stuck = false;
    }
};

class StuckPrintConnection : public PeerConnection {
public:
    // A stuck upload that nobody lets go goes on after bound, so that a program that waited for the call still
    // ends its run (a test then fails rather than hangs).
    explicit StuckPrintConnection(std::shared_ptr<StuckPrintFriend> peer,
                                  std::chrono::milliseconds bound = std::chrono::seconds(20))
        : peer_(std::move(peer))
        , bound_(bound)
    {
    }
    bool send_block(const PeerBlock&) override
    {
        // The request, the settings, then the zip's blocks: the second zip block is never read.
        if (++sends_ == 4) {
            std::unique_lock<std::mutex> lock(peer_->mutex);
            peer_->stuck = true;
            peer_->changed.wait_for(lock, bound_, [this] { return peer_->released; });
            peer_->stuck = false;
        }
        return true;
    }
    bool receive_block(PeerBlock& block) override
    {
        block = make_block(replies_++ == 0 ? "0" : "over");
        return true;
    }
    void close() override {}

private:
    std::shared_ptr<StuckPrintFriend> peer_;
    std::chrono::milliseconds bound_;
    int sends_ = 0;
    int replies_ = 0;
};
