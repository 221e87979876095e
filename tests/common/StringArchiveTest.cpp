/*
 * Tests StringArchive, whose constructor text picks the mode: an empty text makes a writer, a
 * non-empty one, even a lone blank, a reader. Written items are collected behind the archive
 * header and returned by text(); a reader hands them back in order, and calls that fail or don't
 * suit the mode yield empty results instead of an error.
 */
#include "StringArchive.h"

#include <gtest/gtest.h>

TEST(StringArchive, WriterGoldenTexts)
{
    struct Case {
        std::vector<std::string> strings;
        std::vector<int> ints; // written after the strings
        std::string text;
    };
    // Unlike the text from archive_to_text, no line end follows the last item. An empty string
    // ends in the blank after its length, so the final 0 keeps one.
    const Case cases[] = {
        {{}, {}, "22 serialization::archive 10"},
        {{"duvrek"}, {1000}, "22 serialization::archive 10 6 duvrek 1000"},
        {{""}, {5}, "22 serialization::archive 10 0  5"},
        {{"a b#c,d"}, {}, "22 serialization::archive 10 7 a b#c,d"},
        {{"duvrek", ""}, {}, "22 serialization::archive 10 6 duvrek 0 "},
    };
    for (const Case& c : cases) {
        StringArchive writer("");
        for (const std::string& s : c.strings)
            writer.write_string(s);
        for (int i : c.ints)
            writer.write_int(i);
        EXPECT_EQ(writer.text(), c.text);
        EXPECT_EQ(writer.text(), c.text) << "text() twice must give the same";
    }
}

TEST(StringArchive, ReaderGivesItemsThenEmptyResults)
{
    StringArchive reader("22 serialization::archive 10 6 duvrek 1000");
    EXPECT_EQ(reader.read_string(), "duvrek");
    EXPECT_EQ(reader.read_int(), 1000);
    // The items are used up here; each kind of read then gives its own empty value.
    EXPECT_EQ(reader.read_int(), 0);
    EXPECT_EQ(reader.read_string(), "");
    EXPECT_FALSE(reader.read_flag());

    StringArchive spaced("22 serialization::archive 10 0  5");
    EXPECT_EQ(spaced.read_string(), "");
    EXPECT_EQ(spaced.read_int(), 5);

    StringArchive trailing_empty("22 serialization::archive 10 6 duvrek 0 ");
    EXPECT_EQ(trailing_empty.read_string(), "duvrek");
    EXPECT_EQ(trailing_empty.read_string(), "");
}

TEST(StringArchive, BadTextsAndWrongModesYieldEmptyResults)
{
    for (const char* text : {"hello", " ", "22 serialization::archive 11 6 duvrek", "22 serialization::archive 10 9999999999 x"}) {
        StringArchive reader(text);
        EXPECT_TRUE(reader.is_reader());
        EXPECT_EQ(reader.read_string(), "") << text;
        EXPECT_EQ(reader.read_int(), 0) << text;
        EXPECT_EQ(reader.text(), "") << text;
    }
    StringArchive reader("22 serialization::archive 10 6 duvrek");
    reader.write_string("ignored");
    reader.write_int(7);
    // The ignored writes did not move the reading position or change the text.
    EXPECT_EQ(reader.read_string(), "duvrek");

    StringArchive writer("");
    EXPECT_EQ(writer.read_string(), "");
    EXPECT_EQ(writer.read_int(), 0);
    writer.write_int(3);
    EXPECT_EQ(writer.text(), "22 serialization::archive 10 3");
}

TEST(StringArchive, RoundTripsABlockWithChineseGbkBytes)
{
    // Length 9 is 4 + 1 + 4 bytes; the blank inside is kept because the reader goes by the length.
    const std::string gbk("\xb9\xb2\xcf\xed \xb4\xf2\xd3\xa1", 9);
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(1002);
    writer.write_string(gbk);
    StringArchive reader(writer.text());
    EXPECT_EQ(reader.read_string(), "duvrek");
    EXPECT_EQ(reader.read_int(), 1002);
    EXPECT_EQ(reader.read_string(), gbk);
}
