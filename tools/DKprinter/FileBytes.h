#pragma once
// Whole reads and writes of a file at an offset, through interruptions and short transfers.

#include <cstddef>
#include <cstdint>

// False when not every byte could be written.
bool write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset);
// False when the file ends or fails before size bytes.
bool read_all_at(int fd, void* data, std::size_t size, std::uint64_t offset);
