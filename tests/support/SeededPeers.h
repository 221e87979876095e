#pragma once
// The test peers a test process signs in against, on loopback, started once per process: the call server on a
// free loopback address, seeded by the test, and for the demo accounts the web API beside it. The program's
// libraries find the server through VARBOLINTE_SERVER and, VARBOLINTE_BIND unset, bind where the system chooses
// (a test that binds elsewhere sets it afterwards). A peer that cannot start ends the process: no test of it
// could run.

#include "CallServerPeer.h"
#include "WebPeer.h"

#include <functional>

namespace testpeers {

// The call server of this process; the first call starts it and runs seed on it before any test reaches it.
CallServerPeer& seeded_call_server(const std::function<void(CallServerPeer&)>& seed);

// The demo seed (tests/peers/demo-seed.json), with Bob's and Carol's machines online: their clients run elsewhere.
void seed_demo(CallServerPeer& server);

struct DemoPeers {
    CallServerPeer& server;
    WebPeer web;
};

// The call server seeded with the demo seed, then more; the web API on the server's address.
DemoPeers& demo_peers(const std::function<void(CallServerPeer&)>& more = {});

} // namespace testpeers
