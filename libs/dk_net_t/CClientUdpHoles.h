#pragma once
// The process-wide hole-punching client on UDP 9014. This first form speaks short text datagrams
// ("VERB#field#field") with the rendezvous server: login, peer messages, group notices and where the file
// server listens; punched peer sockets come with the relayed connections.

#include <udt/udt.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace UDPHOLES {

class CClientUdpHoles {
public:
    static CClientUdpHoles& instance();

    bool Init(int flags, bool start);
    // The rendezvous server runs beside the call server: address stays the call server's.
    void SelectServerIpForUDP(std::uint32_t& address, int port);
    bool Login(const char* email, const char* machine_id, std::uint32_t address, int port, bool flag);
    bool LoginForServer();
    bool GetUserList();
    // Nonzero with a UDT socket connected to the peer in socket.
    int UserNetHoles(const char* peer_id, UDTSOCKET& socket);
    void SendPeerMessage(const char* peer_id, const char* text);
    void TellGroupMemberMessage(const char* group_id, const char* email, const char* kind);
    // 0 with a UDT socket connected to the file server in socket.
    int ConnectToFileServer(UDTSOCKET& socket);
    void Logout(const char* own_id, int flag);

    // Time one request waits for its answer, in milliseconds (two tries are made).
    void set_answer_timeout_ms(int milliseconds);

private:
    CClientUdpHoles() = default;
    ~CClientUdpHoles();
    // Sends one datagram; when wait is set, waits for the answer and returns it ("" when none came).
    std::string exchange(const std::string& text, bool wait);
    // "e-mail#machine id" of the login.
    std::string identity();

    std::mutex mutex_;
    int udp_ = -1;
    std::uint32_t server_ = 0;
    int port_ = 9014;
    int answer_timeout_ms_ = 500;
    std::string email_;
    std::string machine_id_;
};

} // namespace UDPHOLES
