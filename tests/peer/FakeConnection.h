#pragma once
// A peer connection in memory: the blocks the peer will send, queued up front, and what the engine sent back.
// When the queue runs dry the peer has gone (receives fail).

#include "core/facade/PeerConnection.h"
#include "core/network/ManageNetObj.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class FakeConnection : public PeerConnection {
public:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> sent;       // texts of the blocks sent
        std::vector<PeerBlock> sent_blocks;
        int closes = 0;
        int receives = 0;
        bool wait_closed(int timeout_ms = 60000)
        {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return closes > 0; });
        }
    };

    explicit FakeConnection(std::shared_ptr<Log> log = std::make_shared<Log>())
        : log_(std::move(log))
    {
    }
    void push(const PeerBlock& block) { inbound_.push_back(block); }
    void push_text(const std::string& text) { push(make_block(text)); }
    std::shared_ptr<Log> log() const { return log_; }
    // Sends fail from now on.
    void fail_sends() { sends_fail_ = true; }
    // Where the connection comes from (default: a direct connection from 127.0.0.1).
    void set_identity(PeerIdentity identity) { identity_ = std::move(identity); }
    PeerIdentity identity() const override { return identity_; }

    bool send_block(const PeerBlock& block) override
    {
        if (sends_fail_)
            return false;
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->sent.push_back(block_text(block));
        log_->sent_blocks.push_back(block);
        log_->changed.notify_all();
        return true;
    }
    bool receive_block(PeerBlock& block) override
    {
        std::lock_guard<std::mutex> lock(log_->mutex);
        ++log_->receives;
        if (inbound_.empty() || log_->closes > 0)
            return false;
        block = inbound_.front();
        inbound_.pop_front();
        return true;
    }
    void close() override
    {
        std::lock_guard<std::mutex> lock(log_->mutex);
        ++log_->closes;
        log_->changed.notify_all();
    }

private:
    std::shared_ptr<Log> log_;
    std::deque<PeerBlock> inbound_;
    bool sends_fail_ = false;
    PeerIdentity identity_{"127.0.0.1", false, {}, {}};
};

// Lists an online instance of the account at the addresses ("|"-joined), as a friend-list reply would: the
// engine serves a named account only over a connection from one of them.
inline void list_friend(ManageNetObj& net, const std::string& account, const std::string& ip = "127.0.0.1",
                        const std::string& instance = std::string())
{
    UserInformation_Model entry;
    entry.set_account(account);
    entry.set_ip(ip);
    entry.set_instance_id(instance.empty() ? "@C++3381|" + account + "-" + ip : instance);
    entry.set_state(1);
    net.lock_friend_list();
    net.friend_list().push_back(entry);
    net.unlock_friend_list();
}
