#pragma once
// The 6144-byte blocks of a transfer: one header per file or folder, data blocks carrying up to 6112 bytes
// of a file, and the end block. One encoder and one decoder for each; everything else calls them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace transfer {

constexpr std::size_t kBlockSize = 6144;
constexpr std::size_t kPayloadSize = 6112;
constexpr std::size_t kPayloadOffset = 32;
constexpr std::size_t kNameField = 512;
constexpr std::size_t kFolderField = 2560;
constexpr std::int32_t kHeaderType = 1;
constexpr std::int32_t kDataType = 2;

struct HeaderBlock {
    bool folder = false;
    bool end = false;
    std::int32_t file_no = 0;
    std::int64_t size = 0;
    std::string name;   // at most 511 bytes
    std::string folder_path; // destination folder on the receiving side, at most 2559 bytes
};

struct DataBlock {
    bool last = false;
    std::int32_t file_no = 0;
    std::int32_t piece_no = 0;
    std::int32_t length = 0;
    std::int64_t offset = 0;
    const char* payload = nullptr; // length bytes, inside the block it was decoded from
};

// Writes a whole block into out (kBlockSize bytes). False when a text does not fit its field.
bool encode_header(const HeaderBlock& header, char* out);
// The data block's fields, with payload bytes copied in (payload may alias out + kPayloadOffset).
void encode_data(const DataBlock& data, char* out);
HeaderBlock end_block(std::int32_t file_no);

enum class BlockKind { Header, Data, Invalid };

std::int32_t block_type(const char* block);
// Checks the type and length fields; Invalid for anything but a well-formed header or data block.
BlockKind classify(const char* block);
// Texts are read up to their first NUL, never beyond their fields.
HeaderBlock decode_header(const char* block);
// False when the payload length lies outside 0..6112.
bool decode_data(const char* block, DataBlock& data);

void put_le32(char* out, std::int32_t value);
void put_le64(char* out, std::int64_t value);
std::int32_t get_le32(const char* in);
std::int64_t get_le64(const char* in);

} // namespace transfer
