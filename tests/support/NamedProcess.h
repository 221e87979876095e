#pragma once
// A copy of sleep running under a given executable name, with this test's environment (its HOME), as another
// program would run: what the process counter looks for. Killed and reaped when it goes out of scope.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& folder, const std::string& name)
    {
        namespace fs = std::filesystem;
        const fs::path copy = folder / name;
        fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(copy.c_str(), name.c_str(), "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Counted once the copy runs under its name with its environment (which shows a moment after the name).
        const fs::path proc = "/proc/" + std::to_string(pid_);
        for (int i = 0; i < 1000; ++i) {
            std::error_code error;
            if (fs::read_symlink(proc / "exe", error).filename() == name
                && std::ifstream(proc / "environ").get() != std::char_traits<char>::eof())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~NamedProcess() { stop(); }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};
