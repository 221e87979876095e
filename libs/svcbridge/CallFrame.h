#pragma once
// What every server call shares: the process-wide server address, the plain, listing and batch exchanges,
// and bounded replies.

#include "WireFormat.h"

#include "CClientUdpHoles.h"
#include "UdtIo.h"
#include "myudt.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace svcbridge {

// The caller's reply buffer; a text fills at most kReplySize - 1 bytes and a NUL.
constexpr int kReplySize = 65535;
constexpr const char* kRequestPort = "9013";

// The call server's IPv4 address (network byte order); 0 until a channel-opening call ran.
std::atomic<std::uint32_t>& server_address();

// One call's connection on the request port, under one deadline for the connection, the requests and the whole
// replies. The connection closes when the channel goes.
class ServerChannel {
public:
    ServerChannel();
    // Finds the call server anew; its address becomes every later call's. False when none answered.
    bool open_new();
    // Connects to the known server address; false, with a line naming the command, when it failed.
    bool open(std::int32_t command);
    UDTSOCKET socket() const { return channel_.socket(); }

private:
    dknet::CallDeadline deadline_;
    UDT_PTP::myudt channel_;
};

// Connects to the server address, sends one request and reads the reply, which ends with the close, into
// reply (at most capacity - 1 bytes and a NUL), setting len. False when the channel did not connect; then
// reply and len are untouched.
bool plain_exchange(std::int32_t command, const Payload& payload, char* reply, int* len, int capacity = kReplySize);
// plain_exchange with the result of the table: connect_failure when not connected, else 0.
int plain_call(std::int32_t command, const Payload& payload, char* reply, int* len, int connect_failure);

// Result codes of a listing call for its failures; 0 in send_failure: a failed request send is not reported.
struct ListingCodes {
    int send_failure = 0;
    int receive_failure = 3;
};
// A listing connection of one request: prelude {153, 1, 12}, the request, one block reply.
int listing_call(std::int32_t command, const Payload& payload, char* reply, int* len, ListingCodes codes);

// Sends the items in batches of per_batch, each built by build (first item, item count) on its own
// connection, the last partial batch included; each reply less its first two characters is appended to
// reply within its kReplySize bytes. len starts at 0. False when a connection failed (the batches stop there).
bool batch_exchange(std::int32_t command, std::size_t item_count, std::size_t per_batch,
                    const std::function<Payload(std::size_t first, std::size_t count)>& build, char* reply, int* len);

// Runs an export's body; no exception leaves the library.
template <typename F>
int guarded(int on_exception, F body)
{
    try {
        return body();
    } catch (...) {
        return on_exception;
    }
}

// The process-wide hole-punching client.
inline UDPHOLES::CClientUdpHoles& holes()
{
    return UDPHOLES::CClientUdpHoles::instance();
}

// A request block and the prelude of a listing connection, each sent whole; false when the send failed.
bool send_request(UDTSOCKET s, std::int32_t command, const Payload& payload);
bool send_prelude(UDTSOCKET s, std::int32_t requests);

// Copies text into reply (bounded by kReplySize) and sets len.
void set_reply(char* reply, int* len, const std::string& text);

// Prints a diagnosis line to standard output.
void trace(const std::string& line);

// Log files below LOG_TEXT/ of the log folder (kinds 1 to 6; other kinds: unusual_err.log).
void set_log_folder(const std::string& folder);
bool write_net_log(int kind, const char* message);
bool write_net_log_text(int kind, const std::string& message);

} // namespace svcbridge
