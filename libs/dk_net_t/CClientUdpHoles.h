#pragma once
// The process-wide hole-punching client on UDP 9014.
//
// It speaks short text datagrams (at most kMaxDatagram bytes) with the rendezvous server. Every request
// carries a request id that its answer repeats; an answer is taken only by the request waiting for that id, so a
// late or repeated answer is dropped and never answers a later request. A request is sent again while no answer
// has come, all within one deadline for the whole exchange.
//
//   client -> server                               server -> client
//   LOGIN#<id>#<e-mail>#<machine id>               ANS#<id>#1, or ANS#<id>#-<code> when refused
//   LOGINSERVER#<id>#<e-mail>#<machine id>         ANS#<id>#1 when this endpoint holds the machine's sign-in
//   USERLIST#<id>#<e-mail>                         ANS#<id>#1
//   PEERMSG#<id>#<peer id>#<text>                  ANS#<id>#1, -1 when the peer is not signed in
//   GROUPMSG#<id>#<group id>#<e-mail>#<kind>       ANS#<id>#1
//   FILESERVER#<id>                                ANS#<id>#1#<UDT port of the file server on its address>
//   PUNCH#<id>#<peer id>#<own UDT port>            ANS#<id>#1#<peer's address>#<peer's UDT port>, once the peer
//                                                  has answered its PUNCHREQ; -1 when it is not signed in
//   PUNCHPORT#<id>#<token>#<own UDT port>          ANS#<id>#1
//   LOGOUT#<id>#<machine id>#<flag>                ANS#<id>#1
//                                                  DELIVER#<text>: a text for this client (a relayed peer message,
//                                                  a group or friend notice), handed to the text-message listener
//                                                  PUNCHREQ#<token>#<address>#<UDT port>#<e-mail>#<machine id>:
//                                                  a peer asks for a link; the last two are the caller's as the
//                                                  server knows them from that endpoint's sign-in
//
// A peer id is a machine-list record; its machine id is the part before the first ",". Both ends of a punched
// link connect UDT sockets in rendezvous mode to the endpoints the server told them. The answering side reads the
// caller's 20-byte greeting and announces the link to its own text-message listener as "sock#<socket>,<greeting>".
// The listener is UDP port 10434 on the address every socket binds to (VARBOLINTE_BIND), else 127.0.0.1.
// The linked socket is kept, with the caller's account and machine id, until take_linked hands it over: only
// a socket so kept can become a relayed connection, and only once. A DELIVER# whose text begins "sock#" is
// never forwarded: only a punch answered here announces a link.

#include <udt/udt.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace UDPHOLES {

class CClientUdpHoles {
public:
    static CClientUdpHoles& instance();

    static constexpr int kMaxDatagram = 2048;
    static constexpr int kListenerPort = 10434;
    // What one delivered text may hold: the listener reads 1025 bytes and keeps a NUL.
    static constexpr std::size_t kMaxDelivered = 1024;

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

    // Who called on a punched link, as the server said in its PUNCHREQ.
    struct LinkedCaller {
        std::string account;
        std::string machine_id;
    };
    static constexpr std::size_t kMaxLinked = 32;
    // Takes a socket that a punch answer linked and that was not handed over yet; false for any other.
    bool take_linked(int socket, LinkedCaller& caller);
    // How many linked sockets wait for their hand-over.
    std::size_t linked_count();

    // The port of the socket on 127.0.0.1 that every delivered text leaves from (made now if it was not yet);
    // 0 when it cannot be had. Nothing else can bind that address and port while the socket is open, so a
    // datagram from there came from this client.
    int delivering_port();

    // The deadline of one exchange with the rendezvous server, in milliseconds.
    void set_answer_timeout_ms(int milliseconds);
    // How often a signed-in client reminds the server of its endpoint (LOGINSERVER, answer not awaited), so
    // that the mapping of a router in between, which home routers drop after some 30 s of silence, stays.
    void set_keep_alive_ms(int milliseconds);

private:
    CClientUdpHoles() = default;
    ~CClientUdpHoles() = delete; // one object for the life of the process: threads may still use it at exit

    struct Waiter {
        bool done = false;
        std::string answer;
    };

    // Sends "verb#<new id>#fields"; when wait is set, waits for the answer and returns what follows
    // "ANS#<id>#" ("" when none came before the deadline).
    std::string exchange(const std::string& verb, const std::string& fields, bool wait = true);
    bool send_datagram(const std::string& text, const void* to);
    void receive_loop();
    void handle(const std::string& text);
    void deliver(const std::string& text);
    // The delivering socket, made on first need; under mutex_.
    int delivering_socket_locked();
    void answer_punch(std::string token, std::string address, int port, LinkedCaller caller);
    void keep_linked(UDTSOCKET socket, LinkedCaller caller);
    void keep_alive_loop();
    std::string identity();

    std::mutex mutex_;
    std::condition_variable answered_;
    int udp_ = -1;
    // Sends the delivered texts, from 127.0.0.1.
    int deliver_ = -1;
    std::uint32_t server_ = 0;
    int port_ = 9014;
    int answer_timeout_ms_ = 3000;
    std::string email_;
    std::string machine_id_;
    std::uint32_t next_id_ = 0;
    std::map<std::uint32_t, Waiter*> waiters_;
    // Linked sockets not handed over yet, oldest first.
    std::vector<std::pair<UDTSOCKET, LinkedCaller>> linked_;
    std::thread receiver_;
    int punch_threads_ = 0;
    std::condition_variable keeper_wake_;
    bool keep_alive_ = false;
    bool keeper_started_ = false;
    int keep_alive_ms_ = 20000;
};

} // namespace UDPHOLES
