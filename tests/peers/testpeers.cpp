// The test peers as one program, for a person trying the client on one machine:
//   testpeers --seed FILE [--address 127.0.0.1] [--web-port 18080]
// It serves until SIGINT or SIGTERM.

#include "CallServerPeer.h"
#include "SeedFile.h"
#include "WebPeer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string seed;
    std::string address = "127.0.0.1";
    int web_port = 18080;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = argv[++i];
        else if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc)
            address = argv[++i];
        else if (std::strcmp(argv[i], "--web-port") == 0 && i + 1 < argc)
            web_port = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--seed FILE] [--address 127.0.0.1] [--web-port 18080]\n", argv[0]);
            return 2;
        }
    }
    testpeers::CallServerPeer peer(address);
    if (!seed.empty()) {
        std::string error;
        if (!testpeers::load_seed(seed, peer.state(), &error)) {
            std::fprintf(stderr, "testpeers: %s\n", error.c_str());
            return 1;
        }
    }
    std::string error;
    if (!peer.start(&error)) {
        std::fprintf(stderr, "testpeers: cannot listen on %s: %s\n", address.c_str(), error.c_str());
        return 1;
    }
    // The web API, from the same seed.
    testpeers::WebPeer web(address, static_cast<unsigned short>(web_port));
    if (!seed.empty() && !web.state().load_seed(seed, &error)) {
        std::fprintf(stderr, "testpeers: %s\n", error.c_str());
        return 1;
    }
    if (!web.start(&error)) {
        std::fprintf(stderr, "testpeers: web API cannot listen on %s:%d: %s\n", address.c_str(), web_port, error.c_str());
        return 1;
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("testpeers: call server on %s (UDT 9013, 9015, 9012; UDP 9014)\n", address.c_str());
    std::printf("testpeers: web API on %s\n", web.base_url().c_str());
    std::fflush(stdout);
    // The signal may land on any thread: look at the flag rather than wait in pause().
    while (!g_stop)
        usleep(100 * 1000);
    web.stop();
    peer.stop();
    return 0;
}
