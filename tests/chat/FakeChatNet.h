#pragma once
// An in-memory connection layer for the chat sender: numbered handles, scripted failures (of connects, sends
// and acknowledgements), a log of every call, and the outcomes of the sender's messages to wait for.

#include "messaging/chat/VL_Chitchat_Manage.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeChatNet {
public:
    struct Sent {
        int handle;
        std::string text;
        int length;
    };

    // The next connects (true: a connection) and sends (true: sent), in order; afterwards everything works.
    void script_connects(std::vector<bool> results)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connects_.assign(results.begin(), results.end());
    }
    void script_sends(std::vector<bool> results)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sends_.assign(results.begin(), results.end());
    }
    // The next acknowledgement waits (true: the peer acknowledged), in order; afterwards every one succeeds.
    void script_flushes(std::vector<bool> results)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flushes_.assign(results.begin(), results.end());
    }

    ChatConnectionCalls calls()
    {
        ChatConnectionCalls c;
        c.connect = [this](const std::string& ip, const std::string& id, const std::string& type) -> VL_ContHandle {
            std::lock_guard<std::mutex> lock(mutex_);
            bool ok = true;
            if (!connects_.empty()) {
                ok = connects_.front();
                connects_.pop_front();
            }
            if (!ok) {
                log_.push_back("connect " + ip + " " + id + " failed");
                return nullptr;
            }
            const int handle = ++last_handle_;
            log_.push_back("connect " + ip + " " + id + " -> " + std::to_string(handle));
            types_.push_back(type);
            return to_handle(handle);
        };
        c.send = [this](VL_ContHandle h, const char* data, int length) {
            std::lock_guard<std::mutex> lock(mutex_);
            bool ok = true;
            if (!sends_.empty()) {
                ok = sends_.front();
                sends_.pop_front();
            }
            const std::string text(data, ::strnlen(data, static_cast<std::size_t>(length)));
            log_.push_back("send " + std::to_string(of_handle(h)) + (ok ? "" : " failed"));
            if (ok)
                sent_.push_back({of_handle(h), text, length});
            return ok ? 0 : 1;
        };
        c.flush = [this](VL_ContHandle h, int timeout_ms) {
            std::lock_guard<std::mutex> lock(mutex_);
            bool ok = true;
            if (!flushes_.empty()) {
                ok = flushes_.front();
                flushes_.pop_front();
            }
            log_.push_back("flush " + std::to_string(of_handle(h)) + (ok ? "" : " unacknowledged"));
            flush_waits_.push_back(timeout_ms);
            return ok ? 0 : 1;
        };
        c.close = [this](VL_ContHandle& h) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back("close " + std::to_string(of_handle(h)));
            h = nullptr;
        };
        return c;
    }

    // Options whose outcome hook feeds wait_outcomes; the idle poll is long, so only a push wakes the sender. The
    // acknowledgement wait is 250 ms, as flush_waits shows.
    VL_Chitchat_Manage::Options options()
    {
        VL_Chitchat_Manage::Options o;
        o.idle_poll = std::chrono::milliseconds(60000);
        o.ack_wait = std::chrono::milliseconds(250);
        o.on_done = [this](const dk_Chitchat_MSG& message, bool delivered) {
            std::lock_guard<std::mutex> lock(mutex_);
            outcomes_.push_back(message.text() + (delivered ? " delivered" : " dropped"));
            changed_.notify_all();
        };
        return o;
    }

    // The outcomes once count of them are in (bounded wait); fewer when they did not come.
    std::vector<std::string> wait_outcomes(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return outcomes_.size() >= count; });
        return outcomes_;
    }

    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::vector<int> flush_waits() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return flush_waits_;
    }
    std::vector<std::string> types() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return types_;
    }

    static VL_ContHandle to_handle(int n) { return reinterpret_cast<VL_ContHandle>(static_cast<std::intptr_t>(n)); }
    static int of_handle(VL_ContHandle h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<bool> connects_;
    std::deque<bool> sends_;
    std::deque<bool> flushes_;
    int last_handle_ = 0;
    std::vector<std::string> log_;
    std::vector<Sent> sent_;
    std::vector<std::string> types_;
    std::vector<int> flush_waits_;
    std::vector<std::string> outcomes_;
};
