/*
 * Compares the little-endian store and load helpers with fixed byte patterns, then sends bytes
 * through a pipe with write_all to check a full write, a bad descriptor and an empty write.
 */
#include "ByteOrder.h"
#include "WriteAll.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(ByteOrder, NumbersAreStoredLowByteFirstAtAnyAlignment)
{
    unsigned char bytes[11] = {};
    // At an odd offset: the helpers never read or write a whole word.
    put_le16(bytes + 1, 0xA1B2);
    EXPECT_EQ(0, std::memcmp(bytes + 1, "\xB2\xA1", 2));
    EXPECT_EQ(get_le16(bytes + 1), 0xA1B2);

    put_le32(bytes + 1, 0x01020304u);
    EXPECT_EQ(0, std::memcmp(bytes + 1, "\x04\x03\x02\x01", 4));
    EXPECT_EQ(get_le32(bytes + 1), 0x01020304u);

    // Offset 3 plus 8 bytes fills the 11-byte buffer to its end.
    put_le64(bytes + 3, 0xF1E2D3C4B5A69788ull);
    EXPECT_EQ(0, std::memcmp(bytes + 3, "\x88\x97\xA6\xB5\xC4\xD3\xE2\xF1", 8));
    EXPECT_EQ(get_le64(bytes + 3), 0xF1E2D3C4B5A69788ull);

    // Signed text buffers read the same: no byte is sign-extended.
    const char text[4] = {'\xFF', '\xFE', '\x80', '\x7F'};
    // Were 0xFF widened as a negative char, its upper bits would spill into the bytes above it.
    EXPECT_EQ(get_le32(text), 0x7F80FEFFu);
}

TEST(WriteAll, WritesEverythingAndFailsOnABadDescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const char message[] = "the whole message";
    EXPECT_TRUE(write_all(fds[1], message, sizeof message - 1));
    char got[64] = {};
    EXPECT_EQ(::read(fds[0], got, sizeof got), static_cast<ssize_t>(sizeof message - 1));
    // The terminator wasn't sent; the zeros in got supply it.
    EXPECT_STREQ(got, message);
    ::close(fds[1]);
    EXPECT_FALSE(write_all(-1, message, 1)) << "a bad descriptor fails";
    EXPECT_TRUE(write_all(fds[0], message, 0)) << "nothing to write is done at once";
    ::close(fds[0]);
}
