// libudt's send thread may hand the kernel a packet of a send buffer that libudt's collector has just freed; the
// sanitised builds let that read pass inside libudt, and only there.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace {

long send_from_here(int socket, const char* data, unsigned long length)
{
    iovec piece{const_cast<char*>(data), length};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    return ::sendmsg(socket, &message, 0);
}

TEST(LibraryReports, AStaleSendInsideUdtPassesAndTheSameSendOfOursIsReported)
{
    void* probe = ::dlopen(VL_UDT_NAMED_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << ::dlerror();
    using Send = long (*)(int, const char*, unsigned long);
    const auto probe_send = reinterpret_cast<Send>(::dlsym(probe, "probe_send"));
    ASSERT_NE(probe_send, nullptr);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);

    // One data packet's payload, in a block already given back.
    constexpr unsigned long kPacket = 8198;
    char* block = new char[kPacket];
    std::memset(block, 'u', kPacket);
    const char* volatile stale = block;
    delete[] block;

    EXPECT_EQ(probe_send(ends[0], stale, kPacket), static_cast<long>(kPacket));
    EXPECT_DEATH(send_from_here(ends[0], stale, kPacket), "heap-use-after-free");
    ::close(ends[0]);
    ::close(ends[1]);
    ::dlclose(probe);
}

} // namespace
