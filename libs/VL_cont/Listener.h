#pragma once
// The accepting side of peer connections and the idle cleanup.

#include <string>

namespace vlcont {

// True to serve a request: only a request that names another machine identity of this system is refused.
bool check_peer_request(const std::string& own_id, const std::string& requested);

// One scan of the idle cleanup at now (seconds of the day): closes listed connections idle for over 900 s.
void cleanup_idle_connections_once(int now);

// Time a connected peer has to send its request block, in milliseconds.
void set_request_limit_ms(int milliseconds);

} // namespace vlcont
