/*
 * Builds zip archives in memory from lists of entries and turns folder trees into maps that tests
 * can compare. The entry makers fill in name, data and attributes; build() then writes a local
 * header and the payload per entry, followed by the central directory and the end record. Stored
 * entries get their size and CRC from the data, while deflated ones carry declared values that may
 * differ from the truth. write_file() puts the result on disk, and after unpacking snapshot()
 * reads the tree back. zlib supplies compression and checksums.
 */
#include "ZipFixtures.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <zlib.h>

namespace fs = std::filesystem;

namespace zipfixture {
namespace {

// Zip numbers are little-endian, so the low byte goes first: 0x0800 becomes 00 08. Bits above the
// sixteenth are dropped.
void put16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, which keeps the whole number little-endian: 0x04034b50 comes out as 50 4B 03 04,
// the letters "PK" and the bytes 3 and 4.
void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::uint32_t crc_of(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

} // namespace

// Makes a stored entry. The declared size and CRC stay 0 because build() computes both from the
// data when deflate is false.
Entry file(const std::string& name, const std::string& data)
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

// The name must already end in "/", as nothing is added here. The folder is marked twice, by the
// Unix mode in the upper half and by the DOS directory bit 0x10.
Entry folder(const std::string& name)
{
    Entry entry;
    entry.name = name;
    entry.external = (040755u << 16) | 0x10;
    return entry;
}

// Follows the Unix convention: the link's target is the entry's content, and file type 0120000 in
// the mode is what makes it a link.
Entry symlink(const std::string& name, const std::string& target)
{
    Entry entry;
    entry.name = name;
    entry.data = target;
    entry.external = 0120777u << 16;
    return entry;
}

Entry deflated_file(const std::string& name, const std::string& data)
{
    z_stream stream{};
    // Negative window bits ask for raw deflate data without zlib's header and trailer, the form a
    // zip entry holds.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound covers the worst case, so a single Z_FINISH call can complete the stream and no
    // output loop is needed.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    // avail_out is the unused rest of the buffer; cutting it off leaves exactly the compressed
    // bytes.
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    Entry entry;
    entry.name = name;
    entry.deflate = true;
    entry.deflated = out;
    entry.declared_size = data.size();
    entry.declared_crc = crc_of(data);
    return entry;
}

// Compresses a single MiB and repeats the result, so a huge entry costs little time and memory.
// Only `actual` shapes the data; `declared` goes into the headers untouched.
Entry zero_bomb(const std::string& name, std::uint64_t actual, std::uint64_t declared)
{
    // One MiB of zeros deflated from a fresh stream and ended by a full flush is a byte-aligned run of
    // blocks that refer to nothing before them; repeated, and closed by an empty final block, it is one
    // stream that inflates to as many MiB as there are copies.
    const std::size_t chunk = 1 << 20;
    if (actual % chunk != 0)
        throw std::invalid_argument("bomb size must be whole MiB");
    const std::string zeros(chunk, '\0');
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string block(deflateBound(&stream, chunk) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(chunk);
    stream.next_out = reinterpret_cast<Bytef*>(&block[0]);
    stream.avail_out = static_cast<uInt>(block.size());
    // A flush returns Z_OK, not Z_STREAM_END, because the stream stays open. The check on avail_in
    // confirms that the whole MiB was consumed.
    if (deflate(&stream, Z_FULL_FLUSH) != Z_OK || stream.avail_in != 0)
        throw std::runtime_error("deflate");
    block.resize(block.size() - stream.avail_out);
    // Without a Z_FINISH the stream counts as ended early, so deflateEnd returns an error code
    // although it frees the state; the result is ignored on purpose.
    deflateEnd(&stream);

    Entry entry;
    entry.name = name;
    entry.deflate = true;
    const std::uint64_t copies = actual / chunk;
    entry.deflated.reserve(block.size() * copies + 2);
    // The checksum of the full content is put together from the checksum of one chunk. The first
    // copy is already counted here, which is why the loop combines only from i = 1 on.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(chunk));
    const uLong chunk_crc = crc;
    for (std::uint64_t i = 0; i < copies; ++i) {
        entry.deflated += block;
        if (i > 0)
            crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(chunk));
    }
    // The lowest bits of 03 are the final flag 1 and block type 01, and the seven zero bits after
    // them are the end-of-block code. The explicit length keeps the zero byte, which would
    // otherwise end the literal.
    entry.deflated += std::string("\x03\x00", 2); // final empty block with fixed codes
    entry.declared_size = declared;
    entry.declared_crc = static_cast<std::uint32_t>(crc);
    return entry;
}

// Fills the local part and the central directory side by side in one pass and joins them at the
// end. The plain format without zip64 is written: sizes and offsets must fit 32 bits, name lengths
// and the entry count 16.
std::string build(const std::vector<Entry>& entries)
{
    std::string out;
    std::string central;
    for (const Entry& entry : entries) {
        // Taken before the local header is appended, since the central record must point at the
        // start of that header.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t flags = entry.utf8_flag ? 0x0800 : 0;
        const std::uint32_t method = entry.deflate ? 8 : 0;
        const std::string& payload = entry.deflate ? entry.deflated : entry.data;
        const std::uint32_t crc = entry.deflate ? entry.declared_crc : crc_of(entry.data);
        const auto size = static_cast<std::uint32_t>(entry.deflate ? entry.declared_size : entry.data.size());
        const auto compressed = static_cast<std::uint32_t>(payload.size());

        // The 26 bytes that both headers share, in the same order. With its signature a local
        // header is 30 bytes long; the central one has 16 more around this run and comes to 46.
        auto common = [&](std::string& header) {
            put16(header, 20);     // version needed
            put16(header, flags);
            put16(header, method);
            put16(header, 0);      // time 00:00:00
            put16(header, 0x0021); // date 1980-01-01
            put32(header, crc);
            put32(header, compressed);
            put32(header, size);
            put16(header, static_cast<std::uint32_t>(entry.name.size()));
            put16(header, 0); // extra length
        };
        put32(out, 0x04034b50);
        common(out);
        out += entry.name;
        out += payload;

        put32(central, 0x02014b50);
        // The high byte names the system of origin and tells a reader how to take the external
        // field: Unix gives 0x0314, DOS 0x0014.
        put16(central, (static_cast<std::uint32_t>(entry.opsys) << 8) | 20);
        common(central);
        put16(central, 0); // comment length
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, entry.external);
        put32(central, offset);
        central += entry.name;
    }
    // Must be read before the directory is appended; at this point the length of out is where the
    // directory starts.
    const std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

// Replaces an existing file but creates no folders, so the parent must exist.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing root and an empty folder both give an empty map, so a test that cares about the
// difference has to check for existence itself.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> result;
    if (!fs::exists(fs::symlink_status(root)))
        return result;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        // Looks at the entry itself, so a link is listed as "L" and not as the file or folder it
        // points to.
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) {
            result[relative] = "D";
        } else if (fs::is_regular_file(status)) {
            const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            result[relative] = "F:" + read_file(it->path().string()) + (executable ? "+x" : "");
        } else {
            result[relative] = "L";
        }
    }
    return result;
}

} // namespace zipfixture
