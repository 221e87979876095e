#pragma once
// Starts tests/answering_client (or another program that speaks the same lines) in a process of its own on a
// loopback address and reads its "@@ " lines.

#include <deque>
#include <string>
#include <vector>

class AnsweringClient {
public:
    // extra_args go to the program (e.g. --login ...); env lines "NAME=value" are added to the environment.
    AnsweringClient(const std::vector<std::string>& extra_args = {}, const std::vector<std::string>& env = {},
                    const std::string& program = std::string());
    ~AnsweringClient();
    AnsweringClient(const AnsweringClient&) = delete;
    AnsweringClient& operator=(const AnsweringClient&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // The first line (of all its output, traces included) that starts with prefix, waiting at most timeout_ms.
    // Lines are consumed up to and including the one returned. Empty when none came. The default bound holds for
    // a sanitised pair of processes on a loaded machine; a line that comes ends the wait at once.
    std::string wait_line(const std::string& prefix, int timeout_ms = 60000);
    // The last lines read (traces included), for a failure's message.
    std::string recent_output() const;
    void command(const std::string& line);
    // True when the program has ended by itself within timeout_ms; it is then reaped.
    bool wait_exit(int timeout_ms);

    // A loopback address chosen from the process id that no other test process of the machine is likely to use.
    static std::string loopback_address(int index);
    // The address this test process connects from (VARBOLINTE_BIND, else 127.0.0.1).
    static std::string own_address();
    // The argument that makes a peer_share_host list the account as a friend online at this process's address:
    // a serving client answers a named account only over a connection from where the account is listed.
    static std::string friend_here(const std::string& account);

private:
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env);
    void stop();
    std::string program_;
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::deque<std::string> recent_;
    std::string address_;
    bool ready_ = false;
};
