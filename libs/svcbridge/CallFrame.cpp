/*
 * Frames the calls to the call server: a request goes out as a block on a fresh ServerChannel, and
 * the reply comes back as NUL-terminated text with its length. open_new finds the server and
 * stores its address in server_address, which open reuses without resolving again, so an open_new
 * has to succeed first. plain_exchange takes what arrives up to the server's close, listing_call
 * sends a prelude and reads one framed block, and batch_exchange joins the replies of several
 * plain exchanges.
 */
#include "CallFrame.h"

#include "UdtIo.h"
#include "myudt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace svcbridge {

std::atomic<std::uint32_t>& server_address()
{
    static std::atomic<std::uint32_t> address{0};
    return address;
}

void trace(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void set_reply(char* reply, int* len, const std::string& text)
{
    const std::size_t n = std::min<std::size_t>(text.size(), kReplySize - 1);
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
    *len = static_cast<int>(std::strlen(reply));
}

ServerChannel::ServerChannel()
    : deadline_(dknet::io_timeout_ms())
    , channel_(kRequestPort)
{
}

bool ServerChannel::open_new()
{
    const std::uint32_t address = channel_.UdtCliConnect();
    // A failure stores 0, which UdtCliConnect refuses, so open fails at once until an open_new
    // succeeds.
    server_address() = address;
    return address != 0;
}

bool ServerChannel::open(std::int32_t command)
{
    if (channel_.UdtCliConnect(server_address().load()) == 0)
        return true;
    trace("cmd " + std::to_string(command) + " 连接失败：" + dknet::last_error_text());
    return false;
}

bool send_request(UDTSOCKET s, std::int32_t command, const Payload& payload)
{
    const std::string block = request_block(command, payload);
    return dknet::send_all(s, block.data(), static_cast<int>(block.size()));
}

bool send_prelude(UDTSOCKET s, std::int32_t requests)
{
    const std::string block = prelude_block(requests);
    return dknet::send_all(s, block.data(), static_cast<int>(block.size()));
}

bool plain_exchange(std::int32_t command, const Payload& payload, char* reply, int* len, int capacity)
{
    ServerChannel channel;
    if (!channel.open(command))
        return false;
    // A failed send is not reported: the empty reply shows it.
    send_request(channel.socket(), command, payload);
    // True tells only that the connection opened: a broken reply comes back as empty text with
    // length 0.
    const int got = dknet::recv_until_close(channel.socket(), reply, capacity);
    if (got < 0)
        reply[0] = '\0';
    *len = static_cast<int>(std::strlen(reply));
    return true;
}

int plain_call(std::int32_t command, const Payload& payload, char* reply, int* len, int connect_failure)
{
    return plain_exchange(command, payload, reply, len) ? 0 : connect_failure;
}

int listing_call(std::int32_t command, const Payload& payload, char* reply, int* len, ListingCodes codes)
{
    ServerChannel channel;
    if (!channel.open(command))
        return 1;
    const UDTSOCKET s = channel.socket();
    if (!send_prelude(s, 1))
        return 2;
    // With a send_failure of 0 the call goes on to the receive, whose outcome then decides the
    // result.
    if (!send_request(s, command, payload) && codes.send_failure != 0)
        return codes.send_failure;
    char header[dknet::kHeaderSize];
    if (UDT_PTP::myudt::UdtBlockRecv(s, header, reply, kReplySize) != 0)
        return codes.receive_failure;
    *len = static_cast<int>(std::strlen(reply));
    return 0;
}

bool batch_exchange(std::int32_t command, std::size_t item_count, std::size_t per_batch,
                    const std::function<Payload(std::size_t, std::size_t)>& build, char* reply, int* len)
{
    *len = 0;
    reply[0] = '\0';
    std::unique_ptr<char[]> one(new char[kReplySize]);
    // 25 items at 10 per batch give (0, 10), (10, 10) and (20, 5), each on its own connection.
    // per_batch must be above 0, or first would not advance.
    for (std::size_t first = 0; first < item_count; first += per_batch) {
        const std::size_t count = std::min(per_batch, item_count - first);
        one[0] = '\0';
        int one_len = 0;
        if (!plain_exchange(command, build(first, count), one.get(), &one_len))
            return false;
        // The first two bytes of each reply are left out of the joined text, so a shorter one adds
        // nothing.
        if (one_len < 2)
            continue;
        // Appended replies stop at the end of the caller's buffer.
        const int room = kReplySize - 1 - *len;
        const int take = std::min(one_len - 2, std::max(room, 0));
        std::memcpy(reply + *len, one.get() + 2, static_cast<std::size_t>(take));
        *len += take;
        reply[*len] = '\0';
    }
    return true;
}

} // namespace svcbridge
