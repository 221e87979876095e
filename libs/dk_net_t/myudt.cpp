#include "myudt.h"

#include "ServiceConfig.h"
#include "UdtIo.h"

#include <cstdlib>
#include <cstring>

namespace UDT_PTP {

namespace {
// How long UDT waits for a server's handshake before a connect fails.
constexpr int kHandshakeMs = 3000;
} // namespace

void PACKAGE_HEAD_FILE::encode(char out[kSize]) const
{
    std::memset(out, 0, kSize);
    dknet::encode_header({command, count, length}, out);
    std::memcpy(out + 12, text, sizeof text);
}

void PACKAGE_HEAD_FILE::set_text(const char* value)
{
    std::memset(text, 0, sizeof text);
    if (value == nullptr)
        return;
    // A text longer than the field is cut before a UTF-8 character that would not fit whole.
    const std::size_t length = strnlen(value, sizeof text + 1);
    std::memcpy(text, value, dknet::fitting_length(value, length, sizeof text));
}

myudt::myudt(const char* port)
    : port_(port ? std::atoi(port) : 0), socket_(dknet::new_client_socket())
{
}

myudt::~myudt()
{
    if (socket_ != UDT::INVALID_SOCK)
        UDT::close(socket_);
}

std::uint32_t myudt::UdtCliConnect()
{
    const std::uint32_t address = dknet::resolve_ipv4(ServiceConfig::current().server);
    if (address == 0 || UdtCliConnect(address) != 0)
        return 0;
    return address;
}

int myudt::UdtCliConnect(std::uint32_t address)
{
    if (socket_ == UDT::INVALID_SOCK || address == 0)
        return -1;
    if (dknet::connect_to(socket_, address, port_))
        return 0;
    // UDT waits 3 s for the server's handshake. A slow or lossy path, or a busy server, can miss that window
    // and answer the next; a refusal is final.
    if (UDT::getlasterror().getErrorCode() != UDT::ERRORINFO::ENOSERVER || dknet::remaining_ms() <= kHandshakeMs)
        return -1;
    renew();
    return socket_ != UDT::INVALID_SOCK && dknet::connect_to(socket_, address, port_) ? 0 : -1;
}

void myudt::renew()
{
    if (socket_ != UDT::INVALID_SOCK)
        UDT::close(socket_);
    socket_ = dknet::new_client_socket();
}

UDTSOCKET myudt::release()
{
    const UDTSOCKET s = socket_;
    socket_ = UDT::INVALID_SOCK;
    return s;
}

int myudt::ConstUdtBlockSend(UDTSOCKET socket, const char* header, const char* payload)
{
    const dknet::BlockHeader h = dknet::decode_header(header);
    if (h.length < 0)
        return -1;
    if (!dknet::send_all(socket, header, dknet::kHeaderSize))
        return -1;
    if (h.length > 0 && !dknet::send_all(socket, payload, h.length))
        return -1;
    return 0;
}

int myudt::UdtBlockRecv(UDTSOCKET socket, char* header, char* out, int out_size)
{
    dknet::BlockHeader h;
    if (dknet::recv_block(socket, h, out, out_size) < 0)
        return -1;
    dknet::encode_header(h, header);
    return 0;
}

} // namespace UDT_PTP
