/*
 * Checks the digest class against known hexadecimal results, through to_hex after one call of
 * digest. Most cases use a fresh object for each message; the last test keeps one object to show
 * what a repeated call leaves behind.
 */
#include "Md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string md5_of(const std::string& bytes)
{
    Md5 md5;
    md5.digest(bytes.data(), static_cast<int32_t>(bytes.size()));
    return md5.to_hex();
}

} // namespace

TEST(Md5, Rfc1321Suite)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5_of(c.first), c.second) << '"' << c.first << '"';
}

// Padding adds one byte and an 8-byte length, so 55 bytes just fill one block (55 + 9 = 64) and 56
// need a second. In the same way 119 fill two blocks and 120 need a third.
TEST(Md5, LengthsAroundThePaddingAndBlockBoundaries)
{
    const std::pair<int, std::string> cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {120, "5f61c0ccad4cac44c75ff505e1f1e537"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5_of(std::string(static_cast<std::size_t>(c.first), 'a')), c.second) << c.first << " bytes";
}

TEST(Md5, NulBytesAreDataAndLargeInputsStreamThroughWholeBlocks)
{
    // The length 5 is given because a string built from the literal alone would end at the NUL.
    EXPECT_EQ(md5_of(std::string("ab\0cd", 5)), "5d622b3d4d8cc07754fd386e7f29326e");

    // 1000003 bytes are 15625 whole blocks of 64 and 3 bytes over, so both the block loop and the
    // remainder are used.
    std::string big(1000003, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    EXPECT_EQ(md5_of(big), "1842c03d6faeb87aee097c047ead698b");
}

TEST(Md5, ZeroDigestBeforeUseEmptyMessageForNoBytesAndReplacement)
{
    Md5 md5;
    EXPECT_EQ(md5.to_hex(), std::string(32, '0'));

    md5.digest(nullptr, 0);
    EXPECT_EQ(md5.to_hex(), "d41d8cd98f00b204e9800998ecf8427e");
    // A negative length reads nothing rather than running off the buffer.
    md5.digest("abc", -5);
    EXPECT_EQ(md5.to_hex(), "d41d8cd98f00b204e9800998ecf8427e");

    // The second call starts afresh: the result is that of "abc", not of "aabc".
    md5.digest("a", 1);
    md5.digest("abc", 3);
    EXPECT_EQ(md5.to_hex(), "900150983cd24fb0d6963f7d28e17f72");
}
