/*
 * Carries a signal from handler context into Qt code: on_quit_signal() writes one byte to a
 * non-blocking socket pair, a QSocketNotifier watches the other end, and drain() emits requested
 * for each byte it reads. The pair and the former handlers are file-level state because a signal
 * handler gets no object. A non-negative quit_pipe[0] means an object already holds them.
 */
#include "program/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the event loop.
int quit_pipe[2] = {-1, -1};
struct sigaction former_term {};
struct sigaction former_int {};

extern "C" void on_quit_signal(int number)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Async-signal-safe; a full socket already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(quit_pipe[0], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (quit_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quit_pipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &former_term) != 0) {
        ::close(quit_pipe[0]);
        ::close(quit_pipe[1]);
        quit_pipe[0] = quit_pipe[1] = -1;
        return;
    }
    ::sigaction(SIGINT, &action, &former_int);
    notifier_ = new QSocketNotifier(quit_pipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
    installed_ = true;
}

QuitSignals::~QuitSignals()
{
    if (!installed_)
        return;
    ::sigaction(SIGTERM, &former_term, nullptr);
    ::sigaction(SIGINT, &former_int, nullptr);
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    delete notifier_;
    ::close(quit_pipe[0]);
    ::close(quit_pipe[1]);
    quit_pipe[0] = quit_pipe[1] = -1;
}

void QuitSignals::drain()
{
    unsigned char bytes[16];
    ssize_t n;
    // The socket does not block, so the read that finds nothing returns -1 and ends the loop.
    while ((n = ::read(quit_pipe[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit requested(bytes[i]);
    }
}
