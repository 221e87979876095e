#pragma once
// One peer connection: a UDT socket connected directly to the peer's port 9765 (mode 1), or a socket that the
// hole-punching service delivered and that is used only through svcbridge's relay calls (mode 2).
//
// Objects are shared: the connection list and every call in progress hold a reference, so closing one only
// marks it closed and closes its socket; a call blocked on it then fails instead of touching freed memory.

#include <atomic>
#include <memory>
#include <string>

namespace vlcont {

class VL_Cont_Objet {
public:
    VL_Cont_Objet(std::string ip_list, std::string peer_id, std::string message_type);
    ~VL_Cont_Objet();
    VL_Cont_Objet(const VL_Cont_Objet&) = delete;
    VL_Cont_Objet& operator=(const VL_Cont_Objet&) = delete;

    // An existing socket in the given mode (1 direct, 2 relayed), not touched.
    static std::shared_ptr<VL_Cont_Objet> wrap(int socket, int mode);
    // A punched socket that svcbridge handed over, with the caller as the pairing named it.
    static std::shared_ptr<VL_Cont_Objet> wrap_paired(int socket, std::string account, std::string machine_id);

    // The dotted IPv4 address of the socket's peer; empty when the socket has none (closed, not connected).
    // For a paired connection that is the caller's NAT endpoint, so it names nobody.
    std::string peer_address() const;
    bool paired() const { return paired_; }
    const std::string& paired_account() const { return paired_account_; }
    const std::string& paired_machine_id() const { return paired_machine_id_; }

    bool connect_to(const std::string& ip_list, const std::string& peer_id, const std::string& message_type);
    bool connect();
    // 0 connected, 1 no address answered, 2 first block not sent, 3 answer not received, 4 last block not sent.
    int connect_lan();
    // 0 connected, 1 answer not received, 2 last block not sent, 3 answer empty, -1 no hole-punching call.
    int connect_internet();

    bool send(const char* data, int length);
    bool recv(char* buffer, int length, int* received);
    // Waits up to timeout_ms until the peer has acknowledged every byte sent: false when the connection fails
    // or is closed first, or the time runs out; a relayed connection as well, through its punched socket.
    bool drain(int timeout_ms);
    // 0 ok, 1 a relay call failed, -1 svcbridge lacks the call.
    int relay_send(const char* data, int length);
    int relay_recv(char* buffer, int length, int* received);
    // Relayed transfer blocks (block bytes each, padded to padded on the wire) in one relay call: at least one,
    // then those already arrived, at most most; their own bytes land in buffer one after another. 0 ok with
    // *count blocks, 1 a relay call failed, -1 svcbridge lacks the call.
    int relay_recv_blocks(char* buffer, int block, int padded, int most, int* count);
    bool close_socket();
    void touch();

    int mode() const { return mode_.load(); }
    int socket() const { return socket_.load(); }
    bool closed() const { return closed_.load(); }
    int last_activity() const { return last_activity_.load(); }
    void set_last_activity(int seconds) { last_activity_.store(seconds); }

private:
    void drop_socket(); // after an I/O error: the socket is closed and forgotten, the object stays

    std::string ip_list_;
    std::string peer_id_;
    std::string message_type_;
    std::atomic<int> mode_{0};
    std::atomic<int> socket_{0};
    std::atomic<bool> closed_{false};
    std::atomic<int> last_activity_{0};
    // Set once before the object is shared.
    bool paired_ = false;
    std::string paired_account_;
    std::string paired_machine_id_;
};

} // namespace vlcont
