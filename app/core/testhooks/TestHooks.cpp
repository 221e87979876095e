/*
 * Brings signals sent to the process onto the Qt event loop. The handler only writes the signal's
 * number into a socket pair; a notifier on the other end wakes the loop, which acts on each byte.
 * The pair must exist before the handlers are installed, and its descriptor also marks the hooks
 * as installed.
 */
#include "core/testhooks/TestHooks.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QtGlobal>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};

// Only the write: the work happens on the GUI thread.
void forward_signal(int number)
{
    const char byte = static_cast<char>(number);
    // The socket does not block: with a full buffer the byte is dropped rather than the handler
    // hanging.
    const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

[[noreturn]] void fault_on_protected_page()
{
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::abort();
    *static_cast<volatile char*>(page) = 1;
    std::abort();
}

} // namespace

bool install_test_hooks(std::function<void()> restart)
{
    if (qgetenv("VARBOLINTE_TEST_HOOKS") != "1" || signal_pipe[0] >= 0)
        return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [restart = std::move(restart)] {
        char byte = 0;
        // One activation may stand for several signals, so everything queued is read; the
        // non-blocking read ends the loop.
        while (::read(signal_pipe[0], &byte, 1) == 1) {
            if (byte == SIGUSR2)
                fault_on_protected_page();
            if (byte == SIGUSR1 && restart)
                restart();
        }
    });
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
    ::sigaction(SIGUSR2, &action, nullptr);
    std::printf("test hooks on\n");
    std::fflush(stdout);
    return true;
}
