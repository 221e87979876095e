/*
 * Runs a peer program as a child process and holds it until stop or destruction. The constructor
 * derives loopback addresses and hands each to launch, which spawns the program and waits for its
 * ready line on a pipe; a child that does not print it is killed and reaped before the next
 * address is tried. pid_ carries the state: positive while a child is held, -1 otherwise.
 */
#include "PeerProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace testpeers {

PeerProcess::PeerProcess(const std::string& program, const std::string& seed, const std::vector<std::string>& extra)
{
    const int pid = static_cast<int>(getpid());
    for (int attempt = 0; attempt < 16 && pid_ <= 0; ++attempt) {
        // A different range from the in-process peers, so the two kinds never compete.
        const int v = (pid * 17 + attempt * 613) % 60000;
        const std::string address =
            "127." + std::to_string(10 + v / 250) + "." + std::to_string(1 + v % 250) + ".2";
        if (launch(program, seed, address, extra))
            address_ = address;
    }
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::launch(const std::string& program, const std::string& seed, const std::string& address,
                         const std::vector<std::string>& extra)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The child ends with this process, even when a sanitizer's report ends it without its destructors.
    std::vector<std::string> args{program, "--address", address, "--parent", std::to_string(getpid())};
    if (!seed.empty()) {
        args.push_back("--seed");
        args.push_back(seed);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would not report end of file when the child
    // exits early.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    // The child prints one line once it listens, or exits when the address is taken.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.find("testpeers: ready on ") == std::string::npos) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return false;
    }
    pid_ = child;
    return true;
}

void PeerProcess::stop()
{
    // kill with -1 would signal every process this user may signal; the guard also lets stop run
    // twice.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace testpeers
