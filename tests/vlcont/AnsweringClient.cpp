/*
 * Runs a child program with its standard input and output on pipes and talks to it line by line.
 * The constructor starts a child on one loopback address after another until one prints "@@
 * ready"; after that, command writes to it and wait_line reads from it. Output read past the
 * returned line stays in pending_ for the next call. stop and wait_exit both reap the child and
 * reset pid_, so neither waits for it a second time.
 */
#include "AnsweringClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {
constexpr std::size_t kRecentLines = 80;
}

std::string AnsweringClient::loopback_address(int index)
{
    // v lies in 0..49999 and each value gives a different address, with parts in 150..249, 1..250
    // and 2 or 102. Process id 1000 with index 1 gives 7131, hence 127.164.66.102.
    const int v = (static_cast<int>(getpid()) * 7 + index * 131) % 50000;
    return "127." + std::to_string(150 + v / 500) + "." + std::to_string(1 + (v % 500) / 2) + "." +
           std::to_string(2 + v % 2 * 100);
}

std::string AnsweringClient::own_address()
{
    // A variable that is set but empty counts as unset.
    const char* bind = std::getenv("VARBOLINTE_BIND");
    return bind != nullptr && *bind != '\0' ? std::string(bind) : std::string("127.0.0.1");
}

std::string AnsweringClient::friend_here(const std::string& account)
{
    return "friend:" + account + "=" + own_address();
}

AnsweringClient::AnsweringClient(const std::vector<std::string>& extra_args, const std::vector<std::string>& env,
                                 const std::string& program)
    : program_(program.empty() ? std::string(VL_TEST_DIR) + "/answering_client" : program)
{
    // A child that ended must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // A failed start or a busy address only moves on to the next index. After eight failures
    // ready_ stays false, which the caller must check.
    for (int attempt = 0; attempt < 8 && !ready_; ++attempt) {
        address_ = loopback_address(attempt);
        // Copied afresh each time, so that no address of an earlier attempt stays in the list.
        std::vector<std::string> full_env = env;
        full_env.push_back("VARBOLINTE_BIND=" + address_);
        if (!start(extra_args, full_env))
            continue;
        for (;;) {
            const std::string line = wait_line("@@ ");
            if (line == "@@ ready") {
                ready_ = true;
                break;
            }
            // An empty line means that time ran out or the output ended. Other "@@ " lines are
            // passed over and the wait begins again.
            if (line.empty() || line == "@@ busy" || line == "@@ not listening")
                break;
        }
        if (!ready_)
            stop();
    }
}

AnsweringClient::~AnsweringClient()
{
    stop();
}

bool AnsweringClient::start(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    int to_child[2], from_child[2];
    // Close-on-exec leaves the child only the copies made as 0 and 1. If it inherited the write
    // end of its own input, it would never see that input end.
    if (pipe2(to_child, O_CLOEXEC) != 0)
        return false;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

    const std::string& program = program_;
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not change until the spawn is done.
    for (auto& a : argv_text)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Compared up to and including "=", so "PATH=" does not match "PATHS=". An inherited entry
        // of the same name is left out, as the child would otherwise get the name twice.
        for (const auto& own : env)
            replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
        if (!replaced)
            env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here too; while this process held the write end, reading would
    // not report the end of the child's output.
    close(to_child[0]);
    close(from_child[1]);
    if (rc != 0) {
        close(to_child[1]);
        close(from_child[0]);
        return false;
    }
    pid_ = pid;
    in_ = to_child[1];
    out_ = from_child[0];
    // Output left over from an earlier attempt must not be taken for the new child's.
    pending_.clear();
    return true;
}

void AnsweringClient::stop()
{
    if (pid_ <= 0)
        return;
    command("quit");
    close(in_);
    in_ = -1;
    int status = 0;
    bool ended = false;
    // About five seconds (500 times 10 ms) to end by itself, then it is killed and reaped.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    close(out_);
    out_ = -1;
    pid_ = -1;
}

std::string AnsweringClient::wait_line(const std::string& prefix, int timeout_ms)
{
    // One deadline covers the whole call, so lines that do not match cannot prolong it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::string::size_type end;
        // Lines already read are searched before the time is checked, so even a timeout of 0 finds
        // them. With "a\n@@ re" pending, "a" is taken and "@@ re" waits for its remainder.
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            recent_.push_back(line);
            if (recent_.size() > kRecentLines)
                recent_.pop_front();
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || out_ < 0)
            return {};
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check decides.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string AnsweringClient::recent_output() const
{
    std::string text = "\nthe answering client's last lines:\n";
    for (const auto& line : recent_)
        text += "  " + line + "\n";
    return text;
}

bool AnsweringClient::wait_exit(int timeout_ms)
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    // The child is checked at least once, even for 0; a timeout of 100 gives eleven checks. On
    // false it still runs and its pipes stay open.
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            close(in_);
            in_ = -1;
            // Output not yet read from the pipe is lost here, so lines that matter must be waited
            // for first.
            close(out_);
            out_ = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void AnsweringClient::command(const std::string& line)
{
    if (in_ < 0)
        return;
    const std::string text = line + "\n";
    // With SIGPIPE ignored, writing to an ended child merely fails; callers notice through
    // wait_line or wait_exit.
    const ssize_t ignored = write(in_, text.data(), text.size());
    (void)ignored;
}
