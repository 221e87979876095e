#pragma once
// Writes a whole buffer to a descriptor, across short writes and interrupted calls. Only write(2) and errno:
// safe inside a signal handler.

#include <cstddef>

// False when a write fails or writes nothing; what was written before stays written.
bool write_all(int fd, const char* data, std::size_t size);
