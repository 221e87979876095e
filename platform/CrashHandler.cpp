/*
 * Writes a text report when the process is hit by one of five signals or ends in std::terminate,
 * then lets it die by the default action. The constructor copies the settings into one heap state
 * shared through installed, and only then hooks the signals and the terminate handler. Both hooks
 * take the same path: report_crash writes the file and calls the callback, then die_with ends the
 * process. The destructor of the owning object puts the earlier handlers back before freeing the
 * state.
 */
#include "CrashHandler.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kMaxFrames = 64;

// Everything the signal handler needs is prepared at installation, so the handler only formats and writes.
struct InstalledState {
    char dump_path[4096] = {};
    char dump_folder[4096] = {};
    char custom_info[2048] = {};
    std::uintptr_t module_base = 0;
    CrashHandler::DumpCallback callback = nullptr;
    void* context = nullptr;
    struct sigaction previous[kSignalCount] = {};
    std::terminate_handler previous_terminate = nullptr;
};

InstalledState* installed = nullptr;
// The signal stack stays registered with the kernel for the thread's life, so it is never freed.
void* alternate_stack_memory = nullptr;
// Set by the first report and never cleared, so at most one report is attempted; a later arrival
// goes straight on to die_with.
std::atomic<bool> handling{false};

// Text that does not fit is cut silently; one byte is kept for the terminator, so an 8192-byte
// report holds at most 8191 characters.
void append(char* buffer, std::size_t size, std::size_t& used, const char* text)
{
    while (*text != '\0' && used + 1 < size)
        buffer[used++] = *text++;
    buffer[used] = '\0';
}

void append_hex(char* buffer, std::size_t size, std::size_t& used, std::uintptr_t value)
{
    char digits[2 + sizeof(std::uintptr_t) * 2 + 1];
    std::size_t n = 0;
    digits[n++] = '0';
    digits[n++] = 'x';
    bool started = false;
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
        const unsigned nibble = (value >> shift) & 0xF;
        // Leading zeros are skipped, but the last nibble is always written, so zero gives "0x0".
        if (nibble != 0 || started || shift == 0) {
            digits[n++] = "0123456789ABCDEF"[nibble];
            started = true;
        }
    }
    digits[n] = '\0';
    append(buffer, size, used, digits);
}

void append_decimal(char* buffer, std::size_t size, std::size_t& used, long value)
{
    char digits[24];
    std::size_t n = sizeof digits - 1;
    digits[n] = '\0';
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps LONG_MIN defined, where -value would overflow. Digits
    // are then filled from the end: for -15 first '5', then '1', then the sign.
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--n] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && n > 1);
    if (negative)
        digits[--n] = '-';
    append(buffer, size, used, digits + n);
}

bool write_report(const CrashInfo& info)
{
    char report[8192];
    std::size_t used = 0;
    report[0] = '\0';
    append(report, sizeof report, used, "Varbolinte crash report\n");
    append(report, sizeof report, used, installed->custom_info);
    append(report, sizeof report, used, "signal ");
    append_decimal(report, sizeof report, used, info.signal_number);
    append(report, sizeof report, used, "\ncode ");
    append_decimal(report, sizeof report, used, info.signal_code);
    append(report, sizeof report, used, "\naddress ");
    append_hex(report, sizeof report, used, info.address);
    append(report, sizeof report, used, "\nmodule_base ");
    append_hex(report, sizeof report, used, installed->module_base);
    append(report, sizeof report, used, "\nframes\n");

    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, static_cast<int>(kMaxFrames));
    for (int i = 0; i < count; ++i) {
        append_hex(report, sizeof report, used, reinterpret_cast<std::uintptr_t>(frames[i]));
        append(report, sizeof report, used, "\n");
    }

    const int fd = ::open(installed->dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < used) {
        const ssize_t n = ::write(fd, report + done, used - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

void report_crash(const CrashInfo& info)
{
    if (installed == nullptr || handling.exchange(true))
        return;
    const bool succeeded = write_report(info);
    // The callback runs even when writing failed. On a signal it runs inside the handler, so it
    // must keep to async-signal-safe work.
    if (installed->callback != nullptr)
        installed->callback(installed->dump_folder, CrashHandler::kDumpId, installed->context, &info, succeeded);
}

// Ends the process by the given signal, so a parent sees the real cause. The default action must
// be in place first, or raise would enter on_signal again; unblocking is needed because a signal
// is blocked while its own handler runs. Should raise return, the exit status is 128 plus the
// number, such as 139 for 11.
void die_with(int signal_number)
{
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

void on_signal(int signal_number, siginfo_t* info, void*)
{
    CrashInfo crash;
    crash.signal_number = signal_number;
    if (info != nullptr) {
        crash.signal_code = info->si_code;
        crash.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        crash.parameter_count = info->si_errno;
    }
    report_crash(crash);
    die_with(signal_number);
}

// There is no siginfo_t here, so code and address keep CrashInfo's initial values. die_with resets
// SIGABRT before raising it, so on_signal does not see the same crash again.
void on_terminate()
{
    CrashInfo crash;
    crash.signal_number = SIGABRT;
    report_crash(crash);
    die_with(SIGABRT);
}

void copy_text(char* target, std::size_t size, const std::string& text)
{
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

} // namespace

CrashHandler::CrashHandler(const std::string& dump_folder, DumpCallback callback, void* context,
                           const std::vector<std::pair<std::string, std::string>>& custom_info)
{
    // A second object changes nothing while the first is installed: the first one's settings stay
    // in force.
    if (installed != nullptr)
        return;
    auto* state = new InstalledState;
    copy_text(state->dump_folder, sizeof state->dump_folder, dump_folder);
    copy_text(state->dump_path, sizeof state->dump_path, dump_folder + "/" + kDumpFileName);
    std::string info;
    for (const auto& entry : custom_info)
        info += entry.first + " " + entry.second + "\n";
    copy_text(state->custom_info, sizeof state->custom_info, info);
    Dl_info module{};
    // A frame address minus this base gives an offset within the module that does not depend on
    // where it was loaded; the base stays 0 if the lookup fails.
    if (::dladdr(reinterpret_cast<void*>(&on_signal), &module) != 0)
        state->module_base = reinterpret_cast<std::uintptr_t>(module.dli_fbase);
    state->callback = callback;
    state->context = context;

    // The first backtrace() may allocate while loading the unwinder; do it now, not in the handler.
    void* warm[2];
    ::backtrace(warm, 2);

    constexpr std::size_t kAlternateStackSize = 64 * 1024;
    if (alternate_stack_memory == nullptr)
        alternate_stack_memory = std::malloc(kAlternateStackSize);
    // With its own stack the handler can still run after a stack overflow. sigaltstack works per
    // thread, so this covers just the constructing thread.
    if (alternate_stack_memory != nullptr) {
        stack_t alternate{};
        alternate.ss_sp = alternate_stack_memory;
        alternate.ss_size = kAlternateStackSize;
        ::sigaltstack(&alternate, nullptr);
    }

    // Must come before the handlers are hooked, because report_crash does nothing while installed
    // is null.
    installed = state;
    owns_ = true;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action{};
        action.sa_sigaction = on_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &state->previous[i]);
    }
    state->previous_terminate = std::set_terminate(on_terminate);
}

CrashHandler::~CrashHandler()
{
    InstalledState* state = installed;
    if (!owns_ || state == nullptr)
        return;
    // The handlers are unhooked first, since on_signal reads the state that is freed below.
    for (std::size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &state->previous[i], nullptr);
    std::set_terminate(state->previous_terminate);
    installed = nullptr;
    delete state;
}
