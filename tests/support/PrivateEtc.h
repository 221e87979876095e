#pragma once
// A private /etc for a test program (tests/support/private-etc): the calling thread, and what it starts from then
// on (a print service, programs run as other users through runuser or setpriv), see the users, groups and
// passwords that the test makes or changes there; the machine's files never change, and nothing of it outlives the
// process. Threads started before, and other threads, see the machine's. Root only.

#include "OwnMounts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// The calling thread's mount namespace as /proc names it; empty when it cannot be read.
inline std::string thread_mount_namespace()
{
    char name[64] = {};
    const ssize_t length = ::readlink("/proc/thread-self/ns/mnt", name, sizeof name - 1);
    return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

// Empty when /etc is private to the calling thread, else why not. script: the path of tests/support/private-etc.
// The first call decides, for the thread that makes it.
inline std::string own_etc(const std::string& script)
{
    static const std::string why = [&script]() -> std::string {
        const std::string left = thread_mount_namespace();
        if (const std::string why = own_mounts(); !why.empty())
            return why;
        // The script acts on the namespace it runs in: it must be one this call made, never the machine's.
        if (left.empty() || thread_mount_namespace() == left)
            return "no mount namespace made here for a private /etc (the thread had one of its own before)";
        const std::string command = script + " --here '" + left + "' 2>&1";
        std::string said;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "no private /etc: " + script + " could not be started";
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            said += buffer;
        const int status = ::pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "no private /etc: " + said;
        return {};
    }();
    return why;
}
