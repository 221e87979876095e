#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go to a temporary file in the
// same folder, are flushed, and replace the target by rename. A crash or a full disk keeps the old content.
// The file is always the user's alone (mode 0600).

#include <string>

bool write_file_atomically(const std::string& path, const std::string& bytes);

// Reads a whole file; false when it cannot be opened or read. Refuses files larger than max_bytes.
bool read_whole_file(const std::string& path, std::string& bytes, std::size_t max_bytes = 256u << 20);
