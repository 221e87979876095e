#pragma once
// Signature, delta and patch files: a changed file travels to the store as a difference against the
// signature of the store's copy. The store reads and writes exactly these formats, so every byte is fixed:
//
// Signature (little-endian): {blockSize = 2048, recordCount}, then 40-byte records
//   {offset u64, length u32, digest text (16 hex digits of the digest bytes' low nibbles, NUL),
//    weak text (decimal, NUL-padded to 11 bytes; empty for 0)}.
// Delta (little-endian): {recordCount u32, tailLength u32, tailOffset u64}, then 16-byte heads
//   {offset u64, length u32, isLiteral u8, 3 zero bytes} (a literal head is followed by its bytes),
//   then the raw tail.
//
// Modes: 0 consecutive 2048-byte blocks; 1 content-defined chunks; 2 signature as 0, delta tries a
// 2048-byte window at every byte. Paths are file-system bytes. Results: 0 done, -1 failed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace syncfiles {

constexpr std::uint32_t kBlockSize = 2048;
constexpr std::size_t kSignatureHeader = 8;
constexpr std::size_t kSignatureRecord = 40;
constexpr std::size_t kDeltaHeader = 16;
constexpr std::size_t kDeltaHead = 16;
constexpr std::size_t kCopyBuffer = 32768;

// The weak checksum over bytes taken as signed: (s1 mod 2^16) + 2^16 (s2 mod 2^16).
std::uint32_t weak_checksum(const unsigned char* bytes, std::size_t length);
// The checksum of the window moved on by one byte: leaving left the front, entering joined the end.
std::uint32_t weak_checksum_roll(std::uint32_t checksum, std::uint32_t window, unsigned char leaving,
                                 unsigned char entering);
void md5_buffer(const unsigned char* bytes, std::size_t length, unsigned char digest[16]);
// 16 lower-case hex digits, one per digest byte's low four bits, then a NUL (17 bytes).
void md5_nibble_text(const unsigned char digest[16], char text[17]);
// Decimal digits and a NUL; 0 gives the empty text. The digit count.
int uint_to_decimal(std::uint32_t value, char text[11]);

int make_signature(const std::string& file, const std::string& signature, int mode);
int make_delta(const std::string& new_file, const std::string& signature, const std::string& delta, int mode);
// Which input or output a delta failed on, with its errno where there is one, or that it was stopped.
struct DeltaFailure {
    enum Side { None, NewFile, Signature, Output, Stopped } side = None;
    int error = 0;
};
// The same from a new file already open at its start (left open); a stop set meanwhile (from another thread)
// ends it within a piece of the file.
int make_delta(int new_file, const std::string& signature, const std::string& delta, int mode,
               DeltaFailure* failure = nullptr, const std::atomic<bool>* stop = nullptr);
// Refuses (−1) any record or tail that reaches past the old file or the delta, or is longer than the copy
// buffer (make_delta never writes one).
int apply_patch(const std::string& old_file, const std::string& delta, const std::string& output);

int file_signature(const std::string& file, const std::string& signature, int mode);
int file_delta(const std::string& new_file, const std::string& signature, const std::string& delta, int mode);
int file_patch(const std::string& old_file, const std::string& delta, const std::string& output);

// The largest signature a store may announce for its copy of listed_size bytes (fixed blocks, no record for
// a final partial block).
std::int64_t max_signature_size(std::int64_t listed_size);

// No signature is kept, and no delta built against one, above this: its tables would hold one entry per
// record. A store copy that needs more (above 3 GiB) is replaced whole.
constexpr std::int64_t kMaxSignatureBytes = 64ll * 1024 * 1024;
constexpr std::uint32_t kMaxSignatureRecords =
    static_cast<std::uint32_t>((kMaxSignatureBytes - static_cast<std::int64_t>(kSignatureHeader)) / kSignatureRecord);

} // namespace syncfiles
