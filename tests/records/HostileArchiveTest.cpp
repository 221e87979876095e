// Archives from peers and files are untrusted: cut short, lying about lengths and counts, or holding values
// a field cannot have. Each must read or fail cleanly, never crash or allocate what the input claims.

#include "RecordArchive.h"
#include "VL_File_Transfer_Data.h"
#include "core/records/ShareFile.h"
#include "core/records/SharePrint.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/DK_Chitchat_MSG_Text.h"
#include "core/records/Share_Comment_Data.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "core/records/TransferRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

// Takes the record by value because archive_of needs a modifiable lvalue: callers can then pass
// temporaries, and changes made by writing stay in the copy. Record must be default constructible,
// and its default form must read the layout that was written.
template <class Record>
void every_truncation_reads_or_fails(Record written)
{
    const std::string text = archive_of(written);
    // Cuts run from the empty text to one byte short of the whole. A cut inside a number can leave
    // a shorter valid number, and the last cut may drop no more than the closing newline, so
    // success is allowed here.
    for (std::size_t length = 0; length < text.size(); ++length) {
        Record read;
        read_back(text.substr(0, length), read); // the result may be either; it must not crash
    }
    // The uncut text has to read, otherwise the loop could pass on text that was never valid.
    Record whole;
    EXPECT_TRUE(read_back(text, whole));
}

} // namespace

TEST(HostileArchive, EveryTruncationOfEveryRecordReadsOrFails)
{
    UserInformation_Model user;
    user.set_account("a@b.c");
    every_truncation_reads_or_fails(user);
    VL_File_Transfer_Data job;
    job.set_text3("/x y");
    every_truncation_reads_or_fails(job);
    // Two grants put cuts inside the list as well as inside single fields.
    ShareFile share;
    share.permissions().push_back(FilePermission("a", 1));
    share.permissions().push_back(FilePermission("b", 2));
    every_truncation_reads_or_fails(share);
    SharePrint print;
    print.permissions().push_back(FilePermission("a", 1));
    print.set_remark("r");
    every_truncation_reads_or_fails(print);
    every_truncation_reads_or_fails(TransferRecord(true));
    dk_Chitchat_MSG msg;
    msg.set_text("hello");
    every_truncation_reads_or_fails(msg);
    every_truncation_reads_or_fails(DK_Chitchat_MSG_Text("x", true));
    every_truncation_reads_or_fails(Share_Comment_Data());
}

// Each case damages one item of an otherwise plausible archive and expects read_back to return
// false. The count cases claim 2147483647 entries while the input holds one, so the reader has to
// stop when the input runs out.
TEST(HostileArchive, LiesAreRefusedQuickly)
{
    const std::string h = kHeader;
    struct Case {
        const char* what;
        std::function<bool()> read;
    };
    // The lambdas capture h by reference, which holds because they are called before this function
    // returns.
    const Case cases[] = {
        {"text length of 999999999", [&] { UserInformation_Model u; return read_back(h + " 0 0 338100 0 3 0 999999999 abc", u); }},
        {"text length beyond 64 bits", [&] { UserInformation_Model u; return read_back(h + " 0 0 338100 0 3 0 99999999999999999999999 a", u); }},
        {"negative text length", [&] { UserInformation_Model u; return read_back(h + " 0 0 338100 0 3 0 -5 abc", u); }},
        {"flag of 2", [&] { UserInformation_Model u; return read_back(h + " 0 0 338100 0 3 2" + empty_texts(10), u); }},
        {"flag of 2 in a job", [&] { VL_File_Transfer_Data j; return read_back(h + " 0 0" + empty_texts(6) + " 2 0 0" + empty_texts(4), j); }},
        {"grant count past the input", [&] { ShareFile s; return read_back(h + " 0 0 0 0" + empty_texts(5) + " 3 0 338100 1 o 2147483647 0 0 1 a 1", s); }},
        {"printer grant count past the input", [&] { SharePrint p; return read_back(h + " 0 0 1 o 1 p 2147483647 0 0 1 a 1", p); }},
        {"old printer account count past the input", [&] { SharePrint_old p; return read_back(h + " 0 0 1 o 1 p 2147483647 1 a", p); }},
        {"header of library version 11", [&] { UserInformation_Model u; return read_back("22 serialization::archive 11 0 0 338100 0 3 0" + empty_texts(10), u); }},
        {"not an archive", [&] { UserInformation_Model u; return read_back("hello", u); }},
        {"int where a number is too large", [&] { TransferRecord r; return read_back(h + " 0 0 99999999999 0 0", r); }},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.read()) << c.what;
        // The time limit catches a reader that does get to false, but only after working through
        // or allocating the claimed size.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
    }
}

// A negative count is treated as an empty list, unlike a count that is too large, which fails the
// read.
TEST(HostileArchive, NegativeCountsReadNoRecords)
{
    ShareFile share;
    std::string next;
    // After the count -7 come the empty share id and the empty reserved text. No grant prefix
    // follows, since there is no grant, and next shows that the reader is still in step with the
    // input.
    ASSERT_TRUE(read_back(std::string(kHeader) + " 0 0 0 0" + empty_texts(5) + " 3 0 338100 1 o -7 0  0  4 next", share, next));
    EXPECT_TRUE(share.permissions().empty());
    EXPECT_EQ(next, "next");
}
