/*
 * Runs one exchange over a single UDT connection that lives as long as its object: Connect has to
 * succeed before a send, and the dknet helpers do the transfers within the thread's time limits.
 */
#include "CliPackage.h"

#include "UdtIo.h"

#include <cstdlib>

namespace MYNETWORK {

CliPackage::CliPackage(const char* port)
    : port_(port ? std::atoi(port) : 0), socket_(dknet::new_client_socket())
{
}

CliPackage::~CliPackage()
{
    if (socket_ != UDT::INVALID_SOCK)
        UDT::close(socket_);
}

int CliPackage::Connect(std::uint32_t address)
{
    if (socket_ == UDT::INVALID_SOCK)
        return -1;
    return dknet::connect_to(socket_, address, port_) ? 0 : -1;
}

int CliPackage::sendmsg(const std::string& text, char* reply, int reply_size)
{
    if (reply == nullptr || reply_size <= 0)
        return -1;
    char header[dknet::kHeaderSize];
    // For the text "abc" the header is {0, 1, 3}; the size counts bytes, without a terminating
    // NUL.
    dknet::encode_header({0, 1, static_cast<std::int32_t>(text.size())}, header);
    if (!dknet::send_all(socket_, header, sizeof header) ||
        !dknet::send_all(socket_, text.data(), static_cast<int>(text.size())))
        return -1;
    return dknet::recv_until_close(socket_, reply, reply_size) < 0 ? -1 : 0;
}

int CliPackage::sendmsg_image(const UDT_PTP::PACKAGE_HEAD_FILE& head, const char* data, int length)
{
    char raw[UDT_PTP::PACKAGE_HEAD_FILE::kSize];
    head.encode(raw);
    if (!dknet::send_all(socket_, raw, sizeof raw))
        return -1;
    // With length 0 the head alone is the message, and data may be null.
    if (length > 0 && (data == nullptr || !dknet::send_all(socket_, data, length)))
        return -1;
    return 0;
}

} // namespace MYNETWORK
