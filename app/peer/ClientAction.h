#pragma once
// The peer engine: the answering side of every connection another copy of the client opens to this one.
// Each connection gets a thread that answers "duvrekok", reads the type block and hands the connection to the
// handler of its type. Type 1000 is the operation loop: request blocks "duvrek" + sub-code + arguments,
// answered in order until the peer sends an empty block or closes.
//
// Operations run only while a user is signed in. Operations whose work is not built answer "not handled":
// the connection is closed rather than left waiting for a reply that never comes. The operations on shared
// files (ClientActionFiles.cpp) reach the disk only through ShareAccess.

#include "core/records/ShareFile.h"
#include "core/records/UserSharePrint.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "peer/LanSetup.h"
#include "peer/PeerConnection.h"
#include "peer/PeerFileOps.h"
#include "peer/RequesterBinding.h"
#include "core/records/PrintQueueModel.h"

#include <QString>

class TransferRecord;

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DynamicLibrary;
class ManageNetObj;
class StringArchive;

class ClientAction {
public:
    enum class OpResult {
        next,        // the operation is done; read the next request
        end,         // end the loop; the operation decided about the connection
        not_handled, // no such work here: close the connection and end
    };
    using Operation = std::function<OpResult(StringArchive& request, PeerConnection& connection)>;
    using TypeHandler = std::function<void(std::unique_ptr<PeerConnection> connection)>;
    // Turns a connection library handle into a listed connection the engine can use.
    using ConnectionOpener = std::function<std::unique_ptr<PeerConnection>(int handle)>;

    static constexpr const char* kTag = "duvrek";
    static constexpr const char* kAnswer = "duvrekok";
    static constexpr int kOperateType = 1000;
    static constexpr int kFileOpenType = 2000;
    static constexpr int kTransferType = 3000;
    static constexpr int kResumeType = 4000;
    // Connections served at once, in all and from one peer address (several friends may share a NAT).
    static constexpr int kMaxConnectionThreads = 64;
    static constexpr int kMaxConnectionsPerAddress = 16;
    struct ConnectionLimits {
        int total = kMaxConnectionThreads;
        int per_address = kMaxConnectionsPerAddress;
    };

    // Starts the text-datagram listener, the presence listener and the friend-adding worker (LanSetup).
    ClientAction(ManageNetObj* net, ConnectionOpener opener, LanSetup lan = LanSetup::from_environment());
    // Stops the listeners and the worker and waits for every thread still running.
    ~ClientAction();
    ClientAction(const ClientAction&) = delete;
    ClientAction& operator=(const ClientAction&) = delete;

    // Lists the connection and serves it on a detached thread of its own; returns at once.
    void start_connection_thread(int handle, const std::string& peerText);
    // The thread body: handshake, type, handler. Runs on the caller's thread.
    void connection_handler(std::unique_ptr<PeerConnection> connection);
    // The operation loop of a type-1000 connection.
    void threadPTP_Operate(PeerConnection& connection);

    // Replaces the operation of a sub-code of the table; other sub-codes stay unknown.
    bool set_operation(int sub_code, Operation operation);
    bool is_operation(int sub_code) const { return operations_.count(sub_code) != 0; }
    // Replaces the handler of connection type 2000, 3000 or 4000.
    bool set_type_handler(int type, TypeHandler handler);

    // When the house is full (in all, or for the new connection's address), the operation-loop connection that
    // has waited longest for its next request (of that address) is closed to make room; without one the new
    // connection is refused. Every refusal goes to the error log.
    void set_connection_limits(ConnectionLimits limits) { limits_ = limits; }
    // Where refusals are logged: the error log of the data folder unless a test takes them.
    void set_error_log(std::function<void(const std::string&)> log) { error_log_ = std::move(log); }

    // Whose a connection is (RequesterBinding): the friend list's reload, run on the asking thread, and the
    // clock of its period. Without a reload the list is taken as it is.
    void set_friend_reload(std::function<void()> reload) { friend_reload_ = std::move(reload); }
    void set_binding_clock(std::function<std::int64_t()> clock) { binding_clock_ = std::move(clock); }
    // The online instances of group members as the group pages last fetched them; unset: none.
    void set_group_members(std::function<std::vector<UserInformation_Model>()> members)
    {
        group_members_ = std::move(members);
    }
    // A group printer's job: the sender's right on the printer (key) of this machine as the web API gives it,
    // 1 print at once, 2 hold, 0 refused. Unset: every group printer's job is refused.
    void set_group_print_right(std::function<int(const std::string& sender, const std::string& printer_key)> right)
    {
        group_print_right_ = std::move(right);
    }
    // Whether the account is bound to the connection; the accounts bound to it.
    bool binds(const PeerConnection& connection, const std::string& account);
    std::vector<std::string> bound_accounts(const PeerConnection& connection);

    // Trace lines go to standard output unless a test takes them.
    void set_trace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }
    int running_connections() const { return running_.load(); }
    // The search's limits and clock; tests shorten the one and drive the other.
    void set_search_limits(const PeerFileOps::SearchLimits& limits) { search_limits_ = limits; }
    void set_search_clock(PeerFileOps::SecondsClock clock) { search_clock_ = std::move(clock); }

    OpResult op_list_shares(StringArchive& request, PeerConnection& connection);
    OpResult op_list_folder(StringArchive& request, PeerConnection& connection);
    OpResult op_make_folder(StringArchive& request, PeerConnection& connection);
    OpResult op_rename(StringArchive& request, PeerConnection& connection);
    OpResult op_delete(StringArchive& request, PeerConnection& connection);
    OpResult op_search(StringArchive& request, PeerConnection& connection);
    OpResult op_print_request(StringArchive& request, PeerConnection& connection);
    OpResult op_printer_announcement(StringArchive& request, PeerConnection& connection);
    OpResult op_chat_message(StringArchive& request, PeerConnection& connection);
    OpResult op_file_time(StringArchive& request, PeerConnection& connection);
    // Reads and delivers chat blocks until a receive fails or a block is no message; then closes.
    void receive_chat_message(PeerConnection& connection);

    // Where a friend's printer announcement and a share notice go. Unset: the friends' printer list of the
    // network manager is updated directly and no page is asked to reload.
    struct NewsCalls {
        std::function<void(UserSharePrint)> update_friend_print_share;
        std::function<void(int code)> reload_friend_shares;
        // A chat message from an online friend instance. The program hands it to the chat-window manager,
        // which opens the sender's window with it when there is none, so the first message is never lost;
        // unset, the message is traced and dropped (the engine knows no window).
        std::function<void(dk_Chitchat_MSG)> deliver_chat;
    };
    void set_news_calls(NewsCalls calls) { news_calls_ = std::move(calls); }

    // Printing received jobs. A job's pages are folder + "/" + n + ".bmp", printed on the queue whose printer
    // description (make and model, blanks as "_", in the 8-bit code page) equals printerName, with the
    // sender's settings (Windows DEVMODEW bytes) mapped. False when no queue matched or the job failed.
    bool gdi_print(const QString& folder, int pages, const std::string& printerName, const std::string& documentName,
                   const std::string& settings);
    // Prints a held job on a thread of its own and returns at once.
    void start_print_job_thread(PrintQueueModel job);
    // Prints a held job, sets its spool status and deletes its folder; only folders that this engine made.
    bool print_job(PrintQueueModel job);
    static bool remove_dir_recursive(const QString& path);
    static bool remove_file(const QString& path);

    // Receives page-archive blocks into a new file at path until the block that says it is the last. False on
    // a failed receive, a payload length outside 0..1016, more than max_bytes in all, or a failed write.
    static bool receive_page_archive(PeerConnection& connection, const QString& path, qint64 max_bytes);
    // "yyyyMMddhhmmss", with "_1", "_2", ... when a job of the same second has the name.
    static bool is_job_folder_name(const QString& name);
    // A new job folder below the root (0700); empty when none could be made.
    static QString make_job_folder(const QString& root);

    static constexpr int kMaxJobPages = 2000;
    static constexpr qint64 kMaxArchiveBytes = qint64(512) << 20;
    static constexpr int kStagingBytes = 10 * 1048576;
    static constexpr int kMaxPayload = 1016;

    // Held jobs (kept until the user releases them) are bounded per sender and in all, by count and bytes.
    struct HeldJobLimits {
        int per_sender_count = 16;
        qint64 per_sender_bytes = qint64(1) << 30;
        int total_count = 64;
        qint64 total_bytes = qint64(4) << 30;
    };
    void set_held_job_limits(HeldJobLimits limits) { held_limits_ = limits; }
    struct HeldUsage {
        int sender_count = 0;
        qint64 sender_bytes = 0;
        int total_count = 0;
        qint64 total_bytes = 0;
    };
    // The held jobs in the job root (folders that name their sender).
    HeldUsage held_usage(const std::string& sender) const;

    // Where job folders are made: the data folder unless a test says otherwise.
    void set_job_root(const QString& folder) { job_root_ = folder; }
    QString job_root() const;
    // Whether path is, canonically, a job folder directly below the root (itself no link). Paths of held jobs
    // come from the web API: nothing else is read, printed or deleted as a job.
    static bool is_held_job_folder(const QString& path, const QString& root);
    // The zip library for page archives: the program's unless a test gives another.
    void set_zip_library(const DynamicLibrary* library) { zip_library_ = library; }

    void serve_file_open(std::unique_ptr<PeerConnection> connection);
    void serve_file_transfer(std::unique_ptr<PeerConnection> connection);
    void serve_transfer_resume(std::unique_ptr<PeerConnection> connection);
    // Without them transfer requests are refused (the connection closed, nothing recorded).
    void set_transfer_calls(TransferCalls calls) { transfer_calls_ = std::move(calls); }
    // Incoming transfers (type 3000) since the start.
    int transfer_count() const { return transfer_count_.load(); }
    // Whether the requester may have the job: a valid key, a path inside an own share granted to the
    // requester (the peer's user name), with all rights when this side receives or the peer may change it.
    bool may_transfer(const VL_File_Transfer_Data& mirrored, const std::string& key) const;
    // The canonical form (8-bit text) of the path that may_transfer approved; empty when it refuses. The job is
    // handed exactly this path: the peer's own text may climb through a link inside the share.
    std::string approved_transfer_path(const VL_File_Transfer_Data& mirrored, const std::string& key) const;
    static bool is_valid_job_key(const std::string& key);

    // Bounds of what peers' transfer requests may hold here: jobs running for them (entries in state running)
    // and unfinished entries (running or interrupted, each with its resume record and partial file), per
    // requester and in all; finished entries of peers' jobs beyond kMaxAnsweredHistory are dropped oldest first.
    static constexpr int kMaxAnsweringJobsPerRequester = 8;
    static constexpr int kMaxAnsweringJobs = 64;
    static constexpr int kMaxUnfinishedPerRequester = 32;
    static constexpr int kMaxUnfinished = 256;
    static constexpr int kMaxAnsweredHistory = 1000;
    // Whether a peer's job under key may start for requester with the list as it is (held under its lock);
    // adds_entry: the job would add an entry.
    static bool within_transfer_caps(const std::list<TransferRecord>& list, const std::string& requester,
                                     const std::string& key, bool adds_entry);

    // LAN presence (port 11434) and text datagrams (port 10434, loopback only).
    void presence_listener();
    void message_listener();
    // One presence broadcast on a thread of its own; returns at once.
    void start_lan_broadcast();
    void lan_broadcast();
    // The text as one datagram to the host's presence port; false when it could not be sent.
    bool udp_send(const std::string& host, const std::string& text) const;
    // The ports the listeners got (tests bind port 0); 0 before they are bound or when binding failed.
    int presence_port() const { return bound_presence_port_.load(); }
    int message_port() const { return bound_message_port_.load(); }
    // The friend-adding pass and its notice.
    void presence_worker();
    void notify_new_friend(const std::string& account);
    // The automatic friend adding's wait: (random % 5 + 2) minutes plus (random % 65 - 5) seconds.
    static int friend_delay_seconds(unsigned seed);
    static bool is_loopback_source(const std::string& ip);
    // A presence record counts only when the datagram came from one of the record's own IP-text pieces and
    // that address lies on a network of one of this machine's interfaces.
    static bool presence_source_ok(const std::string& from_ip, const std::string& record_ip,
                                   const std::vector<NetworkInterfaceInfo>& interfaces);
    static constexpr std::size_t kMaxLanUsers = 256;
    static constexpr int kAnswerSeconds = 60;
    static constexpr std::size_t kFriendBatch = 8;
    // Where a broadcast goes when the manager has no usable broadcast address.
    static std::string broadcast_or_default(const std::string& address);

private:
    OpResult not_handled(const char* what);
    void log_refusal(const std::string& line) const;
    // The connection-slot table of start_connection_thread.
    struct Slot {
        std::string address;
        PeerConnection* connection = nullptr; // used only while waiting
        bool waiting = false;                 // in an operation loop, waiting for the next request
        std::int64_t since_ms = 0;
    };
    // The new slot's id, or 0 when the connection is refused.
    std::uint64_t admit(PeerConnection& connection);
    void release_slot(std::uint64_t id);
    // For the slot of the connection the calling thread serves.
    void mark_waiting(bool waiting);
    void trace(const std::string& line) const;
    bool signed_in() const;
    std::string own_account() const;
    // The share list, copied under its lock so that a slow peer never holds it.
    std::list<ShareFile> copy_shares() const;
    QString writable_target(const std::string& folder, const std::string& name,
                            const std::vector<std::string>& accounts) const;

    ManageNetObj* net_;
    ConnectionOpener opener_;
    std::map<int, Operation> operations_;
    std::map<int, TypeHandler> type_handlers_;
    std::function<void(const std::string&)> trace_;
    PeerFileOps::SearchLimits search_limits_;
    PeerFileOps::SecondsClock search_clock_ = PeerFileOps::steady_seconds;

    void start_lan_threads();
    void stop_lan_threads();
    bool wait_stop(int seconds);
    int bind_udp(const std::string& address, int port, bool share, std::atomic<int>& bound_port);
    bool stopped() const { return stopping_.load(); }
    void lan_trace(const std::string& line) const;

    LanSetup lan_;
    // When each address was last answered (the presence listener's thread only).
    std::map<std::string, std::int64_t> answered_;
    NewsCalls news_calls_;
    TransferCalls transfer_calls_;
    std::atomic<int> transfer_count_{0};
    std::atomic<int> bound_presence_port_{0};
    std::atomic<int> bound_message_port_{0};
    std::atomic<bool> stopping_{false};
    int stop_pipe_[2] = {-1, -1};
    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    std::vector<std::thread> lan_threads_;

    // A job being received counts against the held bounds with its budget until it is done.
    class HeldReservation {
    public:
        explicit HeldReservation(ClientAction& engine) : engine_(engine) {}
        ~HeldReservation();
        HeldReservation(const HeldReservation&) = delete;
        HeldReservation& operator=(const HeldReservation&) = delete;
        // The bytes the job may have; 0 when the sender or the house holds all it may.
        qint64 reserve(const std::string& sender);

    private:
        ClientAction& engine_;
        std::uint64_t id_ = 0;
    };
    HeldJobLimits held_limits_;
    std::mutex held_mutex_;
    std::map<std::uint64_t, std::pair<std::string, qint64>> held_pending_;
    std::uint64_t next_held_ = 0;

    QString job_root_;
    const DynamicLibrary* zip_library_ = nullptr;

    bool extract_archive(const QString& archive, const QString& folder) const;

    ConnectionLimits limits_;
    std::function<void(const std::string&)> error_log_;
    std::function<void()> friend_reload_;
    std::function<std::int64_t()> binding_clock_;
    std::function<std::vector<UserInformation_Model>()> group_members_;
    std::function<int(const std::string&, const std::string&)> group_print_right_;
    std::unique_ptr<RequesterBinding> binding_;
    std::mutex slots_mutex_;
    std::map<std::uint64_t, Slot> slots_;
    std::uint64_t next_slot_ = 0;

    std::atomic<int> running_{0};
    std::mutex running_mutex_;
    std::condition_variable all_done_;
};
