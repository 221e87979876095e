/*
 * Both peers are function-local statics: the first call builds and seeds them, later calls return
 * the same objects. The web peer's setup goes through the call server's, as it needs the server's
 * address. Failures print their cause and abort.
 */
#include "SeededPeers.h"

#include "SeedFile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace testpeers {

CallServerPeer& seeded_call_server(const std::function<void(CallServerPeer&)>& seed)
{
    // Only the call that starts the server has its seed run; a seed passed later is ignored.
    static std::unique_ptr<CallServerPeer> server = [&seed] {
        auto started = CallServerPeer::start_on_free_loopback();
        if (!started) {
            std::fprintf(stderr, "no free loopback address for the call-server test peer\n");
            std::abort();
        }
        // The libraries read the server's address from the environment when they first need it.
        setenv("VARBOLINTE_SERVER", started->address().c_str(), 1);
        unsetenv("VARBOLINTE_BIND");
        if (seed)
            seed(*started);
        return started;
    }();
    return *server;
}

void seed_demo(CallServerPeer& server)
{
    std::string error;
    if (!load_seed(VL_DEMO_SEED, server.state(), &error)) {
        std::fprintf(stderr, "the demo seed: %s\n", error.c_str());
        std::abort();
    }
    server.state().put_online("bob@example.com");
    server.state().put_online("carol@example.com");
}

DemoPeers& demo_peers(const std::function<void(CallServerPeer&)>& more)
{
    // The demo seed is loaded only if this call is also the one that starts the call server.
    // Finished after the server's static, this one is destroyed before it, so the server reference
    // inside stays valid.
    static std::unique_ptr<DemoPeers> peers = [&more] {
        CallServerPeer& server = seeded_call_server([&more](CallServerPeer& started) {
            seed_demo(started);
            if (more)
                more(started);
        });
        // DemoPeers is an aggregate holding a reference, so it is built with braces, which
        // std::make_unique does not use.
        auto made = std::unique_ptr<DemoPeers>(new DemoPeers{server, WebPeer(server.address())});
        std::string error;
        if (!made->web.start(&error)) {
            std::fprintf(stderr, "the web test peer: %s\n", error.c_str());
            std::abort();
        }
        return made;
    }();
    return *peers;
}

} // namespace testpeers
