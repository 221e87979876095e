#pragma once
// What the peer engine's LAN side and transfer handlers take from outside: addresses and ports of the presence
// and text-datagram listeners, the wait before the automatic friend adding, where text datagrams go, and the
// library calls for friends and transfers. The program takes them from the environment and the facade; tests
// replace any of them.

#include "LocalNetwork.h"
#include "VL_File_Transfer_Data.h"

#include <cstdint>

#include <functional>
#include <string>
#include <vector>

class SYSTEM_DK;

struct FriendCalls {
    // The server's status characters for the accounts of the batch (one per account); empty when the call
    // failed.
    std::function<std::string(const std::string& own_account, const std::string& batch)> add_batch;
    // The account's machine list as the server gives it: status "#" machine "#" ... "#".
    std::function<std::string(const std::string& account)> all_machines;
    std::function<void(const std::string& account, const std::string& machine, const std::string& text)>
        send_to_machine;
    // Through the facade (which must outlive the calls); null: a facade of the program's VL_cont.
    static FriendCalls from_facade(const SYSTEM_DK* facade = nullptr);
};

struct TransferCalls {
    // Hands the job and the connection (by its handle) to the library: the job (non-zero), 0 when it could not
    // start one, -1 when the library lacks the call.
    std::function<long long(const VL_File_Transfer_Data& record, const std::string& key, int handle,
                            int new_entry)>
        send_or_recv;
    // Resumes the job on a worker of its own; returns at once.
    std::function<void(const VL_File_Transfer_Data& record, const std::string& key, int handle)> reconnect;
};

struct LanSetup {
    static constexpr int kPresencePort = 11434;
    static constexpr int kMessagePort = 10434;

    // False: no listener and no friend adding (engines made only to answer connections); such an engine
    // announces itself only to broadcast_targets, never to the network's broadcast address.
    bool start_threads = true;
    // The presence listener's address; empty: every IPv4 address.
    std::string presence_address;
    int presence_port = kPresencePort;
    // Where answers and broadcasts go (the peers' presence port).
    int answer_port = kPresencePort;
    // The text-datagram listener always binds a loopback address: only this machine's network library sends.
    std::string message_address = "127.0.0.1";
    int message_port = kMessagePort;
    // Sends leave from this address when set (several copies on one machine).
    std::string send_address;
    // Where a presence broadcast goes; empty: the network manager's broadcast address.
    std::vector<std::string> broadcast_targets;
    // Blocks the friend-adding worker until its pass is due; empty: the drawn wait of 115 to 419 seconds.
    std::function<void()> friend_wait;
    // Whether a datagram from this address (dotted) and port left from the network library's own delivering
    // socket; empty: none did.
    std::function<bool(const std::string& address, int port)> from_library;
    // Receives each text datagram on the listener's thread, and whether from_library said it was the library's.
    std::function<void(const std::string& text, bool from_library)> dispatch;
    FriendCalls friend_calls;
    // The machine's interfaces, for "is this source on one of our local networks"; empty: the system's.
    std::function<std::vector<NetworkInterfaceInfo>()> interfaces;
    // Seconds of a steady clock, for answering an address at most once a minute; empty: the system's.
    std::function<std::int64_t()> now_seconds;
    // The listeners' trace lines; empty: standard output.
    std::function<void(const std::string& line)> trace;

    // VARBOLINTE_BIND (sends; the listeners too when it is a loopback address) and VARBOLINTE_BROADCAST
    // (comma-separated), friend calls through the facade.
    static LanSetup from_environment();
    // Nothing started: for engines that only answer connections.
    static LanSetup none();
};
