#include "peer/ClientAction.h"

#include "StringArchive.h"
#include "peer/ManageNetObj.h"

#include <cstdio>
#include <thread>

ClientAction::ClientAction(ManageNetObj* net, MainWidget* mainWindow, ConnectionOpener opener, LanSetup lan)
    : net_(net)
    , main_window_(mainWindow)
    , opener_(std::move(opener))
    , lan_(std::move(lan))
{
    auto bind = [this](OpResult (ClientAction::*member)(StringArchive&, PeerConnection&)) {
        return [this, member](StringArchive& request, PeerConnection& connection) {
            return (this->*member)(request, connection);
        };
    };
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

    auto bind_type = [this](void (ClientAction::*member)(std::unique_ptr<PeerConnection>)) {
        return [this, member](std::unique_ptr<PeerConnection> connection) { (this->*member)(std::move(connection)); };
    };
    type_handlers_[kFileOpenType] = bind_type(&ClientAction::serve_file_open);
    type_handlers_[kTransferType] = bind_type(&ClientAction::serve_file_transfer);
    type_handlers_[kResumeType] = bind_type(&ClientAction::serve_transfer_resume);
    start_lan_threads();
}

ClientAction::~ClientAction()
{
    stop_lan_threads();
    // The threads use this object until they end.
    std::unique_lock<std::mutex> lock(running_mutex_);
    all_done_.wait(lock, [this] { return running_.load() == 0; });
}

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
    std::fflush(stdout);
}

bool ClientAction::signed_in() const
{
    return net_ != nullptr && net_->is_signed_in();
}

void ClientAction::start_connection_thread(int handle, const std::string& peerText)
{
    (void)peerText;
    std::unique_ptr<PeerConnection> connection = opener_ ? opener_(handle) : nullptr;
    if (!connection)
        return;
    {
        std::lock_guard<std::mutex> lock(running_mutex_);
        if (running_.load() >= kMaxConnectionThreads) {
            connection->close();
            return;
        }
        ++running_;
    }
    std::thread([this, owned = std::move(connection)]() mutable {
        connection_handler(std::move(owned));
        std::lock_guard<std::mutex> lock(running_mutex_);
        --running_;
        all_done_.notify_all();
    }).detach();
}

void ClientAction::connection_handler(std::unique_ptr<PeerConnection> connection)
{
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
    if (!text.empty()) {
        StringArchive reader(text);
        tag = reader.read_string();
        type = reader.read_int();
    }
    if (tag != kTag) {
        connection->close();
        return;
    }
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
        // A failed receive leaves the block empty, which ends the loop like an empty block.
        if (!connection.receive_block(block))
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
        if (tag != kTag)
            continue;
        auto operation = operations_.find(sub_code);
        if (operation == operations_.end())
            continue;
        if (!signed_in()) {
            connection.close();
            return;
        }
        switch (operation->second(request, connection)) {
        case OpResult::next:
            continue;
        case OpResult::end:
            return;
        case OpResult::not_handled:
            connection.close();
            return;
        }
    }
}

ClientAction::OpResult ClientAction::not_handled(const char* what)
{
    trace(std::string("not handled: ") + what);
    return OpResult::not_handled;
}
