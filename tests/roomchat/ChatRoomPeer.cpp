/*
 * Runs the node chat-room server as a child process for a test. start() spawns it with its output
 * on a pipe and waits for the ready line; stop() ends it, reaps it and waits until its ports
 * refuse connections, so the same object can be started again. The process id tells both stop()
 * and the destructor whether there is a child to end. Each peer's loopback address is worked out
 * from the test's process id and a counter shared by all peers.
 */
#include "ChatRoomPeer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

extern char** environ;

namespace {
std::atomic<int> next_peer{0};
const std::string kAppDir = VL_CHATROOM_DIR;
} // namespace

ChatRoomPeer::ChatRoomPeer(int heartbeat_seconds, bool dict)
    : heartbeat_(heartbeat_seconds)
    , dict_(dict)
{
    const int n = next_peer++;
    const int pid = static_cast<int>(getpid());
    // Spreads test processes that run side by side over different addresses: process 12345 with
    // its first peer gives 127.145.124.2. The last part repeats after 250 peers in one process.
    host_ = "127." + std::to_string(100 + pid % 100) + "." + std::to_string((pid / 100) % 250 + 1) + "."
        + std::to_string(n % 250 + 2);
}

ChatRoomPeer::~ChatRoomPeer() { stop(); }

std::string ChatRoomPeer::missing()
{
    struct stat info {};
    if (stat((kAppDir + "/node_modules/pomelo/package.json").c_str(), &info) != 0)
        return "the chat-room peer's npm packages are missing: run scripts/install-deps";
    if (system("command -v node >/dev/null 2>&1") != 0)
        return "node is missing: run scripts/install-deps";
    return {};
}

bool ChatRoomPeer::start()
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = kAppDir + "/app.js";
    const std::string port = std::to_string(port_);
    const std::string heartbeat = std::to_string(heartbeat_);
    const char* argv[] = {"node", script.c_str(), "--host", host_.c_str(), "--port", port.c_str(),
                          "--heartbeat", heartbeat.c_str(), "--dict", dict_ ? "1" : "0", nullptr};
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or read() below could never report the end
    // of output after the server has died.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        pid_ = -1;
        return false;
    }
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        // Waits in slices of 200 ms, so a silent server can't hold the loop past its deadline.
        if (poll(&fd, 1, 200) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Output is gathered because the ready line may arrive split over two reads; it also goes
        // into the failure message.
        seen.append(buffer, static_cast<std::size_t>(n));
        ready = seen.find("chatroom: ready on") != std::string::npos;
    }
    output_ = out[0]; // kept open: a late log line must not meet a closed pipe
    if (!ready) {
        std::fprintf(stderr, "chat-room peer did not start: %s\n", seen.c_str());
        stop();
    }
    return ready;
}

void ChatRoomPeer::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (output_ >= 0)
        close(output_);
    output_ = -1;
    // Its servers end when they see the master gone; wait until their ports are free again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // One 10 second limit covers all four ports. Once it has passed, the remaining ports are not
    // tried and stop() returns all the same.
    for (int port : {port_, 3150, 3250, 3005}) {
        while (std::chrono::steady_clock::now() < deadline) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
            const bool open = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(s);
            if (!open)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}
