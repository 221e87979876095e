/*
 * Stands in for the network below the store link: calls() returns four callbacks that work on this
 * object's state under one mutex. A connect creates a numbered connection, a send records the
 * request and appends the script's blocks to that connection's queue, and a receive takes the
 * front block. A receive on an empty queue fails at once instead of waiting for a later send. The
 * callbacks keep a pointer to this object, so it must outlive them. The functions after the class
 * build reply texts and take requests apart for the scripts.
 */
#pragma once
// A partner's client behind in-memory connections: every request block sent is recorded and answered at once
// with the blocks that the test's script returns for it, which the next receives hand out one at a time. A
// connection can be made to fail its sends, connecting can be refused, and receives can be held until the
// test releases them. A send or receive on a handle that was closed is recorded as a fault.

#include "StringArchive.h"
#include "archive/ArchiveFiles.h"
#include "core/records/DK_Files.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakePeer {
public:
    // The request's text; the reply blocks (their texts; "" is an empty block).
    using Script = std::function<std::vector<std::string>(const std::string& request)>;

    // text ends at the block's first zero byte, while length is the size of the whole block sent;
    // zero_padded tells whether everything after the text is zero.
    struct Request {
        int connection = 0;
        std::string text;
        int length = 0;
        bool zero_padded = false;
    };

    FakePeer() = default;

    StoreLinkCalls calls()
    {
        StoreLinkCalls c;
        c.connect = [this](const std::string& ips, const std::string& key, const std::string& first) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before the refusal, so a refused attempt is in the log but is not counted by
            // connects().
            connect_log.push_back(ips + "|" + key + "|" + first);
            if (refuse_connect)
                return VL_ContHandle(nullptr);
            // Ids start at 1, so no granted handle can equal the null handle of a refusal.
            const int id = ++last_id_;
            connections_[id];
            return handle_of(id);
        };
        c.send = [this](VL_ContHandle handle, const char* data, int length) {
            std::unique_lock<std::mutex> lock(mutex_);
            const int id = id_of(handle);
            Connection* connection = find(id);
            // Sends on unknown or closed handles fail without entering the request list.
            if (connection == nullptr)
                return false;
            Request request;
            request.connection = id;
            request.length = length;
            // The search for the zero byte is bounded by length, so a block without one is read
            // whole and no further. "abc" in a block of 10 gives a text of 3 characters, length 10
            // and, if the other 7 bytes are zero, zero_padded.
            request.text = std::string(data, ::strnlen(data, static_cast<std::size_t>(length)));
            request.zero_padded =
                std::all_of(data + request.text.size(), data + length, [](char ch) { return ch == '\0'; });
            // Recorded before the failure check: a send made to fail can still be seen by the
            // test.
            requests.push_back(request);
            if (std::find(failing_connections.begin(), failing_connections.end(), id) != failing_connections.end())
                return false;
            // The script is copied under the lock but runs without it, so it may call hold(),
            // set_failing_connections() and the like, which take the same non-recursive mutex.
            const Script answer = script;
            lock.unlock();
            std::vector<std::string> blocks = answer ? answer(request.text) : std::vector<std::string>{};
            lock.lock();
            // The connection may have been closed while the script ran, so it is looked up again.
            // In that case the blocks are dropped and a fault is counted, yet the send still
            // succeeds.
            connection = find(id);
            if (connection != nullptr)
                connection->pending.insert(connection->pending.end(), blocks.begin(), blocks.end());
            return true;
        };
        c.recv = [this](VL_ContHandle handle, char* buffer, int length, int* received) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Counted and announced before waiting, so wait_for_held_receive() wakes. When nothing
            // is held the wait returns without giving up the mutex, and the short-lived count is
            // not seen outside.
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
            --waiting_;
            // Looked up after the wait, so a handle closed while its receive was held counts as a
            // fault.
            Connection* connection = find(id_of(handle));
            if (connection == nullptr || connection->pending.empty())
                return false;
            const std::string text = connection->pending.front();
            connection->pending.pop_front();
            // The receiver gets a full block: the text, cut if it is longer than the buffer, then
            // zeros, and the length reported is the buffer's. An empty text gives a block of
            // zeros.
            std::memset(buffer, 0, static_cast<std::size_t>(length));
            std::memcpy(buffer, text.data(), std::min(text.size(), static_cast<std::size_t>(length)));
            *received = length;
            return true;
        };
        c.close = [this](VL_ContHandle handle) {
            std::lock_guard<std::mutex> lock(mutex_);
            const int id = id_of(handle);
            auto it = connections_.find(id);
            // Closed connections stay in the map, which is how a second close or a later use is
            // recognised. The id is added to closed in either case.
            if (it == connections_.end() || it->second.closed)
                ++faults;
            else
                it->second.closed = true;
            closed.push_back(id);
        };
        return c;
    }

    // Receives wait until release().
    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    // Waits (bounded) until a receive is held.
    bool wait_for_held_receive()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return waiting_ > 0; });
    }

    // While workers may run.
    void set_failing_connections(std::vector<int> ids)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_connections = std::move(ids);
    }
    void set_refuse_connect(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_connect = on;
    }

    int connects()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_id_;
    }
    std::vector<Request> requests_copy()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests;
    }
    std::vector<std::string> connect_log_copy()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connect_log;
    }
    std::vector<int> closed_copy()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed;
    }
    int faults_seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults;
    }

    // Set before the connections are used.
    Script script;
    bool refuse_connect = false;
    std::vector<int> failing_connections;

    // Recorded (read through the copies while workers run).
    std::vector<Request> requests;
    std::vector<std::string> connect_log;
    std::vector<int> closed;
    int faults = 0;

    // The id itself is stored as the pointer value; such a handle is only converted back by
    // id_of() and must not be dereferenced.
    static VL_ContHandle handle_of(int id) { return reinterpret_cast<VL_ContHandle>(static_cast<std::intptr_t>(id)); }

private:
    struct Connection {
        std::deque<std::string> pending;
        bool closed = false;
    };

    static int id_of(VL_ContHandle handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

    // The open connection, or null; using a closed one is a fault.
    Connection* find(int id)
    {
        auto it = connections_.find(id);
        if (it == connections_.end())
            return nullptr;
        if (it->second.closed) {
            ++faults;
            return nullptr;
        }
        return &it->second;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Connection> connections_;
    int last_id_ = 0;
    bool hold_ = false;
    int waiting_ = 0;
};

// The texts of the partner's replies.
inline std::string head_block(int count)
{
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(count);
    return writer.text();
}

// The head block with one more number after it, 1 for granted and 0 for not: a count of 2 with the
// right granted is head_block(2) followed by " 1".
inline std::string folder_head_block(int count, bool granted)
{
    return head_block(count) + (granted ? " 1" : " 0");
}

inline DK_Files make_entry(const std::string& name, const std::string& path, const std::string& type, int right)
{
    DK_Files entry;
    entry.set_name(name);
    entry.set_path(path);
    entry.set_type_text(type);
    entry.set_size_text("1KB");
    entry.set_time_text("2026-12-12 10:00");
    entry.set_kind(3);
    entry.set_right(right);
    return entry;
}

inline std::string entry_block(const DK_Files& entry)
{
    // The archive's text may end in a newline; one is removed so that the block ends with the
    // entry's last value.
    std::string text = archive_to_text([&](ArchiveOut& ar) { ar << entry; });
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The request's command and texts.
struct ParsedRequest {
    std::string marker;
    int command = 0;
    std::vector<std::string> texts;
};

// Reads in the order marker, command, texts. The caller must know how many texts its command
// carries, as the count is not taken from the request.
inline ParsedRequest parse_request(const std::string& text, int text_count)
{
    StringArchive reader(text);
    ParsedRequest parsed;
    parsed.marker = reader.read_string();
    parsed.command = reader.read_int();
    for (int i = 0; i < text_count; ++i)
        parsed.texts.push_back(reader.read_string());
    return parsed;
}
