#pragma once
// One connection to a store for one synchronisation run. Everything on it travels in blocks of exactly
// 1025 bytes; the first message names the store's service ({"duvrek", 50000} in a version-10 archive).

#include "storehouse/StoreLinkCalls.h"

#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class StoreSyncTransfer : public QObject {
    Q_OBJECT
public:
    static constexpr int kBlock = 1025;
    static constexpr int kStoreService = 50000;

    // A connection to be opened with connectStore; closed when this goes.
    StoreSyncTransfer(const std::string& address_list, const std::string& peer_id, StoreLinkCalls calls);
    // An open connection that stays its owner's to close.
    StoreSyncTransfer(VL_ContHandle handle, StoreLinkCalls calls);
    ~StoreSyncTransfer() override;

    // Opens the connection, trying a second time; false (with a trace line) when neither opened.
    bool connectStore();
    VL_ContHandle open_connection(const std::string& address_list, const std::string& peer_id);
    // 0 when every byte went, nonzero otherwise.
    int send_block(const char* data, int length);
    // Receives until length bytes came: 0 then, nonzero when the connection failed first.
    int receive_block(char* buffer, int length, int* received);
    // Waits at most timeout_ms for the store to acknowledge everything sent: a close drops what it has not.
    bool flush(int timeout_ms);
    // What is still owed on it is forgotten with it.
    void close();

    // A stream whose acknowledgment is read later, before the next answer: the next request goes out without
    // waiting for it.
    void expect_ack();
    // Something the store sends that is read later, in the order asked for, before the next answer; read
    // returns false when it did not come.
    void expect_later(std::function<bool()> read);
    // Reads what is still owed; false when something did not come.
    bool take_acks();

    // How long no block has gone either way on the open connection, in milliseconds: the store has waited no
    // longer for the next one.
    qint64 quiet_ms() const;
    // The quiet before the last send began: a request that failed right after local work shows it here.
    qint64 quiet_before_last_send_ms() const { return quiet_before_send_ms_; }

    VL_ContHandle handle() const { return handle_; }
    // The type block's text.
    static std::string type_block();

private:
    StoreLinkCalls calls_;
    VL_ContHandle handle_ = nullptr;
    std::string address_list_;
    std::string peer_id_;
    bool owned_ = true;
    std::deque<std::function<bool()>> pending_;
    std::chrono::steady_clock::time_point last_block_ = std::chrono::steady_clock::now();
    qint64 quiet_before_send_ms_ = 0;
};
