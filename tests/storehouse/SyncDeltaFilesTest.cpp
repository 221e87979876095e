// Signature, delta and patch files: the fixed format's edge cases, patch round trips over a table of edits,
// 64-bit offsets on a sparse file, and hostile deltas that must fail without writing past a buffer.

#include "storehouse/SyncCacheFileName.h"
#include "storehouse/SyncDeltaFiles.h"
#include "qt/ProgramFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace syncfiles;

namespace {

// The same seed and length give the same bytes in each run, as mt19937's sequence is fixed by the
// standard. A longer string starts with the shorter one of the same seed, so data that must not
// match needs different seeds.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Lines of words: repeats a lot, as documents do.
std::string text_like(std::size_t n, unsigned seed)
{
    // The eight words recur at irregular offsets, which gives the content chunk cases repeated
    // text to cut. The loop overshoots by up to a word and a newline; the resize then trims to
    // exactly n bytes, possibly inside a word.
    static const char* words[] = {"store ", "house ", "folder ", "delta ", "sync ", "block ", "file ", "the "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 8];
        if (rng() % 11 == 0)
            s += "\n";
    }
    s.resize(n);
    return s;
}

// Truncates, so a test can reuse a path for its next case without bytes of the longer previous
// file surviving at the end. The stream closes on return, so the data has been written out before
// the code under test opens the file.
void put(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that can't be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the test.
std::string get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The low byte goes first whatever the host's byte order: le32(2048) is 00 08 00 00. The braces
// build the string from a list of four chars, so zero bytes are kept and don't end it.
std::string le32(std::uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string le64(std::uint64_t v)
{
    return le32(std::uint32_t(v)) + le32(std::uint32_t(v >> 32));
}

// Reads le32 back, from the highest byte down. The cast to unsigned char keeps a byte of 0x80 or
// more from being sign-extended over the bytes already collected. At least four bytes must follow
// at, since the index is unchecked.
std::uint32_t u32_at(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

std::uint64_t u64_at(const std::string& s, std::size_t at)
{
    return u32_at(s, at) | (std::uint64_t(u32_at(s, at + 4)) << 32);
}

// The signature record the store would write for a block at offset.
std::string signature_record(std::uint64_t offset, const std::string& block)
{
    // A record is 40 bytes: offset 8, length 4, digest text 17 with its terminator, weak text 11.
    // The weak array starts zeroed because the whole field is compared byte for byte, including
    // what follows a short decimal number.
    std::string r = le64(offset) + le32(std::uint32_t(block.size()));
    unsigned char digest[16];
    md5_buffer(reinterpret_cast<const unsigned char*>(block.data()), block.size(), digest);
    char digest_text[17];
    md5_nibble_text(digest, digest_text);
    r.append(digest_text, 17);
    char weak[11] = {};
    uint_to_decimal(weak_checksum(reinterpret_cast<const unsigned char*>(block.data()), block.size()), weak);
    r.append(weak, 11);
    return r;
}

// A record's head is 16 bytes: offset, length, a literal flag and three zero bytes. For a
// reference the offset is a position in the old file; for a literal it is the position of this
// head in the delta, and the bytes follow the head.
std::string delta_head(std::uint64_t offset, std::uint32_t length, bool literal)
{
    return le64(offset) + le32(length) + std::string(1, literal ? '\1' : '\0') + std::string(3, '\0');
}

// Each test gets a fixture, and so a temporary folder, of its own. Short names such as "old" or
// "sig" can't collide between tests, but within one test each put or make call replaces the
// earlier file.
class SyncDelta : public ::testing::Test {
protected:
    std::string path(const char* name) const { return QDir(dir_.path()).filePath(name).toStdString(); }
    // The delta of the new file against the old file's signature, read back.
    std::string delta_of(const std::string& old_data, const std::string& new_data, int sig_mode = 0, int mode = 2)
    {
        // The old, new, sig and delta files stay in the folder, and the patch test relies on that
        // when it applies the delta after this returns. The checks are EXPECT because ASSERT can't
        // be used in a function that returns a value.
        put(path("old"), old_data);
        put(path("new"), new_data);
        EXPECT_EQ(make_signature(path("old"), path("sig"), sig_mode), 0);
        EXPECT_EQ(make_delta(path("new"), path("sig"), path("delta"), mode), 0);
        return get(path("delta"));
    }
    QTemporaryDir dir_;
};

TEST_F(SyncDelta, WeakChecksumTakesBytesAsSignedAndRollsExactly)
{
    const unsigned char ff[1] = {0xFF};
    // -1: s1 = 0xFFFF, s2 = 0xFFFF.
    EXPECT_EQ(weak_checksum(ff, 1), 0xFFFFFFFFu);
    const unsigned char abc[3] = {1, 2, 3};
    // The low half is the plain sum, 1 + 2 + 3 = 6. The high half sums the running totals 1, 3 and
    // 6, which makes 10.
    EXPECT_EQ(weak_checksum(abc, 3), 6u + (1u + 3u + 6u) * 65536u);
    const unsigned char high[2] = {0x80, 0x7F}; // -128 + 127
    // The running totals are -128 and -1. The low half is -1, or 0xFFFF, and the high half is
    // -129, or 0xFF7F, so the checksum is 0xFF7FFFFF. Bytes taken as unsigned would give other
    // halves.
    EXPECT_EQ(weak_checksum(high, 2), 0xFFFFu + (std::uint32_t((-128 + -1) & 0xFFFF) << 16));
    const std::string data = random_bytes(6000, 7);
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t window : {std::size_t(48), std::size_t(2048), std::size_t(5)}) {
        std::uint32_t sum = weak_checksum(d, window);
        for (std::size_t at = 1; at + window <= data.size(); ++at) {
            // The sum is carried from step to step and not recomputed, so an error in one roll
            // would also spoil the steps after it. Each step drops the byte before the window and
            // takes in its new last byte, then must equal a checksum made from scratch.
            sum = weak_checksum_roll(sum, static_cast<std::uint32_t>(window), d[at - 1], d[at + window - 1]);
            ASSERT_EQ(sum, weak_checksum(d + at, window)) << window << " at " << at;
        }
    }
}

TEST_F(SyncDelta, DigestAndWeakTexts)
{
    // Only the low nibbles count: digests that agree there have one text.
    const unsigned char a[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                                 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
    unsigned char b[16];
    for (int i = 0; i < 16; ++i)
        b[i] = a[i] & 0x0F;
    // Sixteen digits and the terminator. 0xA1 gives '1' and 0x90 gives '0', so the high nibbles
    // leave no trace in the text.
    char ta[17], tb[17];
    md5_nibble_text(a, ta);
    md5_nibble_text(b, tb);
    EXPECT_STREQ(ta, "123456789abcdef0");
    EXPECT_STREQ(ta, tb);
    char weak[11];
    // Zero yields no digits at all, not "0". The signature of a block of zeros depends on this:
    // its weak field is eleven zero bytes.
    EXPECT_EQ(uint_to_decimal(0, weak), 0);
    EXPECT_STREQ(weak, "");
    // The largest 32-bit value has ten digits, which with the terminator fill the eleven chars
    // exactly.
    EXPECT_EQ(uint_to_decimal(4294967295u, weak), 10);
    EXPECT_STREQ(weak, "4294967295");
}

TEST_F(SyncDelta, SignatureOfFixedBlocks)
{
    const std::string data = random_bytes(5000, 1);
    put(path("f"), data);
    ASSERT_EQ(make_signature(path("f"), path("sig"), 0), 0);
    const std::string sig = get(path("sig"));
    // Two records; the last 904 bytes have none.
    ASSERT_EQ(sig.size(), 8u + 2 * 40);
    // The file starts with the block size and the record count, four bytes each, so the records
    // start at 8 and 48.
    EXPECT_EQ(u32_at(sig, 0), 2048u);
    EXPECT_EQ(u32_at(sig, 4), 2u);
    EXPECT_EQ(sig.substr(8, 40), signature_record(0, data.substr(0, 2048)));
    EXPECT_EQ(sig.substr(48, 40), signature_record(2048, data.substr(2048, 2048)));
    // Mode 2 signs the same way; another mode value writes no record and succeeds.
    ASSERT_EQ(make_signature(path("f"), path("sig2"), 2), 0);
    EXPECT_EQ(get(path("sig2")), sig);
    ASSERT_EQ(make_signature(path("f"), path("sig7"), 7), 0);
    EXPECT_EQ(get(path("sig7")), le32(2048) + le32(0));
    // A block whose checksum is 0 has an empty weak text.
    put(path("zeros"), std::string(2048, '\0'));
    ASSERT_EQ(make_signature(path("zeros"), path("sigz"), 0), 0);
    // The weak text starts 29 bytes into a record, after offset (8), length (4) and digest text
    // (17). With the 8-byte header that is byte 37 of 48, leaving just the eleven bytes of the
    // field.
    EXPECT_EQ(get(path("sigz")).substr(8 + 29), std::string(11, '\0'));
    EXPECT_EQ(make_signature(path("missing"), path("sigm"), 0), -1);
}

TEST_F(SyncDelta, DeltaEdgeCases)
{
    // A file shorter than a block: header and the whole file as the tail; an empty one: the header alone.
    const std::string small = random_bytes(100, 2);
    // A delta's header is the record count, the tail's length and the tail's offset, 16 bytes in
    // all. With no records the tail starts right behind it, at 16, and the offset is written even
    // when the tail is empty.
    EXPECT_EQ(delta_of(random_bytes(4096, 3), small), le32(0) + le32(100) + le64(16) + small);
    EXPECT_EQ(delta_of(random_bytes(4096, 3), ""), le32(0) + le32(0) + le64(16));

    // Blocks of zeros (checksum 0) still match each other.
    std::string d = delta_of(std::string(2048, '\0'), std::string(2048, '\0'));
    EXPECT_EQ(d, le32(1) + le32(0) + le64(32) + delta_head(0, 2048, false));

    // Two records with one digest: the later offset wins.
    const std::string x = random_bytes(2048, 4);
    d = delta_of(x + x, x);
    EXPECT_EQ(d, le32(1) + le32(0) + le64(32) + delta_head(2048, 2048, false));

    // Nothing matches: literals go in records of at most 2048 bytes, the rest is the tail.
    const std::string fresh = random_bytes(5000, 5);
    d = delta_of(random_bytes(2048, 6), fresh);
    // Header, one literal head, 2048 literal bytes, and a tail of 5000 - 2048 = 2952. The limit of
    // 2048 holds for literal records and not for the tail, which is longer here.
    ASSERT_EQ(d.size(), 16u + 16 + 2048 + 2952);
    EXPECT_EQ(d.substr(0, 16), le32(1) + le32(2952) + le64(16 + 16 + 2048));
    EXPECT_EQ(d.substr(16, 16), delta_head(16, 2048, true));
    // The literal's bytes and the tail lie next to each other, so everything from byte 32 on is
    // the new file in one piece.
    EXPECT_EQ(d.substr(32), fresh);

    // After a match the next window starts afresh: literal, reference, literal, reference.
    const std::string a = random_bytes(2048, 8), b = random_bytes(2048, 9);
    d = delta_of(a + b, "xy" + a + "z" + b);
    // The literal "xy" has its head at 16 and ends at 34, the reference takes 34 to 50, so the
    // second literal's head, and with it the offset it carries, is at 50. The total is 83 bytes,
    // where an empty tail is said to start.
    EXPECT_EQ(d, le32(4) + le32(0) + le64(16 + 18 + 16 + 17 + 16) + delta_head(16, 2, true) + "xy" +
                     delta_head(0, 2048, false) + delta_head(50, 1, true) + "z" + delta_head(2048, 2048, false));
}

TEST_F(SyncDelta, ADigestTextThatAgreesMatchesAndOthersDoNot)
{
    const std::string block = random_bytes(2048, 10);
    put(path("new"), block);
    // The store's record for this block, then the same with one digest nibble changed.
    std::string record = signature_record(4096, block);
    // No old file exists in this test. The delta is made from the signature alone, so the offset
    // 4096 in the reference can come from nowhere but the record.
    put(path("sig"), le32(2048) + le32(1) + record);
    ASSERT_EQ(make_delta(path("new"), path("sig"), path("delta"), 2), 0);
    EXPECT_EQ(get(path("delta")), le32(1) + le32(0) + le64(32) + delta_head(4096, 2048, false));
    // Index 12 is the first digest character, behind the offset and the length. Choosing between
    // two letters makes sure the character really changes. The weak text still agrees, so the
    // digest alone must turn the match down.
    record[12] = record[12] == 'a' ? 'b' : 'a';
    put(path("sig"), le32(2048) + le32(1) + record);
    ASSERT_EQ(make_delta(path("new"), path("sig"), path("delta"), 2), 0);
    // The unmatched block is the whole file, and it goes out as the tail with no literal record.
    EXPECT_EQ(get(path("delta")), le32(0) + le32(2048) + le64(16) + block);
    // Another block size, or fewer records than announced, is refused.
    put(path("sig"), le32(4096) + le32(1) + signature_record(0, block));
    EXPECT_EQ(make_delta(path("new"), path("sig"), path("delta"), 2), -1);
    put(path("sig"), le32(2048) + le32(2) + signature_record(0, block));
    EXPECT_EQ(make_delta(path("new"), path("sig"), path("delta"), 2), -1);
    // A count above what any kept signature holds is refused before its tables are made.
    put(path("sig"), le32(2048) + le32(kMaxSignatureRecords + 1) + signature_record(0, block));
    EXPECT_EQ(make_delta(path("new"), path("sig"), path("delta"), 2), -1);
}

// A delta that fails says on which side, so that the user is sent to the local file, the store's signature
// or this machine's disk; a stop ends it in every mode.
TEST_F(SyncDelta, AFailedDeltaSaysWhichSideFailed)
{
    put(path("new"), random_bytes(100000, 11));
    put(path("old"), random_bytes(100000, 12));
    ASSERT_EQ(make_signature(path("old"), path("sig"), 0), 0);
    // A complete header with no records, so its block size of 4096 is what makes it unusable.
    put(path("garbled"), le32(4096) + le32(0));
    const int readable = ::open(path("new").c_str(), O_RDONLY | O_CLOEXEC);
    // Opening this succeeds but reading from it fails, which puts the failure on the new file's
    // side even for a user whom file permissions don't hold back.
    const int write_only = ::open(path("new").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(readable, 0);
    ASSERT_GE(write_only, 0);
    std::atomic<bool> stop{true};
    struct Case {
        const char* what;
        int file;
        std::string signature, delta;
        const std::atomic<bool>* stop;
        int mode;
        DeltaFailure::Side side;
    };
    const Case cases[] = {
        {"unreadable file", write_only, path("sig"), path("delta"), nullptr, 2, DeltaFailure::NewFile},
        {"garbled signature", readable, path("garbled"), path("delta"), nullptr, 2, DeltaFailure::Signature},
        {"no signature", readable, path("none"), path("delta"), nullptr, 2, DeltaFailure::Signature},
        {"no output folder", readable, path("sig"), path("none/delta"), nullptr, 2, DeltaFailure::Output},
        {"stopped, fixed", readable, path("sig"), path("delta"), &stop, 0, DeltaFailure::Stopped},
        {"stopped, chunks", readable, path("sig"), path("delta"), &stop, 1, DeltaFailure::Stopped},
        {"stopped, rolling", readable, path("sig"), path("delta"), &stop, 2, DeltaFailure::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the two descriptors, and a descriptor keeps its position between calls.
        // Without the rewind a case could start where the previous one stopped reading.
        ASSERT_EQ(::lseek(c.file, 0, SEEK_SET), 0);
        DeltaFailure failure;
        EXPECT_EQ(make_delta(c.file, c.signature, c.delta, c.mode, &failure, c.stop), -1);
        EXPECT_EQ(failure.side, c.side);
    }
    // Not stopped, the same file makes its delta.
    stop = false;
    ASSERT_EQ(::lseek(readable, 0, SEEK_SET), 0);
    DeltaFailure failure;
    // The flag is still passed, now false: its value ends the run, not its presence.
    EXPECT_EQ(make_delta(readable, path("sig"), path("delta"), 2, &failure, &stop), 0);
    EXPECT_EQ(failure.side, DeltaFailure::None);
    ::close(readable);
    ::close(write_only);
}

TEST_F(SyncDelta, PatchReproducesTheNewFileForATableOfEdits)
{
    const std::string base = random_bytes(300000, 11);
    const std::string text = text_like(200000, 12);
    struct Edit {
        const char* what;
        std::string old_data;
        std::string new_data;
        int sig_mode;
        int mode;
        // Set where most of the old data survives. The delta must then stay below a quarter of the
        // new file plus 4096 bytes, for "insert" 300014 / 4 + 4096 = 79099, so a delta that merely
        // repeats the new file fails even though it patches correctly.
        bool small_delta;
    };
    // The signature mode has to suit the delta mode: the chunk cases use 1 for both. "fixed
    // blocks" replaces one byte and keeps the length, so the later blocks stay at their old
    // positions. "text edits" drops 11 bytes at 9999 and 490 bytes at 100010.
    std::vector<Edit> edits = {
        {"insert", base, base.substr(0, 100000) + "inserted bytes" + base.substr(100000), 0, 2, true},
        {"delete", base, base.substr(0, 50000) + base.substr(50777), 0, 2, true},
        {"overwrite", base, base.substr(0, 70000) + std::string(3000, 'o') + base.substr(73000), 0, 2, true},
        {"append", base, base + "appended at the end", 0, 2, true},
        {"truncate", base, base.substr(0, 123457), 0, 2, true},
        {"empty new file", base, "", 0, 2, true},
        {"empty old file", "", base.substr(0, 5000), 0, 2, false},
        {"text edits", text, text.substr(0, 9999) + "EDIT" + text.substr(10010, 90000) + text.substr(100500), 0, 2,
         true},
        {"fixed blocks", base, base.substr(0, 4096) + "x" + base.substr(4097), 0, 0, true},
        {"content chunks", text, text.substr(0, 30000) + "new words " + text.substr(30000), 1, 1, true},
        {"content chunks, random data", base, base.substr(0, 1000) + base.substr(1500), 1, 1, true},
        // A delta larger than the patch's read buffer, its literals crossing the buffer's ends.
        {"mostly new bytes", base, random_bytes(150001, 15) + base.substr(0, 100000), 0, 2, false},
    };
    for (const Edit& e : edits) {
        const std::string d = delta_of(e.old_data, e.new_data, e.sig_mode, e.mode);
        // Works on the files delta_of has just left in the folder. Stopping at a failed patch
        // avoids comparing an output that may come from the previous edit.
        ASSERT_EQ(apply_patch(path("old"), path("delta"), path("out")), 0) << e.what;
        EXPECT_EQ(get(path("out")), e.new_data) << e.what;
        if (e.small_delta) {
            EXPECT_LT(d.size(), e.new_data.size() / 4 + 4096) << e.what;
        }
    }
}

TEST_F(SyncDelta, ABlockBeyondFourGibibytesIsFoundAndCopied)
{
    // The low 32 bits of this offset are 2048. Cut to 32 bits anywhere on the way, it would still
    // be a valid position in the old file, but one that holds zeros, so the final comparison would
    // catch it.
    const std::uint64_t far = (std::uint64_t(1) << 32) + 2048;
    const std::string block = random_bytes(2048, 13);
    {
        const int fd = ::open(path("old").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Writing past the end leaves a hole that reads as zeros, so the file is over 4 GiB long
        // without needing that much disk where sparse files are supported.
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(far)), 2048);
        ::close(fd);
    }
    // Written by hand so that the test need not sign more than two million blocks of zeros to
    // reach the one that matters.
    put(path("sig"), le32(2048) + le32(1) + signature_record(far, block));
    put(path("new"), "head" + block + "tail");
    ASSERT_EQ(make_delta(path("new"), path("sig"), path("delta"), 2), 0);
    const std::string d = get(path("delta"));
    // The reference's head comes after the delta's header (16), the literal's head (16) and "head"
    // (4), and it begins with the offset.
    EXPECT_EQ(u64_at(d, 16 + 16 + 4), far);
    ASSERT_EQ(apply_patch(path("old"), path("delta"), path("out")), 0);
    EXPECT_EQ(get(path("out")), "head" + block + "tail");
}

TEST_F(SyncDelta, HostileDeltasFailCleanly)
{
    put(path("old"), random_bytes(10000, 14));
    const std::string lit = std::string(40000, 'L');
    // Sizes are against an old file of 10000 bytes. A reference at 9000 for 2048 ends at 11048.
    // The overflowing offset is 2^64 - 11; adding 2048 wraps to 2037, which looks in range unless
    // the check avoids the sum. The far tail wraps to 0 in the same way. The short header has 8 of
    // its 16 bytes.
    struct Case {
        const char* what;
        std::string delta;
    } cases[] = {
        {"literal longer than the buffer", le32(1) + le32(0) + le64(16 + 16 + 40000) + delta_head(16, 40000, true) + lit},
        {"reference longer than the buffer", le32(1) + le32(0) + le64(32) + delta_head(0, 40000, false)},
        {"reference beyond the old file", le32(1) + le32(0) + le64(32) + delta_head(9000, 2048, false)},
        {"reference offset overflowing", le32(1) + le32(0) + le64(32) + delta_head(~std::uint64_t(0) - 10, 2048, false)},
        {"literal beyond the delta", le32(1) + le32(0) + le64(16) + delta_head(16, 2048, true) + "short"},
        {"more records than present", le32(3) + le32(0) + le64(32) + delta_head(0, 2048, false)},
        {"tail beyond the delta", le32(0) + le32(100) + le64(16) + "ten bytes!"},
        {"tail offset far away", le32(0) + le32(1) + le64(~std::uint64_t(0)) + "x"},
        {"tail longer than the buffer", le32(0) + le32(40000) + le64(16) + lit},
        {"short header", le32(0) + le32(0)},
    };
    for (const Case& c : cases) {
        put(path("delta"), c.delta);
        EXPECT_EQ(apply_patch(path("old"), path("delta"), path("out")), -1) << c.what;
    }
    EXPECT_EQ(apply_patch(path("missing"), path("delta"), path("out")), -1);
}

TEST(SyncCacheName, KeepsTheStampAndIsUniquePerCall)
{
    QTemporaryDir dir;
    const QDateTime at(QDate(2013, 4, 30), QTime(9, 5, 7));
    QString name = "unchanged";
    // A kind that has no file name is refused, and the caller's string stays as it was. Kinds 1
    // and 2 end in "chunk" and "delta".
    EXPECT_FALSE(sync_cache_file_name(3, name, dir.path(), at));
    EXPECT_EQ(name, "unchanged");
    ASSERT_TRUE(sync_cache_file_name(1, name, dir.path(), at));
    // Year 13, minutes 05 where the month would be, day 30, 09:05:07.
    EXPECT_TRUE(name.startsWith(dir.path() + "/130530090507")) << name.toStdString();
    EXPECT_TRUE(name.endsWith("chunk"));
    ASSERT_TRUE(sync_cache_file_name(2, name, dir.path(), at));
    EXPECT_TRUE(name.endsWith("delta"));

    // Two clients in the same second never share a name.
    std::mutex lock;
    // A set drops duplicates, so 4 threads with 200 names each leave 800 entries only if no two
    // names are equal.
    std::set<QString> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                QString n;
                sync_cache_file_name(2, n, dir.path(), at);
                // The lock is taken after the name is made. It guards the set alone, so the naming
                // calls themselves can overlap, which is what the test is after.
                std::lock_guard<std::mutex> g(lock);
                names.insert(n);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(names.size(), 800u);
}

TEST(SyncCacheName, TheFolderIsTheDataFoldersCache)
{
    QTemporaryDir dir;
    // data_folder is a global that other tests in the same process may read, so its value is kept
    // here and put back at the end.
    const QString saved = data_folder;
    data_folder = dir.path() + "/DuvrekData/";
    QString name;
    ASSERT_TRUE(sync_cache_file_name(1, name));
    EXPECT_TRUE(name.startsWith(dir.path() + "/DuvrekData/Cache/")) << name.toStdString();
    // Nothing in the test creates this folder or its parent, so asking for a name must have made
    // both.
    EXPECT_TRUE(QFileInfo(dir.path() + "/DuvrekData/Cache").isDir());
    // Other users of the machine can neither list the cache folder nor enter it.
    EXPECT_EQ(QFileInfo(dir.path() + "/DuvrekData/Cache").permissions() & (QFile::ReadOther | QFile::ExeOther), 0);
    data_folder = saved;
}

} // namespace
