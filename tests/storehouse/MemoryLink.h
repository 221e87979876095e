#pragma once
// Two ends of one in-memory connection behind StoreLinkCalls: what one end sends, the other receives, handed
// over in pieces of at most `piece` bytes so that receivers must gather whole blocks. A receive waits at most
// ten seconds; a closed end fails every later call, and its partner's receives fail once the bytes are gone.

#include "storehouse/StoreLinkCalls.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

class MemoryLink {
public:
    explicit MemoryLink(int piece = 1025)
        : state_(std::make_shared<State>())
    {
        state_->piece = piece;
    }

    static VL_ContHandle end_a() { return reinterpret_cast<VL_ContHandle>(std::intptr_t(1)); }
    static VL_ContHandle end_b() { return reinterpret_cast<VL_ContHandle>(std::intptr_t(2)); }

    // Connecting hands out end A and records the texts it was given.
    StoreLinkCalls calls()
    {
        std::shared_ptr<State> s = state_;
        StoreLinkCalls c;
        c.connect = [s](const std::string& ips, const std::string& peer, const std::string& first) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->connects.push_back({ips, peer, first});
            return s->refuse ? VL_ContHandle(nullptr) : end_a();
        };
        c.send = [s](VL_ContHandle h, const char* data, int length) {
            std::lock_guard<std::mutex> lock(s->mutex);
            const int me = index(h);
            if (s->closed[me] || s->closed[1 - me])
                return false;
            s->queue[1 - me].insert(s->queue[1 - me].end(), data, data + length);
            s->sent[me] += length;
            s->changed.notify_all();
            return true;
        };
        c.recv = [s](VL_ContHandle h, char* buffer, int length, int* received) {
            std::unique_lock<std::mutex> lock(s->mutex);
            const int me = index(h);
            s->changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return !s->queue[me].empty() || s->closed[0] || s->closed[1]; });
            if (s->closed[me] || s->queue[me].empty())
                return false;
            const int n = std::min<int>({length, s->piece, static_cast<int>(s->queue[me].size())});
            std::copy(s->queue[me].begin(), s->queue[me].begin() + n, buffer);
            s->queue[me].erase(s->queue[me].begin(), s->queue[me].begin() + n);
            *received = n;
            return true;
        };
        c.close = [s](VL_ContHandle h) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->closed[index(h)] = true;
            ++s->closes;
            s->changed.notify_all();
        };
        return c;
    }

    void set_refuse(bool refuse)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->refuse = refuse;
    }
    // Puts bytes on the wire towards an end, as if its partner had sent them.
    void inject(VL_ContHandle to, const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& q = state_->queue[index(to)];
        q.insert(q.end(), bytes.begin(), bytes.end());
        state_->changed.notify_all();
    }
    // Takes everything sent towards an end so far.
    std::string drain(VL_ContHandle to)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& q = state_->queue[index(to)];
        std::string bytes(q.begin(), q.end());
        q.clear();
        return bytes;
    }
    long long sent_by(VL_ContHandle from)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->sent[index(from)];
    }
    bool closed(VL_ContHandle end)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->closed[index(end)];
    }
    struct Connect {
        std::string ips, peer, first;
    };
    std::vector<Connect> connects()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->connects;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<char> queue[2];
        long long sent[2] = {0, 0};
        bool closed[2] = {false, false};
        int closes = 0;
        int piece = 1025;
        bool refuse = false;
        std::vector<Connect> connects;
    };
    static int index(VL_ContHandle h) { return reinterpret_cast<std::intptr_t>(h) == 1 ? 0 : 1; }
    std::shared_ptr<State> state_;
};
