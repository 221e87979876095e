#pragma once
// Zip archives written byte by byte, so that the unpacking side meets exactly the entries a hostile or
// foreign archive holds (names without the UTF-8 mark, links, lying sizes), independent of our own writer.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zipfixture {

constexpr std::uint8_t kOpsysDos = 0;
constexpr std::uint8_t kOpsysUnix = 3;

struct Entry {
    std::string name;                 // raw bytes as stored
    std::string data;                 // what the entry unpacks to (stored as is unless deflated is set)
    bool utf8_flag = false;
    std::uint8_t opsys = kOpsysUnix;
    std::uint32_t external = 0100644u << 16;
    // Deflate method: the compressed bytes, and the size and CRC the headers declare.
    bool deflate = false;
    std::string deflated;
    std::uint64_t declared_size = 0;
    std::uint32_t declared_crc = 0;
};

Entry file(const std::string& name, const std::string& data);
Entry folder(const std::string& name);
Entry symlink(const std::string& name, const std::string& target);

// A properly deflated file entry.
Entry deflated_file(const std::string& name, const std::string& data);

// An entry that inflates to `actual` zero bytes while its headers declare `declared` bytes.
Entry zero_bomb(const std::string& name, std::uint64_t actual, std::uint64_t declared);

std::string build(const std::vector<Entry>& entries);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Relative path -> "D" for a folder, "F:<content>" for a file, "L" for anything else; "+x" marks an
// owner-executable file.
std::map<std::string, std::string> snapshot(const std::string& root);

} // namespace zipfixture
