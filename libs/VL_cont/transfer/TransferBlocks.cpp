/*
 * Turns header and data structs into fixed-size blocks and back, with integers at fixed
 * little-endian offsets. A reader calls classify first and then the decoder for that kind, because
 * the decoders do not look at the size and type words again. The file number sits at offset 12 in
 * both kinds, but the bytes from 16 on are laid out differently. No state is kept here, and a
 * decoded payload is only a pointer into the caller's block.
 */
#include "TransferBlocks.h"

#include "ByteOrder.h"

#include <cstring>

namespace transfer {

// The leading :: selects the global unsigned version; without it this function would call itself.
void put_le32(char* out, std::int32_t value)
{
    ::put_le32(out, static_cast<std::uint32_t>(value));
}

void put_le64(char* out, std::int64_t value)
{
    ::put_le64(out, static_cast<std::uint64_t>(value));
}

std::int32_t get_le32(const char* in)
{
    return static_cast<std::int32_t>(::get_le32(in));
}

std::int64_t get_le64(const char* in)
{
    return static_cast<std::int64_t>(::get_le64(in));
}

namespace {
constexpr std::size_t kNameOffset = 24;
// The name field ends where this one starts: 24 + 512 = 536. This one ends at 3096, and the rest
// of a header block stays zero.
constexpr std::size_t kFolderOffset = 536;

std::string bounded_text(const char* field, std::size_t width)
{
    // The last byte of a field is never taken as text, so a field without a NUL gives width - 1
    // bytes, 511 for a name.
    const void* nul = std::memchr(field, 0, width - 1);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width - 1;
    return std::string(field, n);
}
} // namespace

bool encode_header(const HeaderBlock& header, char* out)
{
    // Supplies the NUL after both texts. A false return therefore leaves out zeroed, not
    // untouched.
    std::memset(out, 0, kBlockSize);
    if (header.name.size() >= kNameField || header.folder_path.size() >= kFolderField)
        return false;
    out[0] = header.folder ? 1 : 0;
    out[1] = header.end ? 1 : 0;
    put_le32(out + 4, kHeaderType);
    put_le32(out + 8, static_cast<std::int32_t>(kBlockSize));
    put_le32(out + 12, header.file_no);
    put_le64(out + 16, header.size);
    std::memcpy(out + kNameOffset, header.name.data(), header.name.size());
    std::memcpy(out + kFolderOffset, header.folder_path.data(), header.folder_path.size());
    return true;
}

void encode_data(const DataBlock& data, char* out)
{
    // Must come before the first 32 bytes are cleared, since the payload may overlap them.
    if (data.payload && data.payload != out + kPayloadOffset)
        std::memmove(out + kPayloadOffset, data.payload, static_cast<std::size_t>(data.length));
    std::memset(out, 0, kPayloadOffset);
    // Clears the tail so no old bytes are sent: with length 100, the 6012 bytes from offset 132.
    // The length must already lie in 0..6112.
    std::memset(out + kPayloadOffset + data.length, 0, kPayloadSize - static_cast<std::size_t>(data.length));
    out[1] = data.last ? 1 : 0;
    put_le32(out + 4, kDataType);
    put_le32(out + 8, static_cast<std::int32_t>(kBlockSize));
    put_le32(out + 12, data.file_no);
    put_le32(out + 16, data.piece_no);
    put_le32(out + 20, data.length);
    put_le64(out + 24, data.offset);
}

HeaderBlock end_block(std::int32_t file_no)
{
    HeaderBlock end;
    end.folder = true;
    end.end = true;
    end.file_no = file_no;
    return end;
}

std::int32_t block_type(const char* block)
{
    return get_le32(block + 4);
}

BlockKind classify(const char* block)
{
    if (get_le32(block + 8) != static_cast<std::int32_t>(kBlockSize))
        return BlockKind::Invalid;
    switch (block_type(block)) {
    case kHeaderType:
        return BlockKind::Header;
    case kDataType:
        return BlockKind::Data;
    default:
        return BlockKind::Invalid;
    }
}

HeaderBlock decode_header(const char* block)
{
    HeaderBlock header;
    header.folder = block[0] != 0;
    header.end = block[1] != 0;
    header.file_no = get_le32(block + 12);
    header.size = get_le64(block + 16);
    header.name = bounded_text(block + kNameOffset, kNameField);
    header.folder_path = bounded_text(block + kFolderOffset, kFolderField);
    return header;
}

bool decode_data(const char* block, DataBlock& data)
{
    data.last = block[1] != 0;
    data.file_no = get_le32(block + 12);
    data.piece_no = get_le32(block + 16);
    data.length = get_le32(block + 20);
    data.offset = get_le64(block + 24);
    data.payload = block + kPayloadOffset;
    // The fields are filled in even when this is false, so test the result before using length or
    // payload.
    return data.length >= 0 && static_cast<std::size_t>(data.length) <= kPayloadSize;
}

} // namespace transfer
