/*
 * Checks small text helpers on fixed inputs: copying into a bounded buffer, number conversion,
 * removing a character in place, and picking fields out of an instance id.
 */
#include "TextHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BoundedAppend, CopiesAtMostSizeMinusOneAndReturnsFullLength)
{
    struct Case {
        std::size_t length;
        std::size_t kept;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{1024, 1024}, Case{1025, 1024}, Case{5000, 1024}}) {
        const std::string source(c.length, 'a');
        char buffer[kBlockSize + 8];
        // With no zero byte beforehand, strlen shows that the helper put the terminator itself;
        // the 8 spare bytes make an overrun visible.
        std::memset(buffer, 'Z', sizeof buffer);
        // The result is the source length, 5000 even where 1024 are kept, so a cut can be
        // detected.
        EXPECT_EQ(bounded_append(buffer, source.c_str(), kBlockSize), static_cast<int>(c.length));
        EXPECT_EQ(std::strlen(buffer), c.kept);
        EXPECT_EQ(buffer[kBlockSize], 'Z') << "wrote past the buffer for length " << c.length;
    }
}

TEST(BoundedAppend, NullSourceGivesMinusTenAndEmptyBuffer)
{
    char buffer[16] = "old";
    EXPECT_EQ(bounded_append(buffer, nullptr, sizeof buffer), -10);
    EXPECT_STREQ(buffer, "");
}

TEST(Numbers, AtoiRules)
{
    EXPECT_EQ(string_to_int("12ab"), 12);
    EXPECT_EQ(string_to_int(""), 0);
    EXPECT_EQ(string_to_int("-3"), -3);
    EXPECT_EQ(string_to_int("  +7"), 7);
    EXPECT_EQ(string_to_int("x1"), 0);
    EXPECT_EQ(string_to_int("99999999999999999999"), 2147483647);
    EXPECT_EQ(int_to_string(-42), "-42");
}

TEST(RemoveChar, ClosesGaps)
{
    char buffer[] = "a/b/c";
    EXPECT_EQ(remove_char('/', buffer), 2);
    EXPECT_STREQ(buffer, "abc");
}

TEST(InstanceId, MachineKeyAndVersion)
{
    EXPECT_EQ(second_bar_field("@C++3381|3F2A0B9C7E1D4A6BC"), "3F2A0B9C7E1D4A6B");
    EXPECT_EQ(second_bar_field("x"), "");
    // 17 characters after the bar gave 16 above, yet 1100 give 1024, so 16 is not a fixed limit.
    EXPECT_EQ(second_bar_field("a|" + std::string(1100, 'k')), std::string(1024, 'k'));
    EXPECT_EQ(instance_version("@C++3381|X"), 3381);
    EXPECT_EQ(instance_version("3381|X"), 0);
    EXPECT_EQ(instance_version("@C++3381"), 0);
    EXPECT_TRUE(has_question_mark("ab?c"));
    // The mark sits at index 1024, past the part searched.
    EXPECT_FALSE(has_question_mark(std::string(1024, 'a') + "?"));
}
