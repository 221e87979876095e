/*
 * Carries a changed file as a difference in three steps: make_signature hashes pieces of the old
 * file, make_delta looks up pieces of the new file among those records and writes references or
 * literal bytes, and apply_patch rebuilds the new file from the old one and the delta. File data
 * streams through fixed buffers; the lookup tables alone grow with the signature. Both writers put
 * a zero header first and overwrite it at the end, when counts and tail position are known. Output
 * remembers a failed write until its flush, so a result counts only after a good flush and a good
 * close.
 */
#include "storehouse/SyncDeltaFiles.h"

#include "ByteOrder.h"

#include "Md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace syncfiles {
namespace {

constexpr std::size_t kInput = 32768;
// Bytes a chunk takes in before content_chunks first looks for a boundary.
constexpr std::size_t kChunkHead = 976;
constexpr std::size_t kChunkWindow = 48;
constexpr std::size_t kChunkMax = 4096;
// Room for the longest chunk: a boundary can still be found with 4095 bytes held, one short of
// kChunkMax, and its window is then added whole: 4095 + 48 = 4143.
constexpr std::size_t kChunkBuffer = 4143;
// kChunkHead + kChunkWindow, the shortest chunk content_chunks can emit.
constexpr std::size_t kMinChunk = 1024;

// Closes on every path.
class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // False when the close reports a lost write.
    bool close()
    {
        // Forgotten before the close, so that the destructor cannot close the number again after
        // another open has been given it.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

int open_input(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Outputs are the user's alone.
int open_output(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Bytes read until length or the end; −1 on an error.
long long read_full(int fd, void* data, std::size_t length)
{
    std::size_t have = 0;
    while (have < length) {
        const ssize_t n = ::read(fd, static_cast<char*>(data) + have, length - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    // A count below length therefore means the end of the file; fixed_signer and fixed_matcher end
    // on it without another read.
    return static_cast<long long>(have);
}

// Unlike read_full, meeting the end of the file before length bytes is a failure. The descriptor's
// own position does not move.
bool pread_full(int fd, void* data, std::size_t length, std::uint64_t offset)
{
    std::size_t have = 0;
    while (have < length) {
        const ssize_t n = ::pread(fd, static_cast<char*>(data) + have, length - have,
                                  static_cast<off_t>(offset + have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// Goes on after a partial write until all bytes are out; a write that takes nothing counts as a
// failure, which also keeps the loop from spinning.
bool write_full(int fd, const void* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Buffers stay small and are not zero-filled: a store signs and patches file after file, and a fresh large
// buffer costs a page fault per page touched (and an unmap) on every file.
constexpr std::size_t kBuffer = 64 * 1024;

// A buffered output that knows its position in the file; only what was put in its buffer is ever written.
class Output {
public:
    // The descriptor is borrowed: Output does not close it and has no destructor that flushes, so
    // bytes still buffered when it goes away never reach the file.
    explicit Output(int fd, std::size_t capacity = kBuffer)
        : fd_(fd)
        , buffer_(new unsigned char[capacity])
        , capacity_(capacity)
    {
    }
    void put(const void* data, std::size_t length)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Counts bytes accepted, whether or not they have reached the file yet; put_literal and
        // the tail offsets depend on this.
        position_ += length;
        if (used_ + length > capacity_ && !flush())
            return;
        // The buffer is empty here: a length of at least capacity_ either forced the flush above
        // or fitted only because used_ was 0. Writing past the buffer therefore keeps the bytes in
        // order.
        if (length >= capacity_) {
            ok_ = ok_ && write_full(fd_, bytes, length);
            return;
        }
        std::memcpy(buffer_.get() + used_, bytes, length);
        used_ += length;
    }
    // length bytes of another file from offset, read straight into the buffer; false when the read failed.
    bool put_from(int fd, std::uint64_t offset, std::uint64_t length)
    {
        while (length > 0) {
            if (used_ == capacity_ && !flush())
                return false;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - used_, length));
            // used_ moves on only after a full read, so a failed one leaves no half-filled bytes
            // to be written.
            if (!pread_full(fd, buffer_.get() + used_, n, offset))
                return false;
            used_ += n;
            position_ += n;
            offset += n;
            length -= n;
        }
        return true;
    }
    bool flush()
    {
        if (used_ > 0) {
            // ok_ stays false once a write fails: later calls write nothing more, and the last
            // flush still reports the early failure.
            ok_ = ok_ && write_full(fd_, buffer_.get(), used_);
            used_ = 0;
        }
        return ok_;
    }
    std::uint64_t position() const { return position_; }

private:
    int fd_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::uint64_t position_ = 0;
    bool ok_ = true;
};

// The digest text as a number: nibble i in bits 4 (15 − i). Texts and numbers match one to one.
std::uint64_t digest_key(const unsigned char digest[16])
{
    // Builds the same number that parse_digest_text reads from a record, so fresh and stored
    // digests can be compared as integers. Bytes 0x3A, 0x7F at the front give a key starting with
    // hex AF; the high nibbles are dropped.
    std::uint64_t key = 0;
    for (int i = 0; i < 16; ++i)
        key = (key << 4) | (digest[i] & 0x0F);
    return key;
}

// A signature record's digest text as its key; false for a text our digests never give.
bool parse_digest_text(const unsigned char* text, std::uint64_t& key)
{
    if (text[16] != 0)
        return false;
    key = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned char c = text[i];
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        // Capitals are refused as well: md5_nibble_text writes lower case, and taking both would
        // let two texts share one key.
        if (v < 0)
            return false;
        key = (key << 4) | static_cast<unsigned>(v);
    }
    return true;
}

// A record's weak text as its checksum; false for a text no checksum gives.
bool parse_weak_text(const unsigned char* text, std::uint32_t& value)
{
    std::size_t n = 0;
    while (n < 11 && text[n] != 0)
        ++n;
    // Eleven bytes without a NUL are no text, and a leading zero is never written by
    // uint_to_decimal: zero is the empty text, so "" gives 0 while "0" is refused.
    if (n == 11 || n > 10 || (n > 0 && text[0] == '0'))
        return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    // Ten digits can reach 9999999999, which fits the 64-bit v but not a checksum. value is
    // untouched on every refusal.
    if (v > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

void make_record(unsigned char* record, std::uint64_t offset, std::uint32_t length, const unsigned char* data)
{
    // Needed for the padding: uint_to_decimal stops at its NUL, and the bytes after it must be
    // zero. The fields fill the record exactly: 8 + 4 + 17 + 11 = 40.
    std::memset(record, 0, kSignatureRecord);
    put_le64(record, offset);
    put_le32(record + 8, length);
    unsigned char digest[16];
    md5_buffer(data, length, digest);
    md5_nibble_text(digest, reinterpret_cast<char*>(record + 12));
    uint_to_decimal(weak_checksum(data, length), reinterpret_cast<char*>(record + 29));
}

// Content-defined chunks: emit(bytes, length) for each chunk; at the end tail(chunk, n, rest, m) with the
// pending chunk and the bytes left in the buffer.
template <class Emit, class Tail>
int content_chunks(int fd, Emit emit, Tail tail)
{
    // Bytes pass from buffer to chunk as they are settled. A chunk may stay unfinished over
    // several reads, while carry holds the fewer than 48 bytes that were too few for a window.
    std::vector<unsigned char> buffer(kInput);
    unsigned char chunk[kChunkBuffer];
    std::size_t carry = 0;
    std::size_t chunk_length = 0;
    std::uint32_t sum = 0;
    for (;;) {
        const long long got = read_full(fd, buffer.data() + carry, kInput - carry);
        if (got < 0)
            return -1;
        const std::size_t read = static_cast<std::size_t>(got);
        if (read == 0) {
            tail(chunk, chunk_length, buffer.data(), carry);
            return 0;
        }
        // So small a sum means that read_full met the end of the file, and no chunk can be
        // completed any more: 300 bytes pending and 500 read make 800, below 1024, and all go to
        // the tail.
        if (carry + read + chunk_length < kMinChunk) {
            tail(chunk, chunk_length, buffer.data(), carry + read);
            return 0;
        }
        const std::size_t available = carry + read;
        std::size_t pos = 0;
        for (;;) {
            // The first 976 bytes are copied without a boundary test, which enforces the minimum
            // length and saves the checksum work.
            if (chunk_length < kChunkHead) {
                const std::size_t take = std::min(kChunkHead - chunk_length, available - pos);
                std::memcpy(chunk + chunk_length, buffer.data() + pos, take);
                chunk_length += take;
                pos += take;
                if (chunk_length < kChunkHead)
                    break;
            }
            if (available - pos < kChunkWindow)
                break;
            // The window lies just after the bytes already in the chunk and is not yet part of it.
            // The byte that left it is thus the chunk's last one, which stays available even when
            // the buffer was refilled in between.
            const unsigned char* window = buffer.data() + pos;
            if (chunk_length == kChunkHead)
                sum = weak_checksum(window, kChunkWindow);
            else
                sum = weak_checksum_roll(sum, kChunkWindow, chunk[chunk_length - 1], window[kChunkWindow - 1]);
            // The cut depends on the 48 window bytes and not on the file position, so after an
            // insertion the boundaries can fall in the same content again. One value of 11 bits is
            // accepted, about one position in 2048 if sums are evenly spread.
            if ((sum & 0x7FF) == 13) {
                std::memcpy(chunk + chunk_length, window, kChunkWindow);
                chunk_length += kChunkWindow;
                pos += kChunkWindow;
                if (!emit(chunk, chunk_length))
                    return -1;
                chunk_length = 0;
                continue;
            }
            // No boundary: just the window's first byte joins the chunk, and the next turn tests
            // the window one byte further on.
            chunk[chunk_length++] = window[0];
            ++pos;
            // Content that never meets the boundary test is cut here, which also keeps chunk
            // within kChunkBuffer.
            if (chunk_length == kChunkMax) {
                if (!emit(chunk, chunk_length))
                    return -1;
                chunk_length = 0;
            }
        }
        carry = available - pos;
        std::memmove(buffer.data(), buffer.data() + pos, carry);
    }
}

int fixed_signer(int in, Output& out, std::uint32_t& count)
{
    std::vector<unsigned char> buffer(kInput);
    std::uint64_t offset = 0;
    unsigned char record[kSignatureRecord];
    for (;;) {
        const long long got = read_full(in, buffer.data(), buffer.size());
        if (got < 0)
            return -1;
        // The buffer holds 16 whole blocks, so a remainder can arise only in the last read; it
        // gets no record.
        const std::size_t blocks = static_cast<std::size_t>(got) / kBlockSize;
        for (std::size_t b = 0; b < blocks; ++b) {
            make_record(record, offset, kBlockSize, buffer.data() + b * kBlockSize);
            out.put(record, sizeof record);
            offset += kBlockSize;
            ++count;
        }
        if (static_cast<std::size_t>(got) < buffer.size())
            return 0;
    }
}

// What find_block needs of a signature: a set of checksums as a quick filter, and the offsets by
// digest. A record's length is not kept.
struct SignatureTables {
    std::unordered_set<std::uint32_t> weak;
    std::unordered_map<std::uint64_t, std::uint64_t> digest; // key -> old-file offset; later records win
};

bool read_signature(int fd, SignatureTables& tables)
{
    unsigned char header[kSignatureHeader];
    if (read_full(fd, header, sizeof header) != static_cast<long long>(sizeof header))
        return false;
    // Only fixed 2048-byte blocks are ever matched.
    if (get_le32(header) != kBlockSize)
        return false;
    const std::uint32_t count = get_le32(header + 4);
    // Checked before the reserves below, since the count comes from the file and would otherwise
    // decide how much memory is asked for.
    if (count > kMaxSignatureRecords)
        return false;
    tables.weak.reserve(count);
    tables.digest.reserve(count);
    std::vector<unsigned char> records(kSignatureRecord * 512);
    std::uint32_t done = 0;
    while (done < count) {
        const std::size_t want = std::min<std::size_t>(count - done, 512);
        const long long bytes = static_cast<long long>(want * kSignatureRecord);
        // A file with fewer records than its header announces fails; bytes after the last
        // announced record are not read.
        if (read_full(fd, records.data(), static_cast<std::size_t>(bytes)) != bytes)
            return false;
        for (std::size_t i = 0; i < want; ++i) {
            const unsigned char* r = records.data() + i * kSignatureRecord;
            std::uint32_t weak = 0;
            std::uint64_t key = 0;
            // A text that does not parse is passed over without failing the signature. At worst,
            // blocks it would have matched travel as literals, which makes the delta larger but
            // not wrong.
            if (parse_weak_text(r + 29, weak))
                tables.weak.insert(weak);
            if (parse_digest_text(r + 12, key))
                tables.digest[key] = get_le64(r);
        }
        done += static_cast<std::uint32_t>(want);
    }
    return true;
}

// Looks the block up: true with the old file's offset when both its weak text and its digest text are known.
bool find_block(const SignatureTables& tables, std::uint32_t weak, const unsigned char* data, std::size_t length,
                std::uint64_t& offset)
{
    // The cheap test comes first because rolling_matcher asks at nearly every byte: MD5 is
    // computed only for a checksum that occurs in the signature.
    if (tables.weak.count(weak) == 0)
        return false;
    unsigned char digest[16];
    md5_buffer(data, length, digest);
    auto it = tables.digest.find(digest_key(digest));
    if (it == tables.digest.end())
        return false;
    offset = it->second;
    return true;
}

void put_head(Output& out, std::uint64_t offset, std::uint32_t length, bool literal)
{
    // Zeroed for the three bytes after the literal flag, which are not set below.
    unsigned char head[kDeltaHead] = {};
    put_le64(head, offset);
    put_le32(head + 8, length);
    head[12] = literal ? 1 : 0;
    out.put(head, sizeof head);
}

void put_literal(Output& out, const unsigned char* data, std::size_t length)
{
    // The offset of a literal is the place of its own head in the delta, since position() is read
    // before the head is put. A literal right after the 16-byte header carries 16. apply_patch
    // does not use this value.
    put_head(out, out.position(), static_cast<std::uint32_t>(length), true);
    out.put(data, length);
}

// A block of modes 0 and 1: a reference when the signature knows it, else literal.
void emit_block(const SignatureTables& tables, Output& out, const unsigned char* data, std::size_t length)
{
    std::uint64_t offset = 0;
    if (find_block(tables, weak_checksum(data, length), data, length, offset))
        put_head(out, offset, static_cast<std::uint32_t>(length), false);
    else
        put_literal(out, data, length);
}

// What a matcher reports for the delta header, with the stop flag going the other way. count
// covers the heads written; the tail has no head and is not counted.
struct DeltaResult {
    std::uint32_t count = 0;
    std::uint32_t tail_length = 0;
    std::uint64_t tail_offset = 0;
    // Set from another thread: the matching ends at its next piece.
    const std::atomic<bool>* stop = nullptr;
    bool stopped() const { return stop != nullptr && stop->load(); }
};

int fixed_matcher(int in, const SignatureTables& tables, Output& out, DeltaResult& result)
{
    std::vector<unsigned char> piece(kBlockSize);
    for (;;) {
        if (result.stopped())
            return -1;
        const long long got = read_full(in, piece.data(), kBlockSize);
        if (got < 0)
            return -1;
        // The end of the file, also when nothing was read: 5000 bytes give two blocks and a tail
        // of 904, and 4096 bytes give two blocks and a tail of 0.
        if (static_cast<std::size_t>(got) < kBlockSize) {
            result.tail_offset = out.position();
            result.tail_length = static_cast<std::uint32_t>(got);
            out.put(piece.data(), static_cast<std::size_t>(got));
            return 0;
        }
        emit_block(tables, out, piece.data(), kBlockSize);
        ++result.count;
    }
}

int chunk_matcher(int in, const SignatureTables& tables, Output& out, DeltaResult& result)
{
    return content_chunks(
        in,
        [&](const unsigned char* chunk, std::size_t length) {
            // Returning false makes content_chunks return -1, the same as a read error; make_delta
            // tells the two apart by asking stopped() again.
            if (result.stopped())
                return false;
            emit_block(tables, out, chunk, length);
            ++result.count;
            return true;
        },
        [&](const unsigned char* chunk, std::size_t n, const unsigned char* rest, std::size_t m) {
            result.tail_offset = out.position();
            // The unfinished chunk and the bytes left in the buffer follow each other in the new
            // file, so together they form one tail.
            result.tail_length = static_cast<std::uint32_t>(n + m);
            out.put(chunk, n);
            out.put(rest, m);
        });
}

// Slides a block-sized window over the new file. A match writes a reference and jumps a whole
// block; otherwise the window's first byte moves to literal and the window advances by one. Data
// moved within the new file is thus found at any byte offset.
int rolling_matcher(int in, const SignatureTables& tables, Output& out, DeltaResult& result)
{
    std::vector<unsigned char> buffer(kInput);
    std::vector<unsigned char> literal(kBlockSize);
    std::size_t carry = 0;
    std::size_t pending = 0;
    std::uint32_t sum = 0;
    bool rolling = false;
    unsigned char leaving = 0;
    auto flush_literal = [&] {
        put_literal(out, literal.data(), pending);
        ++result.count;
        pending = 0;
    };
    std::size_t rest = 0;
    for (;;) {
        if (result.stopped())
            return -1;
        const long long got = read_full(in, buffer.data() + carry, kInput - carry);
        if (got < 0)
            return -1;
        const std::size_t read = static_cast<std::size_t>(got);
        // Either nothing is left to read, or all remaining bytes together cannot fill a block.
        // pending and rest are each below 2048, so the tail is at most 4094 bytes, well within the
        // kCopyBuffer limit of apply_patch.
        if (read == 0 || carry + read + pending < kBlockSize) {
            rest = carry + read;
            break;
        }
        const std::size_t available = carry + read;
        std::size_t pos = 0;
        while (available - pos >= kBlockSize) {
            const unsigned char* window = buffer.data() + pos;
            // Rolling gives exactly the fresh value; it is only faster.
            sum = rolling ? weak_checksum_roll(sum, kBlockSize, leaving, window[kBlockSize - 1])
                          : weak_checksum(window, kBlockSize);
            std::uint64_t offset = 0;
            if (find_block(tables, sum, window, kBlockSize, offset)) {
                // The unmatched bytes lie before this block in the new file, so they must be
                // written before the reference.
                if (pending > 0)
                    flush_literal();
                put_head(out, offset, kBlockSize, false);
                ++result.count;
                pos += kBlockSize;
                // The window jumped a whole block, so the old sum cannot be rolled on and the next
                // one is computed afresh.
                rolling = false;
                continue;
            }
            // Kept in a variable because the next roll may come after a refill, when this byte has
            // already been moved out of the buffer.
            leaving = window[0];
            literal[pending++] = leaving;
            ++pos;
            rolling = true;
            // A full literal goes out at once, since the next byte would run past its buffer; a
            // long unmatched stretch becomes a row of 2048-byte literals.
            if (pending == kBlockSize)
                flush_literal();
        }
        carry = available - pos;
        std::memmove(buffer.data(), buffer.data() + pos, carry);
    }
    result.tail_offset = out.position();
    result.tail_length = static_cast<std::uint32_t>(pending + rest);
    out.put(literal.data(), pending);
    out.put(buffer.data(), rest);
    return 0;
}

} // namespace

// s1 is the sum of the bytes and s2 the sum of all values s1 passes through, so s2 depends on the
// order of the bytes. Unsigned arithmetic may wrap freely, as just the low 16 bits of each are
// kept.
std::uint32_t weak_checksum(const unsigned char* bytes, std::size_t length)
{
    std::uint32_t s1 = 0;
    std::uint32_t s2 = 0;
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        // Through signed char, so that 0xFF counts as -1 on every platform, whatever the sign of
        // plain char.
        const std::uint32_t b0 = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i])));
        const std::uint32_t b1 = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i + 1])));
        const std::uint32_t b2 = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i + 2])));
        const std::uint32_t b3 = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i + 3])));
        // Four single steps in one, using s1 from before the group, so it must precede the update
        // of s1. Bytes 1, 2, 3, 4 from zero give 4 + 6 + 6 + 4 = 20, the same as 1 + 3 + 6 + 10.
        s2 += 4 * (s1 + b0) + 3 * b1 + 2 * b2 + b3;
        s1 += b0 + b1 + b2 + b3;
    }
    for (; i < length; ++i) {
        s1 += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i])));
        s2 += s1;
    }
    return (s1 & 0xFFFF) + ((s2 & 0xFFFF) << 16);
}

// window must be the length the checksum was taken over. From 1, 2, 3 (s1 = 6, s2 = 10), letting 1
// go and 4 in gives s1 = 9 and s2 = 10 - 3 * 1 + 9 = 16, just as 2 + 5 + 9 does for 2, 3, 4.
std::uint32_t weak_checksum_roll(std::uint32_t checksum, std::uint32_t window, unsigned char leaving,
                                 unsigned char entering)
{
    const std::uint32_t o = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(leaving)));
    const std::uint32_t e = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(entering)));
    std::uint32_t s1 = checksum & 0xFFFF;
    std::uint32_t s2 = checksum >> 16;
    s1 = (s1 - o + e) & 0xFFFF;
    s2 = (s2 - window * o + s1) & 0xFFFF;
    return s1 + (s2 << 16);
}

// The length is narrowed to a signed 32-bit number and must fit one; the callers here pass at most
// kChunkBuffer bytes.
void md5_buffer(const unsigned char* bytes, std::size_t length, unsigned char digest[16])
{
    Md5 md5;
    md5.digest(bytes, static_cast<std::int32_t>(length));
    std::memcpy(digest, md5.bytes(), 16);
}

void md5_nibble_text(const unsigned char digest[16], char text[17])
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        text[i] = hex[digest[i] & 0x0F];
    text[16] = '\0';
}

int uint_to_decimal(std::uint32_t value, char text[11])
{
    // Digits come out lowest first and are then reversed: 305 is gathered as 5, 0, 3. The largest
    // value, 4294967295, has ten digits, which with the NUL fills text.
    char digits[10];
    int n = 0;
    for (; value != 0; value /= 10)
        digits[n++] = static_cast<char>('0' + value % 10);
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return n;
}

int make_signature(const std::string& file, const std::string& signature, int mode)
{
    Fd in(open_input(file));
    if (!in.ok())
        return -1;
    Fd fd(open_output(signature));
    if (!fd.ok())
        return -1;
    Output out(fd.get());
    // Holds the header's place with zeros. A signature broken off before the real header is
    // written has block size 0, which read_signature refuses.
    unsigned char header[kSignatureHeader] = {};
    out.put(header, sizeof header);
    std::uint32_t count = 0;
    int result = 0;
    if (mode == 0 || mode == 2) {
        result = fixed_signer(in.get(), out, count);
    } else if (mode == 1) {
        std::uint64_t offset = 0;
        unsigned char record[kSignatureRecord];
        // The tail function does nothing: bytes after the last chunk get no record.
        result = content_chunks(
            in.get(),
            [&](const unsigned char* chunk, std::size_t length) {
                make_record(record, offset, static_cast<std::uint32_t>(length), chunk);
                out.put(record, sizeof record);
                offset += length;
                ++count;
                return true;
            },
            [](const unsigned char*, std::size_t, const unsigned char*, std::size_t) {});
    }
    // The flush must come before the pwrite: in a small file the zero header is still buffered,
    // and flushing it later would overwrite the real one.
    if (result != 0 || !out.flush())
        return -1;
    put_le32(header, kBlockSize);
    put_le32(header + 4, count);
    if (::pwrite(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return -1;
    return fd.close() ? 0 : -1;
}

int make_delta(const std::string& new_file, const std::string& signature, const std::string& delta, int mode)
{
    Fd in(open_input(new_file));
    if (!in.ok())
        return -1;
    return make_delta(in.get(), signature, delta, mode);
}

int make_delta(int new_file, const std::string& signature, const std::string& delta, int mode, DeltaFailure* failure,
               const std::atomic<bool>* stop)
{
    // Takes the failure when the caller passes no place for it, so that failed() can write without
    // a test.
    DeltaFailure ignored;
    DeltaFailure& why = failure != nullptr ? *failure : ignored;
    auto failed = [&why](DeltaFailure::Side side) {
        why.side = side;
        // Read while the return value is formed, before the Fd destructors run, whose closes could
        // change errno.
        why.error = errno;
        return -1;
    };
    // Cleared so that a failure without a system error, such as a signature with another block
    // size, does not report a value left from earlier calls.
    errno = 0;
    Fd sig(open_input(signature));
    if (new_file < 0)
        return failed(DeltaFailure::NewFile);
    if (!sig.ok())
        return failed(DeltaFailure::Signature);
    Fd fd(open_output(delta));
    if (!fd.ok())
        return failed(DeltaFailure::Output);
    SignatureTables tables;
    if (!read_signature(sig.get(), tables))
        return failed(DeltaFailure::Signature);
    const int in = new_file;
    Output out(fd.get());
    unsigned char header[kDeltaHeader] = {};
    out.put(header, sizeof header);
    DeltaResult result;
    result.stop = stop;
    int status = 0;
    if (mode == 0)
        status = fixed_matcher(in, tables, out, result);
    else if (mode == 1)
        status = chunk_matcher(in, tables, out, result);
    else if (mode == 2)
        status = rolling_matcher(in, tables, out, result);
    // The matchers fail only on reading the new file or a stop; the output's failures show at its flush.
    if (status != 0)
        return failed(result.stopped() ? DeltaFailure::Stopped : DeltaFailure::NewFile);
    if (!out.flush())
        return failed(DeltaFailure::Output);
    // As in make_signature, the real header replaces the zeros after the flush; pwrite takes its
    // own offset, so the end of the file is not disturbed.
    put_le32(header, result.count);
    put_le32(header + 4, result.tail_length);
    put_le64(header + 8, result.tail_offset);
    if (::pwrite(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return failed(DeltaFailure::Output);
    return fd.close() ? 0 : failed(DeltaFailure::Output);
}

int apply_patch(const std::string& old_file, const std::string& delta, const std::string& output)
{
    Fd old_fd(open_input(old_file));
    Fd delta_fd(open_input(delta));
    if (!old_fd.ok() || !delta_fd.ok())
        return -1;
    struct stat old_stat {};
    struct stat delta_stat {};
    if (::fstat(old_fd.get(), &old_stat) != 0 || ::fstat(delta_fd.get(), &delta_stat) != 0)
        return -1;
    const std::uint64_t old_size = static_cast<std::uint64_t>(old_stat.st_size);
    const std::uint64_t delta_size = static_cast<std::uint64_t>(delta_stat.st_size);
    Fd out_fd(open_output(output));
    if (!out_fd.ok())
        return -1;
    Output out(out_fd.get());
    // The delta is read front to back through a buffer; every read is checked against its size first.
    const std::size_t in_size =
        static_cast<std::size_t>(std::max<std::uint64_t>(kDeltaHeader, std::min<std::uint64_t>(kBuffer, delta_size)));
    // Sized to the delta when that is small, so 500 bytes need just 500, but never below the
    // header's 16, even for an empty delta.
    std::unique_ptr<unsigned char[]> in(new unsigned char[in_size]);
    std::uint64_t in_start = 0;
    std::size_t in_length = 0;
    std::uint64_t at = 0;
    auto take = [&](unsigned char* to, std::size_t length) {
        // Compares with what is left instead of adding length to at, and the min keeps the
        // subtraction from wrapping should at lie past the end.
        if (length > delta_size - std::min(at, delta_size))
            return false;
        while (length > 0) {
            // Refills when at is outside the buffered part, after running off its end or after the
            // jump to the tail. A 16-byte head at 65530 in a large delta takes 6 bytes, refills at
            // 65536 and takes the other 10.
            if (at < in_start || at >= in_start + in_length) {
                in_start = at;
                in_length = static_cast<std::size_t>(std::min<std::uint64_t>(in_size, delta_size - at));
                if (!pread_full(delta_fd.get(), in.get(), in_length, at))
                    return false;
            }
            const std::size_t n = std::min<std::size_t>(length, in_start + in_length - at);
            std::memcpy(to, in.get() + (at - in_start), n);
            to += n;
            at += n;
            length -= n;
        }
        return true;
    };
    unsigned char header[kDeltaHeader];
    if (!take(header, sizeof header))
        return -1;
    const std::uint32_t count = get_le32(header);
    const std::uint32_t tail_length = get_le32(header + 4);
    const std::uint64_t tail_offset = get_le64(header + 8);
    // References to consecutive blocks of the old file are copied as one run, read straight into the output.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[kCopyBuffer]);
    std::uint64_t run_offset = 0;
    std::uint64_t run_length = 0;
    // Writes the collected run. It must be called before any other bytes are put, or the output
    // would be out of order.
    auto flush_run = [&] {
        if (run_length > 0 && !out.put_from(old_fd.get(), run_offset, run_length))
            return false;
        run_length = 0;
        return true;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char head[kDeltaHead];
        if (!take(head, sizeof head))
            return -1;
        const std::uint64_t offset = get_le64(head);
        const std::uint32_t length = get_le32(head + 8);
        // Checked before the length is used, since a literal is read into copy, which has this
        // size.
        if (length > kCopyBuffer)
            return -1;
        if (head[12] != 0) {
            if (!flush_run() || !take(copy.get(), length))
                return -1;
            out.put(copy.get(), length);
        } else {
            // Written as a subtraction because offset + length could wrap. With an old file of
            // 5000 bytes, offset 4096 leaves 904, so a length of 2048 is refused.
            if (offset > old_size || length > old_size - offset)
                return -1;
            // References to 0, 2048 and 4096 of 2048 bytes each become one run of 6144. A run may
            // outgrow the buffers, as put_from works in pieces.
            if (run_length > 0 && offset == run_offset + run_length) {
                run_length += length;
            } else {
                if (!flush_run())
                    return -1;
                run_offset = offset;
                run_length = length;
            }
        }
    }
    // The last run is still pending after the loop. tail_offset is tested before it is subtracted
    // from delta_size.
    if (!flush_run() || tail_length > kCopyBuffer || tail_offset > delta_size ||
        tail_length > delta_size - tail_offset)
        return -1;
    // The tail is found by the header's offset and not by where the records ended.
    at = tail_offset;
    if (!take(copy.get(), tail_length))
        return -1;
    out.put(copy.get(), tail_length);
    if (!out.flush())
        return -1;
    return out_fd.close() ? 0 : -1;
}

int file_signature(const std::string& file, const std::string& signature, int mode)
{
    return make_signature(file, signature, mode);
}

int file_delta(const std::string& new_file, const std::string& signature, const std::string& delta, int mode)
{
    return make_delta(new_file, signature, delta, mode);
}

int file_patch(const std::string& old_file, const std::string& delta, const std::string& output)
{
    return apply_patch(old_file, delta, output);
}

// Lets a caller bound a signature before receiving it: 5000 bytes hold two whole blocks, so 8 + 40
// * 2 = 88. Dividing first keeps the product below listed_size, so it cannot overflow.
std::int64_t max_signature_size(std::int64_t listed_size)
{
    // A negative size counts as no blocks and leaves room for the header alone.
    if (listed_size < 0)
        return static_cast<std::int64_t>(kSignatureHeader);
    return static_cast<std::int64_t>(kSignatureHeader) +
           static_cast<std::int64_t>(kSignatureRecord) * (listed_size / static_cast<std::int64_t>(kBlockSize));
}

} // namespace syncfiles
