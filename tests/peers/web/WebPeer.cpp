/*
 * Runs an HTTP server that records what clients send and answers from queued scripts, the update
 * files or the web state. One thread accepts connections and gives each its own handler thread,
 * which reads requests in a loop, logs them, calls the observer and then picks the answer. mutex_
 * guards the log, scripts, observer, open sockets and handler list, while changed_ wakes waiters
 * on a new request or on shutdown. stop ends the accepting thread first, then unblocks and joins
 * the handlers.
 */
#include "WebPeer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace testpeers {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Requests are small forms; anything bigger is refused by the parser.
constexpr std::uint64_t kBodyLimit = 8u << 20;

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%41" becomes "A" (4 * 16 + 1 = 65). A "%" without two hex digits after it is kept as it stands.
// A plus sign turns into a blank only when asked, since that rule holds for form fields and not
// for paths.
std::string percent_decode(const std::string& text, bool plus_is_blank)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plus_is_blank && text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

// Gives up silently when the connection fails; the callers close it right afterwards anyway.
void send_all(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

// Gives paths one spelling so that they compare equal: "/group/add_user/" becomes
// "group/add_user", and a path of slashes alone becomes empty.
std::string route_of(const std::string& path)
{
    std::size_t begin = 0;
    std::size_t end = path.size();
    while (begin < end && path[begin] == '/')
        ++begin;
    while (end > begin && path[end - 1] == '/')
        --end;
    return path.substr(begin, end - begin);
}

// The last of several equal keys wins, and a key without "=" gets an empty value: "a=1&a=2&b"
// gives a = "2" and b = "".
std::map<std::string, std::string> parse_form(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            const std::string key = percent_decode(pair.substr(0, equals), true);
            fields[key] = equals == std::string::npos ? std::string() : percent_decode(pair.substr(equals + 1), true);
        }
        start = end + 1;
    }
    return fields;
}

std::map<std::string, std::string> WebRequest::form() const
{
    std::map<std::string, std::string> fields = parse_form(query);
    if (content_type.find("application/x-www-form-urlencoded") != std::string::npos) {
        // Body fields are laid over the query's, so a name present in both keeps the body's value.
        for (auto& field : parse_form(body))
            fields[field.first] = field.second;
    }
    return fields;
}

WebPeer::WebPeer(std::string address, unsigned short port)
    : address_(std::move(address))
    , port_(port)
{
}

WebPeer::~WebPeer()
{
    stop();
}

std::string WebPeer::base_url() const
{
    return "http://" + address_ + ":" + std::to_string(port_) + "/";
}

bool WebPeer::start(std::string* error)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port_);
    if (::inet_pton(AF_INET, address_.c_str(), &where.sin_addr) != 1
        || ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listener_, 64) != 0) {
        if (error)
            *error = std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    // Reads back the port actually bound: with port 0 the system picks one, and base_url must name
    // that one.
    socklen_t length = sizeof where;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    // Has to be set before the thread starts, or accept_loop could see false and end at once.
    running_ = true;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void WebPeer::stop()
{
    // Only the call that flips the flag does the work, so the destructor may follow an explicit
    // stop, or a start that never succeeded.
    if (!running_.exchange(false))
        return;
    // Joined before the handler list is taken, so that no connection can be added after the swap
    // below.
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::vector<std::thread> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting the sockets down wakes handlers blocked in a read; they still close their own
        // sockets.
        for (int socket : open_sockets_)
            ::shutdown(socket, SHUT_RDWR);
        handlers.swap(handlers_);
        changed_.notify_all();
    }
    // Joined without the mutex, because each handler needs it to take its socket out of
    // open_sockets_ before it ends.
    for (std::thread& handler : handlers)
        handler.join();
}

void WebPeer::accept_loop()
{
    while (running_) {
        pollfd item{listener_, POLLIN, 0};
        // A short poll so that stop() is seen without closing the socket under the waiting thread.
        if (::poll(&item, 1, 50) <= 0)
            continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        open_sockets_.insert(socket);
        const int connection = ++next_connection_;
        handlers_.emplace_back([this, socket, connection] { serve(socket, connection); });
    }
}

// Takes the oldest queued action off the route, so each action applies to one request; false means
// the usual answer.
bool WebPeer::next_script(const std::string& route, WebScript& action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(route);
    if (it == scripts_.end() || it->second.empty())
        return false;
    action = it->second.front();
    it->second.pop_front();
    return true;
}

// True when the whole delay has passed, false when stop() cut it short, in which case the handler
// drops the request.
bool WebPeer::pause(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_; });
}

// Reads and discards whatever the client still sends, until it closes or stop() shuts the socket
// down.
void WebPeer::hold_until_closed(int socket)
{
    char byte;
    while (running_ && ::recv(socket, &byte, 1, 0) > 0) {
    }
}

void WebPeer::serve(int socket, int connection)
{
    boost::asio::io_context io;
    tcp::socket stream(io);
    boost::system::error_code ec;
    // From here the stream owns the descriptor, and closing the stream closes it.
    stream.assign(tcp::v4(), socket, ec);
    boost::beast::flat_buffer buffer;
    while (!ec && running_) {
        // A parser handles one message, so each request gets a new one. The buffer lives outside
        // the loop because it may already hold the start of the next request.
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        http::read(stream, buffer, parser, ec);
        if (ec)
            break;
        const http::request<http::string_body>& message = parser.get();
        WebRequest request;
        request.connection = connection;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        const std::size_t question = request.target.find('?');
        // The query is split off before decoding, so that an encoded "%3F" stays part of the path.
        request.path = route_of(percent_decode(request.target.substr(0, question), false));
        request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
        request.content_type = std::string(message[http::field::content_type]);
        request.body = message.body();
        std::function<void(const WebRequest&)> observer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before it is answered: wait_for_requests can return while the reply is still
            // to come.
            received_.push_back(request);
            changed_.notify_all();
            observer = observer_;
        }
        // Called on a copy and without the lock, so it may call back into this object. It runs
        // before the answer is chosen, so a change it makes to the state already shows in this
        // reply.
        if (observer)
            observer(request);

        WebScript action;
        const bool scripted = next_script(request.path, action);
        if (scripted && action.kind == WebScript::Silent) {
            hold_until_closed(socket);
            break;
        }
        if (scripted && action.kind == WebScript::Garbage) {
            send_all(socket, std::string("\x01\x02not http at all\xff\xfe\r\n\r\n", 24));
            break;
        }
        if (scripted && action.kind == WebScript::Delay && !pause(action.delay_ms))
            break;
        // A delayed request goes on to its usual answer, update files included; the other scripted
        // kinds skip them. Once serve has answered, the connection must end, as its header said.
        if ((!scripted || action.kind == WebScript::Delay) && request.method == "GET"
            && updates_.serve(socket, request.path, running_))
            break;

        std::pair<int, std::string> answer = state_.answer(request);
        // Replaces the status, and the body only when the script gives one; otherwise the usual
        // body goes out under the new status.
        if (scripted && action.kind == WebScript::Status) {
            answer.first = action.status;
            if (!action.body.empty())
                answer.second = action.body;
        }
        http::response<http::string_body> reply{static_cast<http::status>(answer.first), message.version()};
        reply.set(http::field::server, "testpeers-web");
        reply.set(http::field::content_type, state_.content_type(request.path));
        reply.keep_alive(message.keep_alive());
        reply.body() = answer.second;
        // Sets Content-Length from the body, so it must come after the body is filled in.
        reply.prepare_payload();
        // Written by hand because http::write would send the whole reply.
        if (scripted && action.kind == WebScript::Cut) {
            // The header promises the whole body; half of it comes, then the connection closes.
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(answer.second.size()) + "\r\n\r\n";
            send_all(socket, head + answer.second.substr(0, answer.second.size() / 2));
            break;
        }
        http::write(stream, reply, ec);
        if (!message.keep_alive())
            break;
    }
    stream.shutdown(tcp::socket::shutdown_both, ec);
    {
        // Removed before the close: once closed, the number can be given to a new connection, and
        // erasing it then would drop that connection's entry and hide it from stop().
        std::lock_guard<std::mutex> lock(mutex_);
        open_sockets_.erase(socket);
    }
    stream.close(ec);
}

void WebPeer::script(const std::string& path, WebScript action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored under the same trimmed spelling as request.path. Actions for one route queue up and
    // are used in the order given.
    scripts_[route_of(path)].push_back(std::move(action));
}

void WebPeer::set_observer(std::function<void(const WebRequest&)> observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<WebRequest> WebPeer::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<WebRequest> WebPeer::received(const std::string& path) const
{
    const std::string route = route_of(path);
    std::vector<WebRequest> result;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const WebRequest& request : received_) {
        if (request.path == route)
            result.push_back(request);
    }
    return result;
}

bool WebPeer::wait_for_requests(std::size_t count, const std::string& path, int timeout_ms) const
{
    const std::string route = route_of(path);
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty path, or one of slashes alone, counts all requests. Those logged before the call
    // count too, and the result is false when the time runs out first.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        if (route.empty())
            return received_.size() >= count;
        std::size_t n = 0;
        for (const WebRequest& request : received_)
            n += request.path == route ? 1 : 0;
        return n >= count;
    });
}

// Also drops scripted actions not yet used; the observer and open connections stay.
void WebPeer::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    scripts_.clear();
}

} // namespace testpeers
