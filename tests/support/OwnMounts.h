#pragma once
// Real mounts in a test: the calling thread, and the threads it starts from then on, get a mount namespace of
// their own from which no mount reaches the machine's (root only).

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Empty when mounts can be made, else why not.
inline std::string own_mounts()
{
    static const std::string why = []() -> std::string {
        if (::geteuid() != 0)
            return "mounts need root (a mount namespace of the test's own; CI runs as root)";
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        return {};
    }();
    return why;
}
