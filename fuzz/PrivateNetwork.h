#pragma once
// Targets that open sockets run in a network namespace of their own, where only a loopback interface exists:
// nothing they send reaches another machine or another program's listener on this one, whatever address or port
// an input names. Called once at start, before any thread is made (threads made later inherit the namespace).

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// True when the process now has a private network with loopback up.
inline bool enter_private_network()
{
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "no private network namespace (%s)\n", std::strerror(errno));
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    if (!up)
        std::fprintf(stderr, "loopback of the private network is not up (%s)\n", std::strerror(errno));
    return up;
}
