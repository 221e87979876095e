#pragma once
// The process-wide peer chat sender: a queue of messages, one thread that empties it, and one open peer
// connection per receiving client instance, so that all messages to an instance travel in queue order over
// one connection. A new connection carries the chat operation block once, then one message block per message.
// A message counts as sent only once the receiver acknowledged it, since a connection the receiver has dropped
// still takes the block into its send buffer. A failed or unacknowledged send closes the connection,
// reconnects and tries once more (a receiver that took the first copy late may see it twice); a receiver that
// cannot be reached loses that message, and the next message tries again. Only the sender thread waits for the
// acknowledgement; callers never wait for delivery.
//
// The queue and the connection map each have their own lock, never held together nor across a network call;
// only the sender thread connects and sends.

#include "core/facade/ContBinding.h"
#include "core/records/dk_Chitchat_MSG.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class SYSTEM_DK;
class UserInformation_Model;

// The connection calls the sender makes, with the facade's result senses.
struct ChatConnectionCalls {
    // ip list, receiver instance id, type block text -> the connection or null.
    std::function<VL_ContHandle(const std::string&, const std::string&, const std::string&)> connect;
    // 0 when the whole block went out.
    std::function<int(VL_ContHandle, const char*, int)> send;
    // Waits up to the milliseconds given: 0 when the peer acknowledged everything sent on the connection. When
    // left empty, a block that went out counts as delivered.
    std::function<int(VL_ContHandle, int)> flush;
    // Closes and clears the handle.
    std::function<void(VL_ContHandle&)> close;

    static ChatConnectionCalls of(const SYSTEM_DK& facade);
};

class VL_Chitchat_Manage {
public:
    enum class QueueResult { Queued, TooLong, QueueFull };

    struct Options {
        std::chrono::milliseconds idle_poll{1000};
        std::size_t max_queued = 10000;
        // How long a sent message may wait for the receiver's acknowledgement.
        std::chrono::milliseconds ack_wait{5000};
        // Called on the sender thread when a message is done with: delivered, or dropped.
        std::function<void(const dk_Chitchat_MSG&, bool delivered)> on_done;
    };

    // The program's sender over its VL_cont; made on first use, from any thread, and kept to the end.
    static VL_Chitchat_Manage& instance();

    // Starts the sender thread. The destructor stops it and closes the open connections.
    explicit VL_Chitchat_Manage(ChatConnectionCalls calls);
    VL_Chitchat_Manage(ChatConnectionCalls calls, Options options);
    ~VL_Chitchat_Manage();
    VL_Chitchat_Manage(const VL_Chitchat_Manage&) = delete;
    VL_Chitchat_Manage& operator=(const VL_Chitchat_Manage&) = delete;

    // A message from sender to receiver made now ("hh:mm:ss") and queued.
    QueueResult queue_message(UserInformation_Model sender, UserInformation_Model receiver, std::string text,
                              int kind);
    // Queues a copy of a message the caller filled. A message whose archive does not fit in one block is
    // refused (TooLong): cut, the receiver could not read it and would end the connection.
    QueueResult push_message(const dk_Chitchat_MSG& message);

    bool take_next(dk_Chitchat_MSG& out);
    VL_ContHandle find_connection(const std::string& instance_id);
    bool store_connection(const std::string& instance_id, VL_ContHandle connection);
    bool drop_connection(const std::string& instance_id, VL_ContHandle connection);
    // A new connection to the message's receiver with the chat operation sent, recorded (null when it failed).
    VL_ContHandle connect_peer(const dk_Chitchat_MSG& message);

    // Ends the sender thread after the message in hand; queued messages stay unsent.
    void stop();

    // The type block and the chat operation block of a new connection.
    static std::string type_block_text();
    static std::string operation_block_text();

private:
    void thread_send();
    // Delivers one message: false when it was dropped.
    bool send_one(const dk_Chitchat_MSG& message);
    bool send_block(VL_ContHandle connection, const std::string& text);
    bool acknowledged(VL_ContHandle connection);
    bool wait_for_message(dk_Chitchat_MSG& out);

    ChatConnectionCalls calls_;
    Options options_;

    std::mutex connections_lock;
    std::map<std::string, VL_ContHandle> connections;

    std::mutex queue_lock;
    std::list<dk_Chitchat_MSG> queue;
    std::condition_variable queue_changed;
    bool stopping_ = false;

    std::thread thread_;
};
