/*
 * Accepts peer connections on a UDT port. A detached thread runs the accept loop and starts a
 * further detached thread per connection, which reads one request block, checks the identity it
 * names and, if that passes, lists the connection and gives its handle to the application's
 * callback. Another detached thread closes idle listed connections every 30 seconds. The callback,
 * the count of busy handlers and the request limit are atomics because these threads share them.
 */
#include "Listener.h"

#include "Clock.h"
#include "ConnectionList.h"
#include "LibraryState.h"
#include "PeerSocket.h"
#include "Trace.h"
#include "UdtIo.h"
#include "VL_cont.h"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace vlcont {
namespace {

constexpr int kMaxHandling = 64;
// With the 100 ms pause after each failure, 50 failures in a row take about five seconds.
constexpr int kMaxAcceptErrors = 50;

std::atomic<AcceptCallback> accept_callback{nullptr};
std::atomic<int> handling{0};
std::atomic<int> request_limit_ms{10000};

void handle_accepted(UDTSOCKET socket)
{
    // Gives back the slot taken in listen_loop on every return path. The callback runs inside this
    // function, so a slow one keeps its slot until it returns.
    struct Slot {
        ~Slot() { --handling; }
    } slot;
    auto connection = VL_Cont_Objet::wrap(socket, 1);
    // A peer that connects and says nothing must not hold a slot for long.
    apply_limits(socket, request_limit_ms.load());
    std::array<char, kBlockSize> request{};
    if (!recv_all(socket, request.data(), kBlockSize)) {
        trace("请求中断了");
        connection->close_socket();
        return;
    }
    // The request is complete, so the connection moves from the short request limit (10 s by
    // default) to the ordinary one (60 s by default).
    apply_limits(socket, peer_io_limit_ms());
    connection->touch();
    const std::string own = get_own_id();
    // The block may hold no zero byte, so strnlen keeps the read within its 1025 bytes.
    const std::string requested(request.data(), strnlen(request.data(), kBlockSize));
    const bool accepted = check_peer_request(own, requested);
    trace(accepted ? "合法的请求" : "非法的请求");
    trace("我的MAC" + own);
    trace("请求者的希望的MAC" + requested);
    AcceptCallback callback = accept_callback.load();
    if (!accepted || callback == nullptr) {
        connection->close_socket();
        return;
    }
    const VL_ContHandle handle = ConnectionList::instance().add(connection);
    // The request text is a local string, so the pointer is valid only until the callback returns.
    callback(handle, requested.c_str());
}

void listen_loop(int port)
{
    trace("开启监听端口号" + std::to_string(port));
    std::string why;
    const UDTSOCKET listener = new_peer_socket(port, &why);
    if (listener == UDT::INVALID_SOCK) {
        // Only a port in use is called that: an address that is not (yet) on this machine, or a resource that
        // ran out, says so, so that the cause can be found.
        if (why.find("Address already in use") != std::string::npos)
            trace("端口" + std::to_string(port) + "已经被占用");
        else
            trace("端口" + std::to_string(port) + "无法监听：" + why);
        return;
    }
    if (UDT::listen(listener, 30) == UDT::ERROR) {
        // UDT shares a port among its own sockets: a second listener of this process fails here.
        UDT::ERRORINFO& error = UDT::getlasterror();
        if (error.getErrorCode() == UDT::ERRORINFO::EDUPLISTEN)
            trace("端口" + std::to_string(port) + "已经被占用");
        else
            trace("端口" + std::to_string(port) + "无法监听：listen: " + error.getErrorMessage());
        UDT::close(listener);
        return;
    }
    int errors = 0;
    for (;;) {
        sockaddr_in from{};
        int from_len = sizeof from;
        const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (s == UDT::INVALID_SOCK) {
            // A broken listening socket fails every accept at once: pause, and give up after many in a row.
            if (++errors >= kMaxAcceptErrors) {
                trace("监听出错，停止监听：" + dknet::last_error_text());
                UDT::close(listener);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        errors = 0;
        // fetch_add returns the count before this connection: at 63 the peer is taken as the 64th,
        // at 64 it is turned away and the increment undone.
        if (handling.fetch_add(1) >= kMaxHandling) {
            --handling;
            trace("连接过多，拒绝连接");
            UDT::close(s);
            continue;
        }
        // The started thread takes over the socket and the slot. If it cannot start, no Slot
        // object exists to lower the count, so both are released here.
        try {
            std::thread(handle_accepted, s).detach();
        } catch (...) {
            --handling;
            UDT::close(s);
        }
    }
}

[[noreturn]] void cleanup_idle_connections()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        cleanup_idle_connections_once(seconds_of_day());
    }
}

} // namespace

bool check_peer_request(const std::string& own, const std::string& requested)
{
    // Both texts must be longer than four characters, start with "@C++" and differ. With the own
    // identity "@C++ab0", a request for "@C++cd0" is refused, while "cd0" or any request before a
    // login passes.
    const bool refused = own.size() > 4 && requested.size() > 4 && own.compare(0, 4, "@C++") == 0
                         && requested.compare(0, 4, "@C++") == 0 && own != requested;
    return !refused;
}

void cleanup_idle_connections_once(int now)
{
    for (const auto& connection : ConnectionList::instance().take_idle(now)) {
        connection->close_socket();
        trace("超时清理socket");
    }
}

void set_request_limit_ms(int milliseconds)
{
    request_limit_ms.store(milliseconds);
}

} // namespace vlcont

bool DLL_LoadDll()
{
    static std::once_flag once;
    // Repeated calls start no second cleanup thread.
    std::call_once(once, [] { std::thread(vlcont::cleanup_idle_connections).detach(); });
    return true;
}

bool DLL_Cont_listening(AcceptCallback callback, int port)
{
    // Stored before the thread starts, so the first accepted peer finds it. There is one callback
    // for the process: a later call replaces it for earlier listeners too.
    vlcont::accept_callback.store(callback);
    try {
        std::thread(vlcont::listen_loop, port).detach();
    } catch (...) {
        return false;
    }
    // True means only that the thread started; a port that cannot be bound shows up in the trace
    // alone.
    return true;
}
