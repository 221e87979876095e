#include "CClientUdpHoles.h"

#include "ServiceConfig.h"
#include "UdtIo.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UDPHOLES {

namespace {
bool accepted(const std::string& answer)
{
    return answer.compare(0, 2, "1#") == 0;
}
} // namespace

CClientUdpHoles& CClientUdpHoles::instance()
{
    static CClientUdpHoles client;
    return client;
}

CClientUdpHoles::~CClientUdpHoles()
{
    if (udp_ >= 0)
        ::close(udp_);
}

bool CClientUdpHoles::Init(int, bool)
{
    dknet::ensure_started();
    std::lock_guard<std::mutex> lock(mutex_);
    if (udp_ >= 0)
        return true;
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp_ < 0)
        return false;
    const std::string& bind_address = ServiceConfig::current().bind_address;
    if (!bind_address.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, bind_address.c_str(), &local.sin_addr) == 1)
            ::bind(udp_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    return true;
}

std::string CClientUdpHoles::identity()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return email_ + "#" + machine_id_;
}

void CClientUdpHoles::SelectServerIpForUDP(std::uint32_t& address, int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = address;
    port_ = port;
}

void CClientUdpHoles::set_answer_timeout_ms(int milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answer_timeout_ms_ = milliseconds > 0 ? milliseconds : 1;
}

std::string CClientUdpHoles::exchange(const std::string& text, bool wait)
{
    int udp;
    sockaddr_in remote{};
    int timeout_ms;
    {
        // No lock is held across the network wait; the answers a login waits for come one at a time.
        std::lock_guard<std::mutex> lock(mutex_);
        if (udp_ < 0 || server_ == 0)
            return std::string();
        udp = udp_;
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port_));
        remote.sin_addr.s_addr = server_;
        timeout_ms = answer_timeout_ms_;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::sendto(udp, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0)
            return std::string();
        if (!wait)
            return std::string();
        pollfd p{udp, POLLIN, 0};
        while (::poll(&p, 1, timeout_ms) > 0) {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n = ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            // Only the server's answer counts; anything else on the socket is dropped.
            if (n > 0 && from.sin_addr.s_addr == remote.sin_addr.s_addr && from.sin_port == remote.sin_port)
                return std::string(buffer, static_cast<std::size_t>(n));
        }
    }
    return std::string();
}

bool CClientUdpHoles::Login(const char* email, const char* machine_id, std::uint32_t address, int port, bool)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        email_ = email ? email : "";
        machine_id_ = machine_id ? machine_id : "";
        server_ = address;
        port_ = port;
    }
    return accepted(exchange("LOGIN#" + identity(), true));
}

bool CClientUdpHoles::LoginForServer()
{
    return accepted(exchange("LOGINSERVER#" + identity(), true));
}

bool CClientUdpHoles::GetUserList()
{
    std::string email;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        email = email_;
    }
    return accepted(exchange("USERLIST#" + email, true));
}

int CClientUdpHoles::UserNetHoles(const char*, UDTSOCKET& socket)
{
    socket = UDT::INVALID_SOCK;
    return 0;
}

void CClientUdpHoles::SendPeerMessage(const char* peer_id, const char* text)
{
    exchange(std::string("PEERMSG#") + (peer_id ? peer_id : "") + "#" + (text ? text : ""), false);
}

void CClientUdpHoles::TellGroupMemberMessage(const char* group_id, const char* email, const char* kind)
{
    exchange(std::string("GROUPMSG#") + (group_id ? group_id : "") + "#" + (email ? email : "") + "#" +
                 (kind ? kind : ""),
             false);
}

int CClientUdpHoles::ConnectToFileServer(UDTSOCKET& socket)
{
    socket = UDT::INVALID_SOCK;
    // The rendezvous names the file server's UDT port on its own address: "1#<port>".
    const std::string answer = exchange("FILESERVER#" + identity(), true);
    if (!accepted(answer))
        return 1;
    const int port = std::atoi(answer.c_str() + 2);
    std::uint32_t address;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        address = server_;
    }
    const UDTSOCKET s = dknet::new_client_socket();
    if (s == UDT::INVALID_SOCK)
        return 1;
    if (!dknet::connect_to(s, address, port)) {
        UDT::close(s);
        return 1;
    }
    socket = s;
    return 0;
}

void CClientUdpHoles::Logout(const char* own_id, int flag)
{
    exchange(std::string("LOGOUT#") + (own_id ? own_id : "") + "#" + std::to_string(flag), false);
}

} // namespace UDPHOLES
