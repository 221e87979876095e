/*
 * Runs one TCP connection on a private libuv thread. Other threads queue closures through post,
 * and the loop thread drains them and alone touches the socket, the package reader, the dictionary
 * and the pending table. connect queues start_connect and sleeps until finish_connect stores a
 * result. Received bytes pass from on_bytes through on_package to on_handshake or on_data, which
 * answers a pending request or calls a listener. Errors, close and destruction all end in shut,
 * which moves the state to Closed and fails what is still waiting.
 */
#include "messaging/rooms/PomeloClient.h"

#include <jansson.h>
#include <uv.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

// libuv keeps pointers to these handles, so the struct must stay in place until the loop thread
// has ended. tasks is shared between threads and needs tasks_mutex.
struct PomeloClient::Loop {
    uv_loop_t loop{};
    uv_async_t wake{};
    uv_tcp_t tcp{};
    uv_connect_t connect_request{};
    uv_timer_t heartbeat{};
    bool tcp_open = false;
    bool heartbeat_running = false;
    std::atomic<std::thread::id> thread_id{};
    std::mutex tasks_mutex;
    std::deque<std::function<void()>> tasks;
    bool ending = false;
    char read_buffer[65536];
};

namespace {

constexpr std::size_t kPendingLimit = 4096;

// libuv uses both the request and the bytes until the write callback, so they live together on the
// heap. request must stay the first member: the callback casts its address back to the whole
// struct.
struct WriteRequest {
    uv_write_t request;
    std::string bytes;
};

PomeloClient* owner_of(const uv_handle_t* handle) { return static_cast<PomeloClient*>(handle->data); }

} // namespace

PomeloClient::PomeloClient() : PomeloClient(Options{}) {}

PomeloClient::PomeloClient(Options options)
    : options_(std::move(options))
    , loop_(std::make_unique<Loop>())
    , reader_(options_.body_limit)
{
    uv_loop_init(&loop_->loop);
    uv_async_init(&loop_->loop, &loop_->wake, [](uv_async_t* handle) {
        auto* self = static_cast<PomeloClient*>(handle->data);
        // libuv may merge several uv_async_send calls into one wake-up, so one callback has to
        // empty the queue.
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only the pop. A task can therefore call post itself without a
                // deadlock.
                std::lock_guard<std::mutex> lock(self->loop_->tasks_mutex);
                if (self->loop_->tasks.empty())
                    return;
                task = std::move(self->loop_->tasks.front());
                self->loop_->tasks.pop_front();
            }
            task();
        }
    });
    loop_->wake.data = this;
    uv_timer_init(&loop_->loop, &loop_->heartbeat);
    loop_->heartbeat.data = this;
    // Started after the handles are ready. The open wake handle keeps uv_run from returning while
    // there is no connection.
    thread_ = std::thread([this] { run_loop(); });
    loop_->thread_id = thread_.get_id();
}

PomeloClient::~PomeloClient()
{
    // The handles are closed by a task because libuv allows only uv_async_send from other threads.
    // With the last handle closed uv_run returns, the join ends, and uv_loop_close finds nothing
    // open.
    post([this] {
        shut(false, -1);
        loop_->ending = true;
        uv_close(reinterpret_cast<uv_handle_t*>(&loop_->heartbeat), nullptr);
        uv_close(reinterpret_cast<uv_handle_t*>(&loop_->wake), nullptr);
    });
    if (thread_.joinable())
        thread_.join();
    uv_loop_close(&loop_->loop);
}

void PomeloClient::run_loop()
{
    // A write to a connection that the server has reset raises SIGPIPE, whose default ends the program. Blocked
    // on this thread, the only one that writes, the write fails with EPIPE instead and the link ends.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    uv_run(&loop_->loop, UV_RUN_DEFAULT);
}

bool PomeloClient::on_loop_thread() const { return std::this_thread::get_id() == loop_->thread_id.load(); }

void PomeloClient::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(loop_->tasks_mutex);
        // Queued before the wake-up is sent, so the callback it causes finds the task. Tasks run
        // in the order they were queued.
        loop_->tasks.push_back(std::move(task));
    }
    uv_async_send(&loop_->wake);
}

void PomeloClient::on(const std::string& event, Listener listener)
{
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    // A second listener for the same event replaces the first.
    listeners_[event] = std::move(listener);
}

std::size_t PomeloClient::dictionary_size() const { return dict_size_.load(); }

int PomeloClient::connect(const sockaddr_in& address)
{
    // On the loop thread the wait below would block the very thread that has to finish the
    // connect.
    if (connect_called_.exchange(true) || on_loop_thread())
        return -1;
    // Set before the task is queued, since start_connect gives up in any other state.
    state_ = Connecting;
    post([this, address] { start_connect(address); });
    std::unique_lock<std::mutex> lock(connect_mutex_);
    // The predicate covers a result stored before the wait began as well as spurious wake-ups.
    const bool done = connect_done_.wait_for(lock, std::chrono::milliseconds(options_.connect_timeout_ms),
                                             [this] { return connect_result_ != 1; });
    if (!done) {
        lock.unlock();
        // A handshake that completes just after the time limit is shut as well, so a caller told
        // -1 isn't left with a live link.
        post([this] { shut(false, -1); });
        return -1;
    }
    return connect_result_;
}

void PomeloClient::finish_connect(int result)
{
    {
        std::lock_guard<std::mutex> lock(connect_mutex_);
        // The first result stands; later ones are ignored.
        if (connect_result_ != 1)
            return;
        connect_result_ = result;
    }
    connect_done_.notify_all();
}

void PomeloClient::start_connect(const sockaddr_in& address)
{
    // A close that ran before this task has already set Closed and answered the waiting caller.
    if (state_ != Connecting)
        return;
    uv_tcp_init(&loop_->loop, &loop_->tcp);
    loop_->tcp.data = this;
    // From uv_tcp_init on, the handle must be closed through uv_close; this flag tells shut to do
    // so, once.
    loop_->tcp_open = true;
    uv_tcp_nodelay(&loop_->tcp, 1);
    loop_->connect_request.data = this;
    const int started = uv_tcp_connect(&loop_->connect_request, &loop_->tcp,
                                       reinterpret_cast<const sockaddr*>(&address), [](uv_connect_t* request, int status) {
        auto* self = static_cast<PomeloClient*>(request->data);
        // Comes when shut closes the handle during the connect, so the cleanup is already done.
        if (status == UV_ECANCELED)
            return;
        if (status != 0 || self->state_ != Connecting) {
            self->shut(false, -1);
            return;
        }
        self->state_ = Handshaking;
        self->last_received_ms_ = static_cast<std::int64_t>(uv_now(&self->loop_->loop));
        uv_read_start(reinterpret_cast<uv_stream_t*>(&self->loop_->tcp),
            [](uv_handle_t* handle, size_t, uv_buf_t* buf) {
                // One buffer serves all reads, because on_bytes copies the data into reader_
                // before the read callback returns.
                auto* client = owner_of(handle);
                *buf = uv_buf_init(client->loop_->read_buffer, sizeof client->loop_->read_buffer);
            },
            [](uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
                auto* client = owner_of(reinterpret_cast<uv_handle_t*>(stream));
                // End of stream arrives here too, as UV_EOF. A count of 0 only means nothing to
                // read now, and is passed over.
                if (nread < 0) {
                    client->shut(true, -1);
                    return;
                }
                if (nread > 0)
                    client->on_bytes(buf->base, static_cast<std::size_t>(nread));
            });
        // Builds {"sys":{"type":...,"version":...},"user":{}}. json_object_set_new takes over the
        // reference it is given, so releasing root frees the whole tree.
        json_t* root = json_object();
        json_t* sys = json_object();
        json_object_set_new(sys, "type", json_string(self->options_.client_type.c_str()));
        json_object_set_new(sys, "version", json_string(self->options_.client_version.c_str()));
        json_object_set_new(root, "sys", sys);
        json_object_set_new(root, "user", json_object());
        char* text = json_dumps(root, JSON_COMPACT);
        json_decref(root);
        self->write_bytes(pomelo::encode_package(pomelo::Handshake, text ? text : "{}"));
        free(text);
    });
    // When the call itself fails libuv doesn't run the callback, so the waiting caller must be
    // answered here.
    if (started != 0)
        shut(false, -1);
}

void PomeloClient::write_bytes(std::string bytes)
{
    // Empty bytes are how the encoder reports a body that is too long; nothing is sent for them.
    if (!loop_->tcp_open || bytes.empty())
        return;
    auto* write = new WriteRequest;
    write->bytes = std::move(bytes);
    uv_buf_t buf = uv_buf_init(write->bytes.data(), static_cast<unsigned>(write->bytes.size()));
    const int result = uv_write(&write->request, reinterpret_cast<uv_stream_t*>(&loop_->tcp), &buf, 1,
                                [](uv_write_t* request, int) { delete reinterpret_cast<WriteRequest*>(request); });
    // The callback doesn't run for a write refused at once, so the request is freed here.
    if (result != 0) {
        delete write;
        shut(true, -1);
    }
}

void PomeloClient::on_bytes(const char* data, std::size_t size)
{
    // Any received bytes count as a sign of life, not only heartbeats.
    last_received_ms_ = static_cast<std::int64_t>(uv_now(&loop_->loop));
    reader_.feed(data, size);
    pomelo::Package package;
    // One read may hold several packages or part of one. The state is checked again each time
    // because on_package can shut the link, and packages behind that point are dropped.
    while (state_ == Handshaking || state_ == Working) {
        if (!reader_.next(package)) {
            if (reader_.failed())
                shut(true, -1);
            return;
        }
        on_package(package);
    }
}

void PomeloClient::on_package(const pomelo::Package& package)
{
    switch (package.type) {
    case pomelo::Handshake:
        if (state_ == Handshaking)
            on_handshake(package.body);
        else
            shut(true, -1);
        return;
    // Nothing to do: on_bytes has already noted the time.
    case pomelo::Heartbeat:
        return;
    case pomelo::Data:
        if (state_ == Working)
            on_data(package.body);
        else
            shut(true, -1);
        return;
    case pomelo::Kick:
        shut(true, -1);
        return;
    default: // a handshake ack never comes from a server
        shut(true, -1);
        return;
    }
}

void PomeloClient::on_handshake(const std::string& body)
{
    json_error_t error;
    json_t* root = json_loadb(body.data(), body.size(), 0, &error);
    json_t* code = root ? json_object_get(root, "code") : nullptr;
    // jansson's json_is_integer and json_decref accept null, so unreadable JSON, a missing code
    // and a refused one share this path. The number 200 passes; the text "200" doesn't.
    if (!root || !json_is_integer(code) || json_integer_value(code) != 200) {
        json_decref(root);
        shut(false, -1);
        return;
    }
    json_t* sys = json_object_get(root, "sys");
    json_t* heartbeat = sys ? json_object_get(sys, "heartbeat") : nullptr;
    int seconds = 0;
    // A missing, zero or oversized value leaves 0, which means no timer: no heartbeats are sent
    // and silence isn't checked.
    if (json_is_integer(heartbeat) && json_integer_value(heartbeat) > 0 && json_integer_value(heartbeat) <= 3600)
        seconds = static_cast<int>(json_integer_value(heartbeat));
    json_t* dict = sys ? json_object_get(sys, "dict") : nullptr;
    if (json_is_object(dict)) {
        const char* route;
        json_t* value;
        json_object_foreach(dict, route, value)
        {
            // A code travels as two bytes, so larger numbers could not be sent.
            if (!json_is_integer(value) || json_integer_value(value) < 0 || json_integer_value(value) > 0xFFFF)
                continue;
            const int number = static_cast<int>(json_integer_value(value));
            // The same pair is kept in both directions: dict_ for encoding, codes_ for decoding.
            dict_[route] = number;
            codes_[number] = route;
        }
    }
    // sys, heartbeat, dict and route are borrowed from root and must not be used after this.
    json_decref(root);
    dict_size_ = dict_.size();
    heartbeat_seconds_ = seconds;
    write_bytes(pomelo::encode_package(pomelo::HandshakeAck, {}));
    state_ = Working;
    if (seconds > 0) {
        last_sent_heartbeat_ms_ = static_cast<std::int64_t>(uv_now(&loop_->loop));
        // A quarter of the interval, held between 50 and 1000 ms: 3 s gives 750 ms, 30 s gives
        // 1000 ms instead of 7500.
        const std::uint64_t tick = std::clamp<std::uint64_t>(seconds * 1000 / 4, 50, 1000);
        loop_->heartbeat_running = true;
        uv_timer_start(&loop_->heartbeat, [](uv_timer_t* timer) { owner_of(reinterpret_cast<uv_handle_t*>(timer))->check_heartbeat(); },
                       tick, tick);
    }
    // Last, so that the woken caller finds the state, the dictionary and the heartbeat already
    // set.
    finish_connect(0);
}

void PomeloClient::check_heartbeat()
{
    if (state_ != Working)
        return;
    const auto now = static_cast<std::int64_t>(uv_now(&loop_->loop));
    const std::int64_t interval = std::int64_t(heartbeat_seconds_.load()) * 1000;
    // With a 3 s interval the link ends once more than 6000 ms pass without a byte, while a
    // heartbeat goes out every 3000 ms or so, whatever else was sent.
    if (now - last_received_ms_ > 2 * interval) {
        shut(true, -1);
        return;
    }
    if (now - last_sent_heartbeat_ms_ >= interval) {
        last_sent_heartbeat_ms_ = now;
        write_bytes(pomelo::encode_package(pomelo::Heartbeat, {}));
    }
}

void PomeloClient::on_data(const std::string& body)
{
    pomelo::Message message;
    if (!pomelo::decode_message(body, codes_, message)) {
        shut(true, -1);
        return;
    }
    if (message.type == pomelo::Response) {
        const auto found = pending_.find(message.id);
        // Happens, for example, when a late answer belongs to a request given up at the pending
        // limit.
        if (found == pending_.end())
            return;
        // Taken out of the table before the call, because the callback may call close, which
        // empties pending_.
        ReplyCallback callback = std::move(found->second);
        pending_.erase(found);
        if (callback)
            callback(0, message.body);
    } else if (message.type == pomelo::Push) {
        dispatch(message.route, message.body);
    }
}

void PomeloClient::dispatch(const std::string& event, const std::string& json)
{
    // Copied under the lock and called outside it, so a listener can call on without a deadlock.
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(listeners_mutex_);
        const auto found = listeners_.find(event);
        if (found == listeners_.end())
            return;
        listener = found->second;
    }
    if (listener)
        listener(json);
}

int PomeloClient::request(const std::string& route, const std::string& body, ReplyCallback callback)
{
    if (state_ != Working)
        return -1;
    post([this, route, body, callback = std::move(callback)]() mutable {
        // The link may have closed since the check above. The caller already holds a 0, so the
        // failure goes to the callback.
        if (state_ != Working) {
            if (callback)
                callback(-1, {});
            return;
        }
        pomelo::Message message;
        message.type = pomelo::Request;
        message.id = next_id_++;
        // After 4294967295 the counter wraps to 0 and goes on at 1.
        if (next_id_ == 0)
            next_id_ = 1;
        message.route = route;
        message.body = body;
        const std::string bytes = pomelo::encode_message(message, dict_);
        // Either encoder can give empty text: a route over 255 bytes that has no code, or a
        // message too long for a package.
        const std::string package = bytes.empty() ? std::string() : pomelo::encode_package(pomelo::Data, bytes);
        if (package.empty()) {
            if (callback)
                callback(-1, {});
            return;
        }
        // A server that never answers must not grow the table without end: the oldest wait is given up.
        if (pending_.size() >= kPendingLimit) {
            // The map is sorted by id, so its first entry is the oldest until the ids wrap.
            auto oldest = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            if (oldest)
                oldest(-1, {});
        }
        // Stored before the write, so that if the write fails at once, shut finds this callback
        // and gives it -1.
        pending_[message.id] = std::move(callback);
        write_bytes(package);
    });
    return 0;
}

void PomeloClient::close()
{
    // On the loop thread pending callbacks have run by the time close returns; from other threads
    // the work is only queued.
    if (on_loop_thread()) {
        shut(false, -1);
        return;
    }
    post([this] { shut(false, -1); });
}

void PomeloClient::shut(bool raise_disconnect, int connect_result)
{
    // The exchange lets one call see the earlier state, so callbacks and the event are raised once
    // however many errors follow.
    const int previous = state_.exchange(Closed);
    if (loop_->heartbeat_running) {
        uv_timer_stop(&loop_->heartbeat);
        loop_->heartbeat_running = false;
    }
    if (loop_->tcp_open) {
        loop_->tcp_open = false;
        uv_read_stop(reinterpret_cast<uv_stream_t*>(&loop_->tcp));
        uv_close(reinterpret_cast<uv_handle_t*>(&loop_->tcp), nullptr);
    }
    if (previous == Closed)
        return;
    // Moved to a local first, so a callback that calls close can't change the map being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& entry : pending)
        if (entry.second)
            entry.second(-1, {});
    // The link never reached Working, so the outcome goes to the caller of connect and no
    // "disconnect" is raised.
    if (previous != Working) {
        finish_connect(connect_result);
        return;
    }
    if (raise_disconnect)
        dispatch("disconnect", {});
}
