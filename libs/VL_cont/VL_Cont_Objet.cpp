#include "VL_Cont_Objet.h"

#include "BlockChannel.h"
#include "Bridge.h"
#include "Clock.h"
#include "LibraryState.h"
#include "PeerSocket.h"
#include "TextSplit.h"
#include "Trace.h"
#include "UdtIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace vlcont {
namespace {

using Block = std::array<char, kBlockSize>;

std::mutex& hole_punch_mutex()
{
    static std::mutex m;
    return m;
}

std::string bounded_text(const std::string& text)
{
    return std::string(text.c_str(), strnlen(text.c_str(), kBlockSize - 1));
}

Block text_block(const std::string& text)
{
    return text1025(text.c_str());
}

bool connect_ipv4(UDTSOCKET s, unsigned int address)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kPeerPort);
    remote.sin_addr.s_addr = address;
    return UDT::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != UDT::ERROR;
}

} // namespace

VL_Cont_Objet::VL_Cont_Objet(std::string ip_list, std::string peer_id, std::string message_type)
    : ip_list_(std::move(ip_list)), peer_id_(std::move(peer_id)), message_type_(std::move(message_type))
{
}

VL_Cont_Objet::~VL_Cont_Objet()
{
    // The last reference is gone: a socket still held would leak, whoever forgot to close.
    close_socket();
}

std::shared_ptr<VL_Cont_Objet> VL_Cont_Objet::wrap(int socket, int mode)
{
    auto object = std::make_shared<VL_Cont_Objet>("", "", "");
    object->socket_ = socket;
    object->mode_ = mode;
    return object;
}

std::shared_ptr<VL_Cont_Objet> VL_Cont_Objet::wrap_paired(int socket, std::string account, std::string machine_id)
{
    auto object = wrap(socket, 2);
    object->paired_ = true;
    object->paired_account_ = std::move(account);
    object->paired_machine_id_ = std::move(machine_id);
    return object;
}

std::string VL_Cont_Objet::peer_address() const
{
    const int s = socket_.load();
    if (s <= 0)
        return std::string();
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (UDT::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == UDT::ERROR)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr)
            return std::string();
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr)
            return std::string();
    } else {
        return std::string();
    }
    return text;
}

bool VL_Cont_Objet::connect_to(const std::string& ip_list, const std::string& peer_id, const std::string& type)
{
    ip_list_ = ip_list;
    peer_id_ = peer_id;
    message_type_ = type;
    if (peer_id_.empty())
        return false;
    return connect();
}

bool VL_Cont_Objet::connect()
{
    if (peer_id_.empty())
        return false;
    ip_list_ = bounded_text(ip_list_);
    peer_id_ = bounded_text(peer_id_);
    message_type_ = bounded_text(message_type_);
    if (!ip_list_.empty() && connect_lan() == 0) {
        mode_ = 1;
        trace("局域网连接成功");
    } else {
        trace("局域网连接失败");
        if (connect_internet() != 0) {
            trace("互联网连接失败");
            socket_ = 0;
            return false;
        }
        mode_ = 2;
        trace("互联网连接成功");
    }
    if (socket_ > 0) {
        touch();
        return true;
    }
    return false;
}

int VL_Cont_Objet::connect_lan()
{
    const Block request = text_block(peer_id_);
    const Block type = text_block(message_type_);
    // The pieces between "|" of at most the first 1025 characters; empty pieces count.
    for (const std::string& ip : split_text(std::string_view(ip_list_).substr(0, kBlockSize), '|')) {
        trace("ip;" + ip);
        unsigned int address = 0;
        // A fresh socket for each address: UDT refuses a second connect on a socket whose first one failed.
        UDTSOCKET s = parse_ipv4(ip, address) ? new_peer_socket() : UDT::INVALID_SOCK;
        if (s == UDT::INVALID_SOCK || !connect_ipv4(s, address)) {
            if (s != UDT::INVALID_SOCK)
                UDT::close(s);
            trace("失败的IP:" + ip);
            socket_ = 0;
            continue;
        }
        trace("成功的IP:" + ip);
        socket_ = s;
        Block answer{};
        int code = 0;
        if (!send_all(s, request.data(), kBlockSize))
            code = 2;
        else if (!recv_all(s, answer.data(), kBlockSize))
            code = 3;
        else if (!send_all(s, type.data(), kBlockSize))
            code = 4;
        if (code != 0) {
            UDT::close(s);
            socket_ = 0;
        }
        return code;
    }
    socket_ = 0;
    return 1;
}

int VL_Cont_Objet::connect_internet()
{
    auto holes = VL_BRIDGE(Client_UserNetHoles);
    if (holes == nullptr)
        return -1;
    {
        std::lock_guard<std::mutex> lock(hole_punch_mutex());
        const Block peer = text_block(peer_id_);
        char message[21] = "1000";
        trace("打洞MAC" + peer_id_);
        trace(std::string("打洞MSG") + message);
        int socket = 0;
        holes(peer.data(), message, &socket);
        socket_ = socket;
    }
    Block answer{};
    int received = 0;
    int code = 0;
    if (relay_recv(answer.data(), kBlockSize, &received) != 0) {
        code = 1;
    } else {
        trace(std::string("收到连接反馈") + std::string(answer.data(), strnlen(answer.data(), kBlockSize)));
        const Block type = text_block(message_type_);
        if (relay_send(type.data(), kBlockSize) != 0)
            code = 2;
        else {
            trace("发送消息类型" + message_type_);
            if (received == 0 || answer[0] == '\0')
                code = 3;
        }
    }
    if (code != 0) {
        // A relay socket whose handshake failed is of no further use.
        const int s = socket_.exchange(0);
        auto close = VL_BRIDGE(ClientCloseSock);
        if (s > 0 && close != nullptr)
            close(s);
    }
    return code;
}

int VL_Cont_Objet::relay_send(const char* data, int length)
{
    auto send = VL_BRIDGE(ClientSend);
    if (send == nullptr)
        return -1;
    const int s = socket_;
    // A socket given up after a failure is not handed to svcbridge again.
    if (s <= 0)
        return 1;
    // The whole pieces go out in one call: the stream carries the same bytes as piece by piece, in large packets.
    const int whole = length / kBlockSize * kBlockSize;
    if (whole > 0 && send(s, data, whole) != 0)
        return 1;
    if (length > whole) {
        Block block{};
        std::memcpy(block.data(), data + whole, length - whole);
        if (send(s, block.data(), kBlockSize) != 0)
            return 1;
    }
    return 0;
}

int VL_Cont_Objet::relay_recv(char* buffer, int length, int* received)
{
    auto recv = VL_BRIDGE(ClientRecv);
    if (recv == nullptr)
        return -1;
    *received = 0;
    const int s = socket_;
    if (s <= 0)
        return 1;
    // The whole pieces in one call, which gathers all of them; the count is what arrived.
    const int whole = length / kBlockSize * kBlockSize;
    if (whole > 0) {
        int count = 0;
        const int result = recv(s, buffer, whole, &count);
        *received = std::max(0, std::min(count, whole));
        if (result != 0)
            return 1;
    }
    if (length > whole) {
        // The last, partly used piece counts what was kept.
        Block block{};
        int count = 0;
        const int result = recv(s, block.data(), kBlockSize, &count);
        std::memcpy(buffer + whole, block.data(), length - whole);
        *received += length - whole;
        if (result != 0)
            return 1;
    }
    return 0;
}

int VL_Cont_Objet::relay_recv_blocks(char* buffer, int block, int padded, int most, int* count)
{
    auto recv = VL_BRIDGE(ClientRecvBlocks);
    if (recv == nullptr)
        return -1;
    *count = 0;
    const int s = socket_;
    if (s <= 0)
        return 1;
    int taken = 0;
    if (recv(s, buffer, block, padded, most, &taken) != 0 || taken < 1 || taken > most)
        return 1;
    *count = taken;
    return 0;
}

bool VL_Cont_Objet::send(const char* data, int length)
{
    if (closed_ || length < 0 || (length > 0 && data == nullptr))
        return false;
    if (mode_ == 1) {
        if (!send_all(socket_, data, length)) {
            drop_socket();
            return false;
        }
    } else if (mode_ == 2) {
        if (relay_send(data, length) != 0) {
            drop_socket();
            return false;
        }
    }
    touch();
    return true;
}

bool VL_Cont_Objet::recv(char* buffer, int length, int* received)
{
    if (closed_ || length < 0 || (length > 0 && buffer == nullptr) || received == nullptr)
        return false;
    if (mode_ == 1) {
        // A block is complete only when all of it arrived: UDT is a stream and may deliver it in pieces.
        if (!recv_all(socket_, buffer, length)) {
            *received = -1;
            drop_socket();
            return false;
        }
        *received = length;
    } else if (mode_ == 2) {
        if (relay_recv(buffer, length, received) != 0) {
            drop_socket();
            return false;
        }
    }
    touch();
    return true;
}

bool VL_Cont_Objet::drain(int timeout_ms)
{
    if (closed_)
        return false;
    // A relayed connection's socket is a punched UDT socket of the same libudt: its relay send returns once the
    // bytes are in its send buffer, as a direct send does, so both wait for the acknowledgement the same way.
    const int s = socket_;
    return s > 0 && drain_udt_socket(s, std::max(0, timeout_ms));
}

void VL_Cont_Objet::drop_socket()
{
    const int s = socket_.exchange(0);
    if (s <= 0)
        return;
    // A relayed socket left open would keep the peer waiting on it until its own time limit: it takes the
    // next request on a kept connection for one that is still served.
    if (mode_ == 2) {
        if (auto close = VL_BRIDGE(ClientCloseSock))
            close(s);
    } else {
        UDT::close(s);
    }
}

bool VL_Cont_Objet::close_socket()
{
    if (closed_.exchange(true))
        return true;
    trace("开始关闭socket接口");
    const int s = socket_.exchange(0);
    if (mode_ == 1) {
        if (s > 0)
            UDT::close(s);
    } else if (mode_ == 2) {
        auto close = VL_BRIDGE(ClientCloseSock);
        if (close == nullptr)
            return false;
        if (s > 0 && close(s) != 0)
            return false;
    }
    trace("成功关闭socket接口");
    return true;
}

void VL_Cont_Objet::touch()
{
    last_activity_ = seconds_of_day();
}

} // namespace vlcont
