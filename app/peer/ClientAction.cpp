/*
 * Takes a peer's connection from admission to the code that answers it. start_connection_thread
 * has the opener make the connection, claims a slot through admit and runs connection_handler on a
 * detached thread; that does the handshake and picks either the operation loop or a type handler.
 * slots_, guarded by slots_mutex_, records who is connected and who is idle, while running_ counts
 * the threads the destructor must wait for. The operation and type tables are filled in the
 * constructor and looked up without a lock, so replacements belong before the first connection is
 * served.
 */
#include "peer/ClientAction.h"

#include "StringArchive.h"
#include "peer/ManageNetObj.h"
#include "qt/ErrorLog.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Monotonic milliseconds: the waiting times compared in admit do not jump when the wall clock is
// set.
std::int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The slot of the connection this thread serves (0: none).
thread_local std::uint64_t current_slot = 0;

} // namespace

ClientAction::ClientAction(ManageNetObj* net, ConnectionOpener opener, LanSetup lan)
    : net_(net)
    , opener_(std::move(opener))
    , lan_(std::move(lan))
{
    RequesterBinding::Sources sources;
    // The three sources capture this and look at the callbacks when they are called, so a callback
    // set after construction still takes effect.
    sources.instances = [this] {
        std::vector<UserInformation_Model> instances;
        if (net_ == nullptr)
            return instances;
        // Friends and group members only: a LAN presence record never names anybody.
        net_->lock_friend_list();
        instances.assign(net_->friend_list().begin(), net_->friend_list().end());
        net_->unlock_friend_list();
        // Asked only after the friend list is unlocked, so the callback does not run while that
        // lock is held. Without a network manager this point is not reached and the list stays
        // empty.
        if (group_members_) {
            const std::vector<UserInformation_Model> members = group_members_();
            instances.insert(instances.end(), members.begin(), members.end());
        }
        return instances;
    };
    sources.reload = [this] {
        if (friend_reload_)
            friend_reload_();
    };
    sources.now_seconds = [this] { return binding_clock_ ? binding_clock_() : RequesterBinding::steady_seconds(); };
    binding_ = std::make_unique<RequesterBinding>(std::move(sources));
    // Turns a member function into a table entry. The operation gets the connection by reference:
    // the loop's caller keeps owning it.
    auto bind = [this](OpResult (ClientAction::*member)(StringArchive&, PeerConnection&)) {
        return [this, member](StringArchive& request, PeerConnection& connection) {
            return (this->*member)(request, connection);
        };
    };
    // The keys are the sub-codes as they arrive in a request. set_operation replaces only keys
    // entered here, so a new operation needs its line in this table first.
    operations_[1] = bind(&ClientAction::op_list_shares);
    operations_[2] = bind(&ClientAction::op_list_folder);
    operations_[11] = bind(&ClientAction::op_make_folder);
    operations_[12] = bind(&ClientAction::op_rename);
    operations_[13] = bind(&ClientAction::op_delete);
    operations_[101] = bind(&ClientAction::op_search);
    operations_[1001] = bind(&ClientAction::op_print_request);
    operations_[1002] = bind(&ClientAction::op_printer_announcement);
    operations_[10001] = bind(&ClientAction::op_chat_message);
    operations_[50005] = bind(&ClientAction::op_file_time);

    // Unlike an operation, a type handler takes the connection over, hence the move through both
    // calls.
    auto bind_type = [this](void (ClientAction::*member)(std::unique_ptr<PeerConnection>)) {
        return [this, member](std::unique_ptr<PeerConnection> connection) { (this->*member)(std::move(connection)); };
    };
    type_handlers_[kFileOpenType] = bind_type(&ClientAction::serve_file_open);
    type_handlers_[kTransferType] = bind_type(&ClientAction::serve_file_transfer);
    type_handlers_[kResumeType] = bind_type(&ClientAction::serve_transfer_resume);
    // Comes last because the threads use this object: the binding and both tables must be in place
    // before they run.
    start_lan_threads();
}

ClientAction::~ClientAction()
{
    stop_lan_threads();
    // The threads use this object until they end.
    std::unique_lock<std::mutex> lock(running_mutex_);
    // The wait has no time limit; it ends when the last connection thread has counted itself out,
    // or at once when none is running.
    all_done_.wait(lock, [this] { return running_.load() == 0; });
}

// Returns false and leaves the table as it was for a sub-code without an entry, such as 3, or for
// an empty function, which would throw when called.
bool ClientAction::set_operation(int sub_code, Operation operation)
{
    auto it = operations_.find(sub_code);
    if (it == operations_.end() || !operation)
        return false;
    it->second = std::move(operation);
    return true;
}

bool ClientAction::set_type_handler(int type, TypeHandler handler)
{
    auto it = type_handlers_.find(type);
    if (it == type_handlers_.end() || !handler)
        return false;
    it->second = std::move(handler);
    return true;
}

void ClientAction::trace(const std::string& line) const
{
    if (trace_) {
        trace_(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    // Flushed for each line so that the trace shows up at once even when standard output is a
    // buffered pipe or file.
    std::fflush(stdout);
}

bool ClientAction::signed_in() const
{
    return net_ != nullptr && net_->is_signed_in();
}

bool ClientAction::binds(const PeerConnection& connection, const std::string& account)
{
    return binding_->binds(connection.identity(), account);
}

std::vector<std::string> ClientAction::bound_accounts(const PeerConnection& connection)
{
    return binding_->bound_accounts(connection.identity());
}

void ClientAction::log_refusal(const std::string& line) const
{
    trace(line);
    if (error_log_) {
        error_log_(line);
        return;
    }
    // Before the data folder is known there is no error log to write.
    if (!data_folder.isEmpty())
        append_error_log(QString::fromStdString(line));
}

// Counting, choosing a victim and entering the new slot happen under one lock, so two arrivals
// cannot both take the last place. With the default limits, a 17th connection from one address
// finds same = 16 and may displace only a waiting one of that address; a 65th in all, from an
// address with 3, may displace a waiting one of any address.
std::uint64_t ClientAction::admit(PeerConnection& connection)
{
    const std::string address = connection.identity().address;
    std::lock_guard<std::mutex> lock(slots_mutex_);
    int same = 0;
    for (const auto& slot : slots_)
        same += slot.second.address == address ? 1 : 0;
    const bool address_full = same >= limits_.per_address;
    const bool house_full = static_cast<int>(slots_.size()) >= limits_.total;
    if (address_full || house_full) {
        // Room is made by the operation-loop connection that has waited longest for its next request: a kept
        // connection whose user has gone idle, rather than the one arriving now.
        auto victim = slots_.end();
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            // Slots that are not waiting are passed over: they are in the handshake, in the middle
            // of an operation or with a type handler. When the address is full, closing another
            // address's connection would not bring its count down.
            if (!it->second.waiting || (address_full && it->second.address != address))
                continue;
            // The strict comparison lets the lower id, the earlier admission, win when two have
            // waited since the same millisecond.
            if (victim == slots_.end() || it->second.since_ms < victim->second.since_ms)
                victim = it;
        }
        if (victim == slots_.end()) {
            log_refusal("连接被拒绝: " + (address.empty() ? std::string("?") : address)
                        + (address_full ? " 该地址的连接已满" : " 连接已满"));
            return 0;
        }
        log_refusal("关闭等待最久的连接: " + victim->second.address + " 为 "
                    + (address.empty() ? std::string("?") : address) + " 腾出位置");
        // Its thread wakes with a failed receive and ends; it no longer counts from now on. A waiting slot's
        // connection is alive: its loop marks it busy under this lock before it can end.
        victim->second.connection->close();
        slots_.erase(victim);
    }
    // Incremented before use, so the first id is 1 and 0 stays free to mean refused or no slot.
    const std::uint64_t id = ++next_slot_;
    slots_[id] = Slot{address, &connection, false, steady_ms()};
    return id;
}

// Does nothing when admit has already erased the slot to make room. Ids are not handed out twice,
// so a late release cannot remove another connection's entry.
void ClientAction::release_slot(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(slots_mutex_);
    slots_.erase(id);
}

// Also restarts the slot's clock, so the waiting time counts from the latest request and not from
// admission. It does nothing on a thread without a slot, as when connection_handler is called
// directly, or when the slot was already given to another connection.
void ClientAction::mark_waiting(bool waiting)
{
    if (current_slot == 0)
        return;
    std::lock_guard<std::mutex> lock(slots_mutex_);
    auto it = slots_.find(current_slot);
    if (it == slots_.end())
        return;
    it->second.waiting = waiting;
    it->second.since_ms = steady_ms();
}

void ClientAction::start_connection_thread(int handle, const std::string& peerText)
{
    (void)peerText;
    std::unique_ptr<PeerConnection> connection = opener_ ? opener_(handle) : nullptr;
    if (!connection)
        return;
    const std::uint64_t slot = admit(*connection);
    if (slot == 0) {
        connection->close();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(running_mutex_);
        // Counted before the thread exists; otherwise the destructor could see 0 and finish while
        // a thread was about to start using this object.
        ++running_;
    }
    std::thread([this, slot, owned = std::move(connection)]() mutable {
        current_slot = slot;
        connection_handler(std::move(owned));
        current_slot = 0;
        release_slot(slot);
        // The slot is released before this, as the object may be gone once the count is 0.
        // Notifying under the lock keeps all_done_ alive through the call: the destructor's wait
        // cannot return before the mutex is free.
        std::lock_guard<std::mutex> lock(running_mutex_);
        --running_;
        all_done_.notify_all();
    }).detach();
}

void ClientAction::connection_handler(std::unique_ptr<PeerConnection> connection)
{
    // This side speaks first: the peer gets the answer before its type block is read.
    if (!connection->send_block(make_block(kAnswer))) {
        connection->close();
        return;
    }
    PeerBlock block{};
    if (!connection->receive_block(block)) {
        connection->close();
        return;
    }
    const std::string text = block_text(block);
    std::string tag;
    int type = 0;
    // An empty block leaves the tag empty, which fails the check below and closes the connection.
    if (!text.empty()) {
        StringArchive reader(text);
        tag = reader.read_string();
        type = reader.read_int();
    }
    if (tag != kTag) {
        connection->close();
        return;
    }
    // Goes ahead without a sign-in check, because the loop checks before each operation. The
    // connection stays owned here and is destroyed on return.
    if (type == kOperateType) {
        threadPTP_Operate(*connection);
        return;
    }
    auto handler = type_handlers_.find(type);
    // No peer waits for anything after an unknown type: close rather than leave it to the idle cleanup.
    if (handler == type_handlers_.end() || !signed_in()) {
        connection->close();
        return;
    }
    handler->second(std::move(connection));
}

void ClientAction::threadPTP_Operate(PeerConnection& connection)
{
    for (;;) {
        PeerBlock block{};
        // A failed receive leaves the block empty, which ends the loop like an empty block. While it waits the
        // connection may be closed to make room for another.
        mark_waiting(true);
        // The result is kept so that the slot is marked busy before a failure is acted on. Once
        // the loop has left the waiting state, admit no longer touches the connection, which may
        // then be destroyed.
        const bool received = connection.receive_block(block);
        mark_waiting(false);
        if (!received)
            block.fill(0);
        const std::string text = block_text(block);
        if (text.empty()) {
            connection.close();
            trace("单次请求结束了");
            return;
        }
        StringArchive request(text);
        const std::string tag = request.read_string();
        const int sub_code = request.read_int();
        if (!request.good()) {
            connection.close();
            return;
        }
        // A readable block with a foreign tag or an unknown sub-code is skipped without a reply
        // and the loop reads on; only an unreadable one closes the connection.
        if (tag != kTag)
            continue;
        auto operation = operations_.find(sub_code);
        if (operation == operations_.end())
            continue;
        // Checked for each request, so signing out ends a kept connection at its next known
        // operation.
        if (!signed_in()) {
            connection.close();
            return;
        }
        switch (operation->second(request, connection)) {
        case OpResult::next:
            continue;
        case OpResult::end:
            // Returns without closing: an operation that answers end has already closed the
            // connection or settled what becomes of it.
            return;
        case OpResult::not_handled:
            connection.close();
            return;
        }
    }
}

// Only traces and passes the verdict on; the close happens in the loop when it sees this result.
ClientAction::OpResult ClientAction::not_handled(const char* what)
{
    trace(std::string("not handled: ") + what);
    return OpResult::not_handled;
}
