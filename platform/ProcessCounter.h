#pragma once
// Counts the running processes of this user, in this user's home, whose executable has a given name.
// Windows names lose ".exe" ("Varbolinte.exe" counts "Varbolinte"). The comparison is exact and
// case-sensitive; the count includes this process when it runs under that name.

#include <string>

class ProcessCounter {
public:
    explicit ProcessCounter(const std::string& executable_name, const std::string& proc_root = "/proc");
    int count() const { return count_; }

    // "Varbolinte.exe" -> "Varbolinte"; other names unchanged.
    static std::string linux_name(const std::string& windows_name);

private:
    int count_ = 0;
};
