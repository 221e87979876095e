#pragma once
// Starts another program and forgets it (the shell's "open" on an executable). The child is re-parented, so no
// zombie is left behind, and it does not inherit the caller's open descriptors.

#include <string>
#include <vector>

// False when path is not an executable file or the start failed; the started program's own result is not known.
bool start_detached(const std::string& path, const std::vector<std::string>& arguments = {});

// The same, but the program is started only once the calling process has ended: a program that asks whether
// the caller still runs (by its executable) then finds it gone. True when the waiting helper was set up.
bool start_detached_after_exit(const std::string& path, const std::vector<std::string>& arguments = {});
