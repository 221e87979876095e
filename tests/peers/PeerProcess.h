#pragma once
// The program testpeers run as a child process on a free loopback address, for tests that need the call
// server in another process (or need it to go away while the client process lives on).

#include <string>
#include <sys/types.h>
#include <vector>

namespace testpeers {

class PeerProcess {
public:
    // Starts program (the testpeers executable) with --address 127.x.y.1 [--seed seed]; tries a few
    // addresses derived from the process id until one is free. running() tells whether it came up.
    // extra: further arguments, e.g. {"--script", file}.
    PeerProcess(const std::string& program, const std::string& seed = std::string(),
                const std::vector<std::string>& extra = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& address() const { return address_; }
    // Ends the child (SIGTERM) and waits for it.
    void stop();

private:
    bool launch(const std::string& program, const std::string& seed, const std::string& address,
                const std::vector<std::string>& extra);
    pid_t pid_ = -1;
    std::string address_;
};

} // namespace testpeers
