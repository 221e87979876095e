#pragma once
// Starts another program and forgets it (the shell's "open" on an executable). The child is re-parented, so no
// zombie is left behind, and it does not inherit the caller's open descriptors.

#include <string>
#include <vector>

// False when path is not an executable file or the start failed; the started program's own result is not known.
bool start_detached(const std::string& path, const std::vector<std::string>& arguments = {});
