/*
 * Computes an MD5 digest in one call, keeping only the finished 16 bytes in the object. digest
 * sets up a context on the stack, passes the message through update and lets finish pad it and
 * write out the state. update cuts its input into 64-byte blocks for transform and buffers what is
 * left over. finish sends the padding and the length through the same update, so the order init,
 * update, finish is fixed.
 */
#include "Md5.h"

#include "ByteOrder.h"

#include <cstring>

namespace {

// Working state of one computation; it lives on the stack of Md5::digest.
struct Context {
    uint32_t state[4];
    // The two words form one 64-bit count. Its low word also tells how many bytes wait in buffer,
    // so no separate fill level is kept.
    uint32_t count[2]; // length in bits, low word first
    // Input that does not yet fill a block; between calls to update at most 63 bytes are pending.
    uint8_t buffer[64];
};

// MD5 padding is a single 1 bit followed by zeros, hence 0x80 and then zero bytes. finish takes
// between 1 and 64 bytes of it, so the array must not be shorter.
const uint8_t kPadding[64] = {0x80};

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined. The steps below
// use 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Picks the bits of y where x is 1 and those of z where x is 0, without needing a complement.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The sums that do not need b are formed first: b is the result of the previous step, so the chain from it
// stays short. In G the two halves are disjoint, so "+" may stand for "|" and d's half is ready early.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
    (a) += (x) + static_cast<uint32_t>(ac); \
    (a) += f((b), (c), (d)); \
    (a) = rotl((a), (s)) + (b);
#define MD5_STEP_G(a, b, c, d, x, s, ac) \
    (a) += (x) + static_cast<uint32_t>(ac) + ((c) & ~(d)); \
    (a) += (b) & (d); \
    (a) = rotl((a), (s)) + (b);

// Mixes one block into state through four rounds of sixteen steps. Instead of moving the four
// values along after each step, the calls name them in rotated order: a, then d, c, b. Each step
// reads what the one before it produced, so the lines cannot be reordered.
void transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    // MD5 defines its words as little-endian, so they are read through a helper and not by casting
    // the block, which might also be unaligned.
    for (int i = 0; i < 16; ++i)
        x[i] = get_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821)

    MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562)
    MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340)
    MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51)
    MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa)
    MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d)
    MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453)
    MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681)
    MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8)
    MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6)
    MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6)
    MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87)
    MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed)
    MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905)
    MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8)
    MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9)
    MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391)

    state[0] += a;
    // The result is added to the incoming state, not stored over it; this chains each block to
    // those before it.
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP
#undef MD5_STEP_G

void init(Context& ctx)
{
    // A zero count also marks the buffer as empty, so its bytes need no clearing.
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
}

// Takes input of any length, completing a partly filled buffer first. With less input than the
// buffer still needs, no block is processed and the bytes are only stored.
void update(Context& ctx, const uint8_t* input, std::size_t length)
{
    // Bits divided by 8, modulo 64: after 70 bytes the count is 560, 560 >> 3 is 70, and 70 & 0x3F
    // leaves 6 pending bytes.
    std::size_t index = (ctx.count[0] >> 3) & 0x3F;
    const uint64_t bits = static_cast<uint64_t>(length) << 3;
    const uint32_t low = static_cast<uint32_t>(bits);
    // Unsigned addition wraps round, so a sum smaller than what was added means a carry into the
    // high word.
    if ((ctx.count[0] += low) < low)
        ++ctx.count[1];
    // Adds the part of the bit length above 32 bits, which is non-zero for inputs of 512 MiB and
    // more.
    ctx.count[1] += static_cast<uint32_t>(bits >> 32);

    const std::size_t part = 64 - index;
    std::size_t i = 0;
    if (length >= part) {
        std::memcpy(&ctx.buffer[index], input, part);
        transform(ctx.state, ctx.buffer);
        // Whole blocks straight from the caller's buffer.
        for (i = part; i + 63 < length; i += 64)
            transform(ctx.state, input + i);
        // The buffered block has been used up, so the tail goes to the start of the buffer.
        index = 0;
    }
    if (length > i)
        std::memcpy(&ctx.buffer[index], input + i, length - i);
}

void finish(Context& ctx, uint8_t digest[16])
{
    uint8_t bits[8];
    // The length is saved before any padding goes in, because update counts the padding bytes as
    // well.
    put_le32(bits, ctx.count[0]);
    put_le32(bits + 4, ctx.count[1]);
    const std::size_t index = (ctx.count[0] >> 3) & 0x3F;
    // Pads up to byte 56 of a block, leaving eight for the length. With 3 bytes pending it adds
    // 53; with 60 pending the length no longer fits, so it adds 60 and ends at 120, byte 56 of the
    // next block.
    const std::size_t pad = index < 56 ? 56 - index : 120 - index;
    update(ctx, kPadding, pad);
    // These eight bytes complete the block, so the last transform runs inside this call and the
    // state is final afterwards.
    update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        put_le32(digest + 4 * i, ctx.state[i]);
}

} // namespace

Md5::Md5() { std::memset(digest_, 0, sizeof digest_); }

void Md5::digest(const void* data, int32_t length)
{
    Context ctx;
    init(ctx);
    // The test comes before the cast, which would turn a negative length into a huge one. Null
    // data counts as the empty message too.
    if (length > 0 && data != nullptr)
        update(ctx, static_cast<const uint8_t*>(data), static_cast<std::size_t>(length));
    finish(ctx, digest_);
}

std::string Md5::to_hex() const
{
    static const char kDigits[] = "0123456789abcdef";
    // Holds exactly the 32 digits with no NUL, which is why the string is built with an explicit
    // length.
    char text[32];
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0x3a gives "3" and then "a".
        text[2 * i] = kDigits[digest_[i] >> 4];
        text[2 * i + 1] = kDigits[digest_[i] & 0x0F];
    }
    return std::string(text, sizeof text);
}
