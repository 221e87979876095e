#pragma once
// A copy of the stand-in VL_cont, loaded once and kept for the whole test run (workers may still use it).

#include "DynamicLibrary.h"

#include <string>
#include <vector>

class StubLibrary {
public:
    // "full", "without_send", "without_userinfo", "without_groupmembers", "without_flush",
    // or "none" (no library).
    static const StubLibrary& get(const std::string& variant);

    const DynamicLibrary& module() const { return module_; }

    void reset() const;
    // The next answer of the export; the last one queued stays for later calls. reply null: none written.
    void script(const char* name, long long result, const char* reply = nullptr) const;
    std::vector<std::string> calls() const;
    // The recorded calls of that export.
    std::vector<std::string> calls_of(const std::string& name) const;
    // Waits (bounded) until the export has been called; its first call, or the empty text.
    std::string wait_for_call(const std::string& name) const;

private:
    explicit StubLibrary(const std::string& variant);

    DynamicLibrary module_;
};
