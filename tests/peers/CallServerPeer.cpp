/*
 * Runs a scriptable call server on one IPv4 address: four UDT listeners, each polled by its own
 * accept_loop thread, and a UDP socket served by hole_loop. An accepted connection gets a number
 * and a serve thread, which picks the protocol by port, records the requests it reads and answers
 * from a script where one applies, otherwise from state_. The threads share the scripts, records,
 * counters and handler table under mutex_, which the shown handlers do not hold while they send,
 * receive or sleep. The loops run as long as running_ is set, so start sets it before creating
 * them and stop clears it before joining them.
 */
#include "CallServerPeer.h"

#include "UdtIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>

namespace testpeers {

namespace {
constexpr int kRequestPort = 9013;
constexpr int kUploadPort = 9015;
constexpr int kDownloadPort = 9012;
constexpr int kHolePort = 9014;
// What the peer accepts from a client before it gives up on the connection.
constexpr int kMaxPayload = 1 << 20;
// 16 MiB, for uploaded pictures alone; the payloads of plain requests and of download requests are
// held to 1 MiB.
constexpr int kMaxPicture = 16 << 20;
constexpr int kMaxRequestsPerConnection = 64;
// Given to every accepted socket through apply_timeouts; hold_until_closed goes on waiting when a
// receive runs into it.
constexpr int kServeTimeoutMs = 5000;

sockaddr_in endpoint(const std::string& address, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Why the system will not give this UDP port (UDT's own error text names no reason): a plain bind tells.
std::string bind_reason(const std::string& address, int port)
{
    in_addr parsed{};
    // Parsed here as well because endpoint does not report whether the text was an address.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return "not an IPv4 address";
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::strerror(errno);
    const sockaddr_in a = endpoint(address, port);
    const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    // Saved at once, since the close below may overwrite errno.
    const int error = errno;
    ::close(probe);
    if (!bound)
        return std::strerror(error);
    // The plain bind worked, so the system would give the port and the refusal came from UDT: its
    // own text is the best reason left.
    const std::string udt = dknet::last_error_text();
    return udt.empty() ? "refused by UDT" : udt;
}
} // namespace

// The header starts with three little-endian 32-bit integers: command in bytes 0..3, count in
// 4..7, length in 8..11. A header too short for a field reads as 0, so a record without any header
// has command 0.
int Received::command() const
{
    return header.size() >= 4 ? dknet::get_le32(header.data()) : 0;
}
int Received::count() const
{
    return header.size() >= 8 ? dknet::get_le32(header.data() + 4) : 0;
}
int Received::length() const
{
    return header.size() >= 12 ? dknet::get_le32(header.data() + 8) : 0;
}

CallServerPeer::CallServerPeer(std::string address) : address_(std::move(address)) {}

CallServerPeer::~CallServerPeer()
{
    // The threads work on this object, so they must be joined before its members are destroyed.
    stop();
}

std::unique_ptr<CallServerPeer> CallServerPeer::start_on_free_loopback()
{
    const int pid = static_cast<int>(getpid());
    // 977 shares no factor with 60000, so the 64 attempts try 64 different addresses.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int v = (pid * 31 + attempt * 977) % 60000;
        const std::string address = "127." + std::to_string(10 + v / 250) + "." + std::to_string(1 + v % 250) + ".1";
        auto peer = std::make_unique<CallServerPeer>(address);
        if (peer->start())
            return peer;
    }
    return nullptr;
}

bool CallServerPeer::start(std::string* error)
{
    dknet::ensure_started();
    if (running_)
        return true;
    // The file server takes any free port; the rendezvous names it.
    int ports[] = {kRequestPort, kUploadPort, kDownloadPort, 0};
    // By reference: the 0 entry is replaced by the port the system chose, and accept_loop is later
    // given that number.
    for (int& port : ports) {
        const UDTSOCKET l = UDT::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = endpoint(address_, port);
        bool no = false;
        // Makes accept return at once when nobody is waiting, so accept_loop can look at running_
        // between tries and stop can join it.
        UDT::setsockopt(l, 0, UDT_RCVSYN, &no, sizeof no);
        if (UDT::bind(l, reinterpret_cast<const sockaddr*>(&a), sizeof a) == UDT::ERROR ||
            UDT::listen(l, 30) == UDT::ERROR) {
            // Built before the closes below, which could replace the last error that bind_reason
            // asks UDT for.
            if (error)
                *error = "UDT port " + std::to_string(port) + ": " + bind_reason(address_, port);
            UDT::close(l);
            for (int other : listeners_)
                UDT::close(other);
            listeners_.clear();
            return false;
        }
        if (port == 0) {
            sockaddr_in bound{};
            int bound_len = sizeof bound;
            UDT::getsockname(l, reinterpret_cast<sockaddr*>(&bound), &bound_len);
            // Set before any thread starts, so the handlers can read file_port_ without a lock.
            port = file_port_ = ntohs(bound.sin_port);
        }
        listeners_.push_back(l);
    }
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in h = endpoint(address_, kHolePort);
    if (udp_ < 0 || ::bind(udp_, reinterpret_cast<const sockaddr*>(&h), sizeof h) != 0) {
        // errno has to be read before the sockets are closed.
        if (error)
            *error = std::string("UDP port 9014: ") + std::strerror(errno);
        for (int l : listeners_)
            UDT::close(l);
        listeners_.clear();
        if (udp_ >= 0)
            ::close(udp_);
        udp_ = -1;
        return false;
    }
    // Must come before the threads are created: an accept_loop that found it false would end at
    // once.
    running_ = true;
    for (std::size_t i = 0; i < listeners_.size(); ++i)
        threads_.emplace_back(&CallServerPeer::accept_loop, this, listeners_[i], ports[i]);
    threads_.emplace_back(&CallServerPeer::hole_loop, this);
    return true;
}

// The order matters. The loops are joined first, so no connection can be added afterwards; then
// the open sockets are closed, which wakes handlers waiting in UDT calls; the handlers are joined
// last.
void CallServerPeer::stop()
{
    // The exchange lets one caller do the work; a second call, or a stop without a start, returns
    // at once.
    if (!running_.exchange(false))
        return;
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
    for (int l : listeners_)
        UDT::close(l);
    listeners_.clear();
    if (udp_ >= 0)
        ::close(udp_);
    udp_ = -1;
    std::map<int, std::thread> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int s : open_sockets_)
            UDT::close(s);
        // Taken out of the member so that the joins below run without mutex_: each handler needs
        // that lock to finish in serve.
        handlers.swap(handlers_);
        finished_.clear();
    }
    for (auto& h : handlers)
        h.second.join();
}

// Joins the handlers that have listed themselves in finished_. Listing is the last thing serve
// does, so these joins are short; they still happen outside the lock so that other threads are not
// kept waiting.
void CallServerPeer::reap_finished()
{
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int connection : finished_) {
            auto it = handlers_.find(connection);
            // A handler ending during stop can list itself after finished_ was cleared and its
            // thread taken. Connection numbers are not reused after a restart, so such a leftover
            // cannot match a newer handler.
            if (it == handlers_.end())
                continue;
            done.push_back(std::move(it->second));
            handlers_.erase(it);
        }
        finished_.clear();
    }
    for (std::thread& t : done)
        t.join();
}

std::size_t CallServerPeer::handler_threads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_.size();
}

void CallServerPeer::accept_loop(int listener, int port)
{
    while (running_) {
        sockaddr_in from{};
        int from_len = sizeof from;
        // Runs on every pass, idle ones included, so ended handlers are joined even while nobody
        // connects.
        reap_finished();
        const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (s == UDT::INVALID_SOCK) {
            // Idle listeners poll: every peer of a test bed keeps several, and a short period costs a busy
            // two-core machine a tenth of a core per peer. A burst is still taken at once (no wait between
            // accepted connections).
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The listener was made non-blocking, but the handlers rely on blocking calls with
        // time-outs, so both directions are set before the thread starts.
        bool yes = true;
        UDT::setsockopt(s, 0, UDT_RCVSYN, &yes, sizeof yes);
        UDT::setsockopt(s, 0, UDT_SNDSYN, &yes, sizeof yes);
        dknet::apply_timeouts(s, kServeTimeoutMs);
        // Held until the thread is in handlers_. A handler that ends quickly has to wait for this
        // lock before listing itself, so reap_finished cannot see its number before its thread is
        // stored.
        std::lock_guard<std::mutex> lock(mutex_);
        const int connection = ++next_connection_;
        ++accepted_[port];
        ++active_;
        open_sockets_.insert(s);
        handlers_.emplace(connection, std::thread(&CallServerPeer::serve, this, s, port, connection));
    }
}

void CallServerPeer::serve(int socket, int port, int connection)
{
    // An exception leaving a thread function would end the whole process; caught here, it only
    // ends this connection, and the bookkeeping below still runs.
    try {
        if (port == kRequestPort)
            serve_requests(socket, connection);
        else if (port == kUploadPort)
            serve_upload(socket, connection);
        else if (port == file_port_)
            serve_files(socket, connection);
        else
            serve_download(socket, connection);
    } catch (...) {
    }
    bool mine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mine = open_sockets_.erase(socket) != 0;
    }
    // Closing waits (within the linger) until the reply is delivered; no lock is held meanwhile.
    if (mine)
        UDT::close(socket);
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowered only after the close, so wait_idle does not report idle while a last reply is still
    // being delivered.
    --active_;
    finished_.push_back(connection);
    idle_.notify_all();
}

// Takes the oldest script queued for command, so each one serves a single request. On false,
// action is untouched and the caller falls back; a used-up queue stays in the map, hence the test
// for empty.
bool CallServerPeer::next_script(int command, Scripted& action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(command);
    if (it == scripts_.end() || it->second.empty())
        return false;
    action = it->second.front();
    it->second.pop_front();
    return true;
}

void CallServerPeer::record(const Received& r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(r);
}

// No length goes ahead of the text, so the client knows its end by the close or, on the file
// server, by the NUL that callers append.
void CallServerPeer::send_plain(int socket, const std::string& text)
{
    dknet::send_all(socket, text.data(), static_cast<int>(text.size()));
}

// The header carries the command, a count of 1 and the text's size: "abc" for command 153 goes out
// as {153, 1, 3} and then three bytes.
void CallServerPeer::send_block(int socket, int command, const std::string& text)
{
    char header[dknet::kHeaderSize];
    dknet::encode_header({command, 1, static_cast<int32_t>(text.size())}, header);
    dknet::send_all(socket, header, sizeof header);
    dknet::send_all(socket, text.data(), static_cast<int>(text.size()));
}

// With the default piece of 5, twelve bytes go out as 5, 5 and 2, with a 5 ms pause after each.
void CallServerPeer::send_trickled(int socket, const std::string& bytes, std::size_t piece)
{
    // Stops when the client has gone or the peer stops.
    for (std::size_t at = 0; at < bytes.size() && running_; at += piece) {
        if (!dknet::send_all(socket, bytes.data() + at, static_cast<int>(std::min(piece, bytes.size() - at))))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void CallServerPeer::hold_until_closed(int socket)
{
    // Held across this side's own receive time-outs: a close from here, after a client slowed by a loaded machine
    // has not yet given up, would end its reply as a whole one.
    char sink[256];
    while (running_) {
        // Whatever the client still sends is read and dropped, so that its close or a broken
        // connection is noticed.
        if (UDT::recv(socket, sink, sizeof sink, 0) > 0)
            continue;
        if (UDT::getlasterror_code() != CUDTException::ETIMEOUT)
            break;
    }
}

void CallServerPeer::serve_requests(int socket, int connection)
{
    // One request read whole; false when the connection ended or claimed too much.
    auto read_request = [&](Received& r) {
        char raw[dknet::kHeaderSize];
        if (!dknet::recv_exact(socket, raw, sizeof raw))
            return false;
        r.connection = connection;
        r.port = kRequestPort;
        r.header.assign(raw, sizeof raw);
        const int length = r.length();
        // Checked before the payload is allocated: a negative length would become a huge size, and
        // a large one would let a client claim memory at will.
        if (length < 0 || length > kMaxPayload)
            return false;
        r.payload.assign(static_cast<std::size_t>(length), '\0');
        if (length > 0 && !dknet::recv_exact(socket, &r.payload[0], length))
            return false;
        // Recorded before it is answered, so a test that has received the reply finds the request
        // in received().
        record(r);
        return true;
    };
    // Answers one request; false when the script ends the connection.
    auto respond = [&](const Received& r, bool as_block) {
        Scripted action;
        std::string text;
        // A queued script wins, then a standing rule for the command and the account at the start
        // of the payload; state_ answers only when neither applies.
        if (!next_script(r.command(), action) &&
            !find_action(std::to_string(r.command()), field(r.payload, 0, 50), action))
            text = state_.answer(r.command(), r.payload);
        else if (action.kind == Scripted::Delay) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(action.text.c_str())));
            // Asked after the sleep, so the answer reflects the state at the end of the delay.
            text = state_.answer(r.command(), r.payload);
        } else if (action.kind == Scripted::Reply)
            text = action.text;
        else if (action.kind == Scripted::Refuse)
            text = "-" + action.text + "#";
        else if (action.kind == Scripted::Trickle) {
            std::string bytes = action.text;
            if (as_block) {
                char header[dknet::kHeaderSize];
                dknet::encode_header({r.command(), 1, static_cast<int32_t>(bytes.size())}, header);
                bytes.insert(0, header, sizeof header);
            }
            send_trickled(socket, bytes);
            return true;
        } else if (action.kind == Scripted::Stall) {
            if (as_block) {
                char header[dknet::kHeaderSize];
                dknet::encode_header({r.command(), 1, static_cast<int32_t>(action.text.size())}, header);
                dknet::send_all(socket, header, sizeof header);
            }
            // For the text "abcde" this sends "ab", while a block's header has already claimed 5
            // bytes.
            send_plain(socket, action.text.substr(0, action.text.size() / 2));
            hold_until_closed(socket);
            return false;
        } else if (action.kind == Scripted::Silent) {
            hold_until_closed(socket);
            return false;
        } else if (action.kind == Scripted::Cut) {
            return false;
        } else {
            // The length is given because the third byte is a NUL, which would otherwise end the
            // string; 13 includes the literal's own terminator.
            const std::string junk("\x01\xff\x00garbage\x7f\x80", 13);
            if (as_block) {
                char header[dknet::kHeaderSize];
                // A negative length, which no payload can match, goes ahead of the junk.
                dknet::encode_header({r.command(), 1, -7}, header);
                dknet::send_all(socket, header, sizeof header);
            }
            send_plain(socket, junk);
            return false;
        }
        if (as_block)
            send_block(socket, r.command(), text);
        else
            send_plain(socket, text);
        return true;
    };

    Received first;
    if (!read_request(first))
        return;
    if (first.command() != 153) {
        // The result does not matter: a plain request ends its connection either way.
        respond(first, false);
        return;
    }
    // A listing connection: n requests, each answered with a block. The older opening block {153, 1, 5}
    // is followed by as many requests as the client sends.
    const bool open_ended = first.length() != 12;
    // Counts only when the opening block's length is 12: {153, 3, 12} allows three requests, while
    // the 1 in {153, 1, 5} is ignored.
    const int n = first.count();
    // The cap of 64 holds for both forms; a count of zero or less serves nothing.
    for (int i = 0; i < kMaxRequestsPerConnection && (open_ended || i < n); ++i) {
        Received r;
        if (!read_request(r) || !respond(r, true))
            return;
    }
}

namespace {

// A head whose bytes 8..11 give the length of the payload that follows, bounded by max_length.
bool receive_head_and_payload(int socket, int connection, int port, int head_size, int max_length, Received& r)
{
    r.connection = connection;
    r.port = port;
    r.header.assign(static_cast<std::size_t>(head_size), '\0');
    if (!dknet::recv_exact(socket, &r.header[0], head_size))
        return false;
    // length() needs at least 12 bytes of head; with fewer it would give 0 and the payload would
    // be left unread.
    const int length = r.length();
    if (length < 0 || length > max_length)
        return false;
    r.payload.assign(static_cast<std::size_t>(length), '\0');
    return length == 0 || dknet::recv_exact(socket, &r.payload[0], length);
}

} // namespace

void CallServerPeer::serve_upload(int socket, int connection)
{
    Received r;
    if (!receive_head_and_payload(socket, connection, kUploadPort, 64, kMaxPicture, r))
        return;
    record(r);
    Scripted action;
    // Scripts for uploads are queued under 53, whatever command the head carries. A scripted
    // upload is recorded but not stored; Cut needs no branch, as nothing is sent and serve closes
    // the connection.
    if (next_script(53, action)) {
        if (action.kind == Scripted::Reply)
            send_plain(socket, action.text);
        else if (action.kind == Scripted::Refuse)
            send_plain(socket, "-" + action.text + "#");
        else if (action.kind == Scripted::Silent)
            hold_until_closed(socket);
        return;
    }
    // The name field starts at byte 12, right after the three integers, and takes up to 50 bytes
    // of the 64-byte head.
    send_plain(socket, state_.store_picture(field(r.header, 12, 50), r.payload));
}

void CallServerPeer::serve_download(int socket, int connection)
{
    Received r;
    if (!receive_head_and_payload(socket, connection, kDownloadPort, dknet::kHeaderSize, kMaxPayload, r))
        return;
    record(r);
    Scripted action;
    // Queued under 12, whatever command the head carries; when a script is found, state_ is not
    // asked.
    if (next_script(12, action)) {
        if (action.kind == Scripted::Reply)
            send_plain(socket, action.text);
        else if (action.kind == Scripted::Silent)
            hold_until_closed(socket);
        return;
    }
    send_plain(socket, state_.picture_request(r.payload));
}

// The offline-file server. Every reply is a short text ended by a NUL byte.
//   upload:   head {57, 1, 0, sender} -> reply ("OK" accepts: two characters); the 344-byte description -> reply
//             ("OK"); then exactly the described number of bytes -> "1#" once they are stored
//   download: head {64, 1, n, file text} -> "1#" and then the stored file: its size as 8 little-endian bytes and
//             its bytes, then the close; "-1#" when no file has that name
// Files are kept by their name (a name longer than the head's 50 bytes is found by the first bytes the head holds).
void CallServerPeer::serve_files(int socket, int connection)
{
    // 64 MiB, which also keeps the size within the int that recv_exact is given.
    constexpr long long kMaxFile = 64LL << 20;
    // The reply to one step: the script's, else the default; false when the script ends the connection.
    auto answer = [&](int command, const std::string& fallback, std::string& text) {
        Scripted action;
        const bool scripted = next_script(command, action) || find_action(std::to_string(command), "", action);
        if (!scripted)
            text = fallback;
        else if (action.kind == Scripted::Reply)
            text = action.text;
        else if (action.kind == Scripted::Trickle) {
            send_trickled(socket, action.text + std::string(1, '\0'), 1);
            // Empty text tells the caller that the reply has already gone out; the tests below
            // take it as acceptance, whatever was trickled.
            text.clear();
            return true;
        } else if (action.kind == Scripted::Refuse)
            text = "-" + action.text + "#";
        else if (action.kind == Scripted::Delay) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(action.text.c_str())));
            text = fallback;
        } else {
            if (action.kind == Scripted::Silent)
                hold_until_closed(socket);
            return false;
        }
        send_plain(socket, text + std::string(1, '\0'));
        return true;
    };
    Received head;
    head.connection = connection;
    head.port = file_port_;
    char raw[64];
    if (!dknet::recv_exact(socket, raw, sizeof raw))
        return;
    head.header.assign(raw, sizeof raw);
    record(head);
    std::string text;
    if (head.command() == 64) {
        // Here the length field is the length of the name. It is clamped to the 50 bytes the head
        // has for it: a claim of 80 reads bytes 12..61, and a negative one gives an empty name.
        const std::string wanted = field(head.header, 12, static_cast<std::size_t>(std::clamp(head.length(), 0, 50)));
        std::string bytes;
        const bool found = state_.file(wanted, bytes);
        if (!answer(64, found ? "1#" : "-1#", text)) {
            return;
        }
        // The file follows only an accepting reply, so a script can refuse a file that exists.
        if (found && (text == "1#" || text.empty())) {
            char size[8];
            const auto n = static_cast<std::uint64_t>(bytes.size());
            // Lowest byte first: a file of 300 bytes gives 0x2C, 0x01 and six zeros.
            for (int i = 0; i < 8; ++i)
                size[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
            dknet::send_all(socket, size, sizeof size);
            dknet::send_all(socket, bytes.data(), static_cast<int>(bytes.size()));
        }
        hold_until_closed(socket);
        return;
    }
    if (head.command() != 57 || !answer(57, "OK", text))
        return;
    // Acceptance is judged by size alone, as two characters. A scripted refusal such as "-5#" has
    // at least three, so the upload stops there.
    if (text.size() != 2 && !text.empty()) {
        hold_until_closed(socket);
        return;
    }
    Received description;
    description.connection = connection;
    description.port = file_port_;
    // Kept as payload with an empty header, so in received() this record shows command 0 and is
    // told apart by its connection number.
    description.payload.assign(344, '\0');
    if (!dknet::recv_exact(socket, &description.payload[0], 344))
        return;
    record(description);
    // A second reply under 57: of two scripts queued for it, the first answers the head and the
    // second the description.
    if (!answer(57, "OK", text) || (text.size() != 2 && !text.empty())) {
        hold_until_closed(socket);
        return;
    }
    // The size is decimal text in the 20 bytes from 321, right after the name's 263 bytes from 58.
    // Text that is not a number gives 0, which stores an empty file.
    const long long size = std::atoll(field(description.payload, 321, 20).c_str());
    if (size < 0 || size > kMaxFile)
        return;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !dknet::recv_exact(socket, &bytes[0], static_cast<int>(size)))
        return;
    // Stored before "1#" is sent, so a client that has seen the reply can fetch the file at once.
    state_.store_file(field(description.payload, 58, 263), bytes);
    send_plain(socket, std::string("1#\0", 3));
    hold_until_closed(socket);
}

void CallServerPeer::script(int command, Scripted action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[command].push_back(std::move(action));
}

std::vector<Received> CallServerPeer::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so the caller can go through it while handlers keep recording.
    return received_;
}

std::vector<Received> CallServerPeer::received(int port) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> list;
    for (const Received& r : received_)
        if (r.port == port)
            list.push_back(r);
    return list;
}

// Forgets records, queued command scripts and connection counts. state_, standing rules and open
// connections stay as they are, and connection numbers go on rising.
void CallServerPeer::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    datagrams_.clear();
    recorded_requests_.clear();
    scripts_.clear();
    accepted_.clear();
}

std::vector<std::string> CallServerPeer::hole_datagrams() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return datagrams_;
}

int CallServerPeer::connections(int port) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = accepted_.find(port);
    return it == accepted_.end() ? 0 : it->second;
}

// True at once when nothing is being served. Only connections accept_loop has taken are counted,
// so one still waiting to be accepted does not hold this up.
bool CallServerPeer::wait_idle(int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return active_ == 0; });
}

} // namespace testpeers
