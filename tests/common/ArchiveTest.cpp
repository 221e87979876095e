/*
 * Checks the text archive in both directions: records written through archive_to_text are compared
 * with fixed texts, and texts that are good, cut short or false in their lengths are read back.
 * One serialize in each record serves both writing and reading. The callbacks move the items,
 * while the reader's bool result tells whether header and items were accepted. The last test takes
 * the same path through a file on disk.
 */
#include "archive/ArchiveFiles.h"

#include <gtest/gtest.h>

#include <boost/serialization/string.hpp>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// Stand-ins with the shape of the program's records: a grant and a record that nests grants.
struct Grant {
    std::string account;
    int right = 0;
    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        // The order here is the order in the text for both directions, so a swapped pair would
        // still round-trip and only the fixed texts below would show it.
        ar & account & right;
    }
};

struct Holder {
    int version = 0;
    Grant first;
    Grant second;
    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & version & first & second;
    }
};

bool read_text(const std::string& text, const std::function<void(ArchiveIn&)>& read)
{
    return read_archive_text(text, read);
}

} // namespace

TEST(ArchiveOut, WritesLibraryVersionTenAndClassPrefixOncePerClass)
{
    EXPECT_EQ(archive_to_text([](ArchiveOut&) {}), "22 serialization::archive 10\n");
    // Read from the left: 0 0 is the class prefix, 3 is the byte count of abc, and 1 is right.
    EXPECT_EQ(archive_to_text([](ArchiveOut& ar) { ar << Grant{"abc", 1}; }),
              "22 serialization::archive 10 0 0 3 abc 1\n");
    EXPECT_EQ(archive_to_text([](ArchiveOut& ar) { ar << Grant{"abc", 1} << Grant{"x y", 2}; }),
              "22 serialization::archive 10 0 0 3 abc 1 3 x y 2\n");
    // A nested class gets its prefix where it is first met; a later outer record repeats neither.
    const Holder holder{338100, {"a", 1}, {"", 2}};
    // The first 0 0 belongs to Holder, the one after 338100 to Grant. The empty account is its
    // length 0, the blank that follows a length, no bytes, and the blank before 2, hence two
    // blanks in a row.
    EXPECT_EQ(archive_to_text([&](ArchiveOut& ar) { ar << holder << holder; }),
              "22 serialization::archive 10 0 0 338100 0 0 1 a 1 0  2 338100 1 a 1 0  2\n");
}

TEST(ArchiveIn, ReadsWhatTheWriterWrote)
{
    const Holder written{338100, {"我的 共享#1,a", -5}, {"", 7}};
    // The string after the record checks that reading stops exactly at the record's end; the
    // account may hold blanks, # and commas because its length says where it stops.
    const std::string text = archive_to_text([&](ArchiveOut& ar) { ar << written << std::string("tail"); });
    Holder read;
    std::string tail;
    ASSERT_TRUE(read_text(text, [&](ArchiveIn& ar) { ar >> read >> tail; }));
    EXPECT_EQ(read.version, 338100);
    EXPECT_EQ(read.first.account, written.first.account);
    EXPECT_EQ(read.first.right, -5);
    EXPECT_EQ(read.second.account, "");
    EXPECT_EQ(read.second.right, 7);
    EXPECT_EQ(tail, "tail");
}

TEST(ArchiveIn, AcceptsOlderHeadersAndRefusesNewerOnes)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    // The bad signature carries a matching length, 21 for its 21 characters, so the text itself
    // must be compared.
    const Case cases[] = {
        {"22 serialization::archive 10 3 abc", true},
        {"22 serialization::archive 9 3 abc", true},
        {"22 serialization::archive 11 3 abc", false},
        {"22 serialization::archive 18 3 abc", false},
        {"21 serialization::archiv 10 3 abc", false},
        {"hello", false},
        {" ", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string value;
        const bool ok = read_text(c.text, [&](ArchiveIn& ar) { ar >> value; });
        EXPECT_EQ(ok, c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, "abc");
        }
    }
}

TEST(ArchiveIn, RefusesHostileItemsWithoutLargeAllocations)
{
    struct Case {
        std::string text;
        const char* why;
    };
    const std::string header = "22 serialization::archive 10 ";
    const Case cases[] = {
        {header + "8000000000 ", "a 40-byte input whose text claims 8 GB"},
        {header + "999999999 abc", "a text longer than the input"},
        {header + "5 ab", "a truncated last text"},
        {header + "-1 ab", "a negative length"},
        {header + "3abc", "no blank after the length"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        std::string value;
        EXPECT_FALSE(read_text(c.text, [&](ArchiveIn& ar) { ar >> value; })) << c.why;
        // A reader that sized the string by the claimed length before looking at the bytes left
        // would show up here.
        EXPECT_LT(value.size(), 64u) << c.why;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.why;
    }
    // 29 header bytes and 11 for the number with its blank give the 40 named in the first case.
    ASSERT_EQ((header + "8000000000 ").size(), 40u);
}

TEST(ArchiveIn, FlagsAndIntsAreChecked)
{
    const std::string header = "22 serialization::archive 10 ";
    bool flag = false;
    int number = 0;
    EXPECT_TRUE(read_text(header + "1 42", [&](ArchiveIn& ar) { ar >> flag >> number; }));
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(read_text(header + "2", [&](ArchiveIn& ar) { ar >> flag; }));
    EXPECT_FALSE(read_text(header + "x", [&](ArchiveIn& ar) { ar >> number; }));
    EXPECT_FALSE(read_text(header + "7", [&](ArchiveIn& ar) { ar >> number >> number; })) << "read past the end";
}

TEST(ArchiveFiles, WritesAtomicallyAndReadsBack)
{
    char folder_template[] = "/tmp/vl-archive-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string path = std::string(folder_template) + "/list.dk";

    ASSERT_TRUE(write_archive_file(path, [](ArchiveOut& ar) { ar << 338100 << Grant{"abc", 1}; }));
    int version = 0;
    Grant grant;
    ASSERT_TRUE(read_archive_file(path, [&](ArchiveIn& ar) { ar >> version >> grant; }));
    EXPECT_EQ(version, 338100);
    EXPECT_EQ(grant.account, "abc");

    // A writer that fails half-way leaves the previous file untouched.
    EXPECT_FALSE(write_archive_file(path, [](ArchiveOut& ar) {
        ar << 1;
        throw std::runtime_error("disk full");
    }));
    // The failed writer had already sent 1, so 338100 shows that the old content is still there.
    // Reading just the first item counts as success.
    ASSERT_TRUE(read_archive_file(path, [&](ArchiveIn& ar) { ar >> version; }));
    EXPECT_EQ(version, 338100);

    EXPECT_FALSE(read_archive_file(path + ".missing", [](ArchiveIn&) {}));
    std::remove(path.c_str());
    rmdir(folder_template);
}
