// Lines per second from one room client to another through the real Pomelo server on loopback, against the
// same exchange between two clients made with the npm pomelo-protocol encoder in node. One run; prints both
// rates of each round; the last line, "median ratio R", is the median of the rounds' ours / reference.
//   bin/roomchat_bench [lines]      (from an optimised build; needs node and scripts/install-deps)
#include "ChatRoomPeer.h"

#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/RoomLineSink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class CountingSink : public RoomLineSink {
public:
    bool deliver_to_open_window(const Chats_Message_Date& line) override
    {
        if (line.rid == "bench")
            ++count;
        return true;
    }
    void open_discussion_with_message(const NetShareFile&, const Chats_Message_Date&) override {}
    std::atomic<int> count{0};
};

std::shared_ptr<ChatRoomClient> make_client(const std::string& account, const std::string& endpoint,
                                            RoomLineSink* sink)
{
    ChatRoomClient::Environment environment;
    environment.account = account;
    environment.instance_id = "@C++3381|BENCH" + account.substr(0, 1);
    environment.endpoint = ChatRoomEndpoint::parse(endpoint);
    environment.trace = [](const std::string&) {};
    environment.lines = sink;
    return std::make_shared<ChatRoomClient>(environment);
}

} // namespace

int main(int argc, char** argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (!ChatRoomPeer::missing().empty()) {
        std::fprintf(stderr, "%s\n", ChatRoomPeer::missing().c_str());
        return 1;
    }
    ChatRoomPeer peer;
    if (!peer.start())
        return 1;

    CountingSink a_sink, b_sink;
    auto a = make_client("a@x.com", peer.endpoint(), &a_sink);
    auto b = make_client("b@x.com", peer.endpoint(), &b_sink);
    a->enterRoom("bench");
    b->enterRoom("bench");
    // Both in the room: the room answers as open to a question asked after b's enter.
    while (b->askRoomOpen("bench") != "bench,1")
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Ours: a sends, b counts the pushed lines.
    auto run_ours = [&]() -> double {
        b_sink.count = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; ++i)
            a->sendChatMsg("bench", "line " + std::to_string(i));
        const auto deadline = start + std::chrono::seconds(120);
        while (b_sink.count < lines && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (b_sink.count < lines) {
            std::fprintf(stderr, "ours: only %d of %d lines arrived\n", b_sink.count.load(), lines);
            return 0;
        }
        std::printf("ours: %d lines in %.1f ms: %.0f lines/s\n", lines, ms, lines * 1000.0 / ms);
        return lines * 1000.0 / ms;
    };
    auto run_reference = [&]() -> double {
        const std::string command = "node " VL_BENCH_DIR "/reference.js " VL_CHATROOM_DIR "/node_modules "
            + peer.host() + " " + std::to_string(peer.port()) + " " + std::to_string(lines);
        FILE* reference = popen(command.c_str(), "r");
        char text[256] = {};
        double rate_value = 0;
        if (reference && std::fgets(text, sizeof text, reference)) {
            std::fputs(text, stdout);
            const char* rate = std::strstr(text, ": ");
            rate = rate ? std::strstr(rate + 2, ": ") : nullptr;
            rate_value = rate ? std::atof(rate + 2) : 0;
        }
        if (reference)
            pclose(reference);
        return rate_value;
    };

    // The server's JIT warms up on the first exchanges: one untimed round of each first, then five timed
    // rounds each, alternating.
    std::printf("warm-up:\n");
    run_ours();
    run_reference();
    std::vector<double> ratios;
    bool failed = false;
    for (int round = 0; round < 5; ++round) {
        const double ours = run_ours();
        const double theirs = run_reference();
        if (ours <= 0 || theirs <= 0)
            failed = true;
        else
            ratios.push_back(ours / theirs);
    }
    a->close_connection();
    b->close_connection();
    if (failed)
        return 1;
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio %.3f\n", ratios[ratios.size() / 2]);
    return 0;
}
