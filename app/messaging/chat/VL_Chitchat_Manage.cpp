#include "messaging/chat/VL_Chitchat_Manage.h"

#include "StringArchive.h"
#include "TextHelpers.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/records/UserInformation_Model.h"

#include <QTime>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kChatType = 1000;
constexpr int kChatOperation = 10001;

void trace(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

ChatConnectionCalls ChatConnectionCalls::of(const SYSTEM_DK& facade)
{
    ChatConnectionCalls calls;
    calls.connect = [facade](const std::string& ip, const std::string& id, const std::string& type) {
        return facade.cont_connect(ip, id, type);
    };
    calls.send = [facade](VL_ContHandle c, const char* data, int length) { return facade.cont_send(c, data, length); };
    calls.flush = [facade](VL_ContHandle c, int timeout_ms) { return facade.cont_flush(c, timeout_ms); };
    calls.close = [facade](VL_ContHandle& c) { facade.cont_close(c); };
    return calls;
}

VL_Chitchat_Manage& VL_Chitchat_Manage::instance()
{
    // Never destroyed: its thread may sit in a network call when the process ends.
    static VL_Chitchat_Manage* const sender = new VL_Chitchat_Manage(ChatConnectionCalls::of(SYSTEM_DK()));
    return *sender;
}

VL_Chitchat_Manage::VL_Chitchat_Manage(ChatConnectionCalls calls)
    : VL_Chitchat_Manage(std::move(calls), Options())
{
}

VL_Chitchat_Manage::VL_Chitchat_Manage(ChatConnectionCalls calls, Options options)
    : calls_(std::move(calls))
    , options_(std::move(options))
{
    thread_ = std::thread(&VL_Chitchat_Manage::thread_send, this);
}

VL_Chitchat_Manage::~VL_Chitchat_Manage()
{
    stop();
    if (thread_.joinable())
        thread_.join();
    std::map<std::string, VL_ContHandle> open;
    {
        std::lock_guard<std::mutex> lock(connections_lock);
        open.swap(connections);
    }
    for (auto& entry : open) {
        if (entry.second != nullptr)
            calls_.close(entry.second);
    }
}

void VL_Chitchat_Manage::stop()
{
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        stopping_ = true;
    }
    queue_changed.notify_all();
}

VL_Chitchat_Manage::QueueResult VL_Chitchat_Manage::queue_message(UserInformation_Model sender,
                                                                  UserInformation_Model receiver, std::string text,
                                                                  int kind)
{
    dk_Chitchat_MSG message;
    message.set_time_text(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
    message.set_text(std::move(text));
    message.set_kind(kind);
    message.set_sender_nickname(sender.nickname());
    message.set_sender_key(sender.account() + sender.instance_id());
    message.set_sender_ip(sender.ip());
    message.set_sender_instance_id(sender.instance_id());
    message.set_receiver_key(receiver.account() + receiver.instance_id());
    message.set_receiver_ip(receiver.ip());
    message.set_receiver_instance_id(receiver.instance_id());
    message.set_receiver_nickname(receiver.nickname());
    message.set_flag(false);
    return push_message(message);
}

VL_Chitchat_Manage::QueueResult VL_Chitchat_Manage::push_message(const dk_Chitchat_MSG& message)
{
    if (!message.fits_in_block())
        return QueueResult::TooLong;
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        if (queue.size() >= options_.max_queued)
            return QueueResult::QueueFull;
        queue.push_back(message);
    }
    queue_changed.notify_one();
    return QueueResult::Queued;
}

bool VL_Chitchat_Manage::take_next(dk_Chitchat_MSG& out)
{
    std::lock_guard<std::mutex> lock(queue_lock);
    if (queue.empty())
        return false;
    out = queue.front();
    queue.pop_front();
    return true;
}

VL_ContHandle VL_Chitchat_Manage::find_connection(const std::string& instance_id)
{
    std::lock_guard<std::mutex> lock(connections_lock);
    const auto it = connections.find(instance_id);
    return it == connections.end() ? nullptr : it->second;
}

bool VL_Chitchat_Manage::store_connection(const std::string& instance_id, VL_ContHandle connection)
{
    std::lock_guard<std::mutex> lock(connections_lock);
    connections[instance_id] = connection;
    return true;
}

bool VL_Chitchat_Manage::drop_connection(const std::string& instance_id, VL_ContHandle connection)
{
    std::lock_guard<std::mutex> lock(connections_lock);
    const auto it = connections.find(instance_id);
    if (it == connections.end())
        return false;
    const bool same = it->second == connection;
    connections.erase(it);
    return same;
}

std::string VL_Chitchat_Manage::type_block_text()
{
    StringArchive archive("");
    archive.write_string("duvrek");
    archive.write_int(kChatType);
    return archive.text();
}

std::string VL_Chitchat_Manage::operation_block_text()
{
    StringArchive archive("");
    archive.write_string("duvrek");
    archive.write_int(kChatOperation);
    return archive.text();
}

bool VL_Chitchat_Manage::send_block(VL_ContHandle connection, const std::string& text)
{
    std::array<char, kBlockSize> block{};
    std::memcpy(block.data(), text.data(), std::min(text.size(), kBlockSize - 1));
    return calls_.send(connection, block.data(), static_cast<int>(block.size())) == 0;
}

bool VL_Chitchat_Manage::acknowledged(VL_ContHandle connection)
{
    if (!calls_.flush)
        return true;
    const long long wait = std::clamp<long long>(options_.ack_wait.count(), 0, INT_MAX);
    return calls_.flush(connection, static_cast<int>(wait)) == 0;
}

VL_ContHandle VL_Chitchat_Manage::connect_peer(const dk_Chitchat_MSG& message)
{
    VL_ContHandle connection =
        calls_.connect(message.receiver_ip(), message.receiver_instance_id(), type_block_text());
    if (connection == nullptr)
        return nullptr;
    if (!send_block(connection, operation_block_text()))
        calls_.close(connection);
    store_connection(message.receiver_instance_id(), connection);
    return connection;
}

bool VL_Chitchat_Manage::wait_for_message(dk_Chitchat_MSG& out)
{
    std::unique_lock<std::mutex> lock(queue_lock);
    for (;;) {
        if (stopping_)
            return false;
        if (!queue.empty()) {
            out = queue.front();
            queue.pop_front();
            return true;
        }
        // A new message wakes the thread at once; the poll is only the idle beat.
        queue_changed.wait_for(lock, options_.idle_poll);
    }
}

void VL_Chitchat_Manage::thread_send()
{
    for (;;) {
        dk_Chitchat_MSG message;
        if (!wait_for_message(message))
            return;
        const bool delivered = send_one(message);
        if (options_.on_done)
            options_.on_done(message, delivered);
    }
}

bool VL_Chitchat_Manage::send_one(const dk_Chitchat_MSG& message)
{
    const std::string receiver = message.receiver_instance_id();
    VL_ContHandle connection = find_connection(receiver);
    if (connection == nullptr) {
        connection = connect_peer(message);
        if (connection == nullptr)
            return false;
    }
    dk_Chitchat_MSG copy(message);
    const std::string text = copy.save();
    if (text.size() > dk_Chitchat_MSG::kMaxArchiveBytes)
        return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (connection == nullptr) {
            connection = connect_peer(message);
            continue;
        }
        if (send_block(connection, text) && acknowledged(connection))
            return true;
        trace("消息发送失败了");
        calls_.close(connection);
        drop_connection(receiver, connection);
        connection = connect_peer(message);
        trace(connection != nullptr ? "重连成功了" : "重连失败了");
    }
    return false;
}
