/*
 * Moves fixed-size blocks over one store connection through the functions in calls_, and queues
 * the reads of answers the store still owes. take_acks must run before a new answer is read, or an
 * owed acknowledgment would be taken for that answer. Sends and receives stamp last_block_, from
 * which the quiet time is measured. Once closed, sends and receives fail until a connection is
 * opened again.
 */
#include "storehouse/StoreSyncTransfer.h"

#include "StringArchive.h"

#include <cstdio>
#include <cstring>
#include <vector>

StoreSyncTransfer::StoreSyncTransfer(const std::string& address_list, const std::string& peer_id,
                                     StoreLinkCalls calls)
    : calls_(std::move(calls))
    , address_list_(address_list)
    , peer_id_(peer_id)
{
}

// The handle is borrowed: owned_ keeps the destructor from closing it, though an explicit close()
// still does.
StoreSyncTransfer::StoreSyncTransfer(VL_ContHandle handle, StoreLinkCalls calls)
    : calls_(std::move(calls))
    , handle_(handle)
    , owned_(false)
{
}

// A run leaves nothing open behind it.
StoreSyncTransfer::~StoreSyncTransfer()
{
    if (owned_)
        close();
}

std::string StoreSyncTransfer::type_block()
{
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(kStoreService);
    return writer.text();
}

VL_ContHandle StoreSyncTransfer::open_connection(const std::string& address_list, const std::string& peer_id)
{
    // Each text travels in a zero-filled block of its own: at most 1024 bytes and the NUL.
    auto bounded = [](const std::string& text) { return text.substr(0, kBlock - 1); };
    handle_ = calls_.connect ? calls_.connect(bounded(address_list), bounded(peer_id), bounded(type_block()))
                             : nullptr;
    // Stamped even when the connect failed; the quiet figure of an earlier connection must not
    // carry over.
    last_block_ = std::chrono::steady_clock::now();
    quiet_before_send_ms_ = 0;
    return handle_;
}

bool StoreSyncTransfer::connectStore()
{
    // The second attempt runs only when the first gave null.
    if (open_connection(address_list_, peer_id_) == nullptr && open_connection(address_list_, peer_id_) == nullptr) {
        std::printf("###Fail:connectStore bad!\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

int StoreSyncTransfer::send_block(const char* data, int length)
{
    if (handle_ == nullptr || !calls_.send)
        return 1;
    // Taken before the send, which restamps last_block_ and would hide the wait.
    quiet_before_send_ms_ = quiet_ms();
    const bool sent = calls_.send(handle_, data, length);
    last_block_ = std::chrono::steady_clock::now();
    return sent ? 0 : 1;
}

qint64 StoreSyncTransfer::quiet_ms() const
{
    using std::chrono::milliseconds;
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - last_block_).count();
}

int StoreSyncTransfer::receive_block(char* buffer, int length, int* received)
{
    int have = 0;
    if (received != nullptr)
        *received = 0;
    if (handle_ == nullptr || !calls_.recv)
        return 1;
    // The connection may hand a block over in pieces.
    while (have < length) {
        int got = 0;
        // A piece longer than the space left counts as failure: with 1000 of 1025 bytes in hand,
        // only 1 to 25 more are accepted. On failure *received stays 0, even if some bytes reached
        // the buffer.
        if (!calls_.recv(handle_, buffer + have, length - have, &got) || got <= 0 || got > length - have)
            return 1;
        have += got;
        last_block_ = std::chrono::steady_clock::now();
    }
    if (received != nullptr)
        *received = have;
    return 0;
}

void StoreSyncTransfer::expect_ack()
{
    expect_later([this] {
        std::vector<char> block(kBlock);
        int received = 0;
        return receive_block(block.data(), kBlock, &received) == 0;
    });
}

void StoreSyncTransfer::expect_later(std::function<bool()> read)
{
    pending_.push_back(std::move(read));
}

bool StoreSyncTransfer::take_acks()
{
    // Taken out first: a later answer read by one of them finds nothing owed before it.
    std::deque<std::function<bool()>> owed;
    owed.swap(pending_);
    // The first failure ends the reading, and the reads behind it are dropped, not queued again.
    for (auto& read : owed)
        if (!read())
            return false;
    return true;
}

bool StoreSyncTransfer::flush(int timeout_ms)
{
    if (handle_ == nullptr)
        return false;
    // Without a flush function there is nothing to wait for, which counts as success.
    return !calls_.flush || calls_.flush(handle_, timeout_ms);
}

void StoreSyncTransfer::close()
{
    // Nothing owed on a closed connection can be read any more.
    pending_.clear();
    if (handle_ == nullptr)
        return;
    VL_ContHandle closing = handle_;
    // Cleared before the call, so a repeated close finds no handle and returns early.
    handle_ = nullptr;
    if (calls_.close)
        calls_.close(closing);
}
