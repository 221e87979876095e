#pragma once
// Our crash handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT, and on std::terminate, it writes a crash
// report into the dump folder (signal, code, fault address, the executable's load address, raw stack frames and
// the custom information), then calls the dump callback and lets the process die with the same signal.
// The report is written with async-signal-safe calls only. The callback runs afterwards in the signal handler,
// so it must be async-signal-safe too: a lock or an allocation there can hang the dying process.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CrashInfo {
    int signal_number = 0;   // the "exception code"
    int signal_code = 0;     // si_code: the "exception flags"
    std::uintptr_t address = 0;
    int parameter_count = 0; // si_errno
};

class CrashHandler {
public:
    // dump_folder: where "MiniDump.dmp" is written; succeeded tells whether the report was written.
    using DumpCallback = bool (*)(const char* dump_folder, const char* dump_id, void* context,
                                  const CrashInfo* info, bool succeeded);

    CrashHandler(const std::string& dump_folder, DumpCallback callback, void* context,
                 const std::vector<std::pair<std::string, std::string>>& custom_info);
    ~CrashHandler();
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    static constexpr const char* kDumpId = "MiniDump";
    bool is_installed() const { return owns_; }
    static constexpr const char* kDumpFileName = "MiniDump.dmp";

private:
    bool owns_ = false; // only one handler is installed per process
};
