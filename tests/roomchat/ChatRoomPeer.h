#pragma once
// The real Pomelo chat-room server (tests/peers/chatroom) for one test: its own loopback address, started
// with node, ready when it says so, stopped by its process id.

#include <string>
#include <sys/types.h>

class ChatRoomPeer {
public:
    // A fresh loopback address for each peer of this process.
    ChatRoomPeer(int heartbeat_seconds = 3, bool dict = true);
    ~ChatRoomPeer();
    // Why the peer cannot run here (node or its packages missing), or empty.
    static std::string missing();
    bool start();
    void stop();
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    std::string endpoint() const { return host_ + ":" + std::to_string(port_); }

private:
    std::string host_;
    int port_ = 3014;
    int heartbeat_;
    bool dict_;
    pid_t pid_ = -1;
    int output_ = -1;
};
