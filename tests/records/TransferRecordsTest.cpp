/*
 * Checks the archive layouts of a transfer job and of the transfer record that nests it. A job has
 * six texts, two flags and the type, followed by four address texts as long as text 1 is empty. A
 * record has six items of its own and then the job, and in the extended layout two more numbers.
 * The text does not say which layout it has, so the reader must be constructed for the right one.
 */
#include "RecordArchive.h"
#include "VL_File_Transfer_Data.h"
#include "core/records/TransferRecord.h"

#include <gtest/gtest.h>

namespace {

// Leaves texts 1 and 2 empty, because a filled text 1 would keep the address texts out of the
// archive.
VL_File_Transfer_Data sample_job()
{
    VL_File_Transfer_Data job;
    job.set_text3("/home/u/a b.txt");
    job.set_text4("D:\\in");
    job.set_text5("me");
    job.set_text6("\xD6\xD0");
    job.set_flag1(true);
    job.set_type(200);
    job.set_local_ip("10.0.0.1");
    job.set_local_instance("@C++3381|AAAA");
    job.set_peer_ip("10.0.0.2");
    job.set_peer_instance("@C++3381|BBBB");
    // Differs from the default 0 to show that the option is lost in an archive but kept by
    // swap_sides.
    job.set_option(7);
    return job;
}

// Compares all fields, including the option and flag 2, so a caller must first adjust the expected
// job for what does not travel.
void expect_same(const VL_File_Transfer_Data& a, const VL_File_Transfer_Data& b)
{
    EXPECT_EQ(a.text1(), b.text1());
    EXPECT_EQ(a.text2(), b.text2());
    EXPECT_EQ(a.text3(), b.text3());
    EXPECT_EQ(a.text4(), b.text4());
    EXPECT_EQ(a.text5(), b.text5());
    EXPECT_EQ(a.text6(), b.text6());
    EXPECT_EQ(a.local_ip(), b.local_ip());
    EXPECT_EQ(a.local_instance(), b.local_instance());
    EXPECT_EQ(a.peer_ip(), b.peer_ip());
    EXPECT_EQ(a.peer_instance(), b.peer_instance());
    EXPECT_EQ(a.flag1(), b.flag1());
    EXPECT_EQ(a.flag2(), b.flag2());
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.option(), b.option());
}

} // namespace

TEST(VL_File_Transfer_Data, NewRecordArchivesWithAddressTexts)
{
    VL_File_Transfer_Data job;
    EXPECT_EQ(archive_of(job), std::string(kHeader) + " 0 0" + empty_texts(6) + " 0 0 0" + empty_texts(4) + "\n");
}

TEST(VL_File_Transfer_Data, FilledRecordGoldenBytesAndReadBack)
{
    VL_File_Transfer_Data job = sample_job();
    const std::string text = archive_of(job);
    // The two empty items after the prefix are texts 1 and 2. Next come texts 3 to 6, flag 1 as 1,
    // flag 2 as 0, the type 200, then IP and instance of the local side and of the peer.
    EXPECT_EQ(text, std::string(kHeader) +
                        " 0 0 0  0  15 /home/u/a b.txt 5 D:\\in 2 me 2 \xD6\xD0 1 0 200"
                        " 8 10.0.0.1 13 @C++3381|AAAA 8 10.0.0.2 13 @C++3381|BBBB\n");
    VL_File_Transfer_Data read;
    ASSERT_TRUE(read_back(text, read));
    VL_File_Transfer_Data expected = sample_job();
    expected.set_option(0); // the option int never travels
    expect_same(read, expected);
}

TEST(VL_File_Transfer_Data, ReservedTextHidesTheAddressTexts)
{
    // Texts 1 and 2 are set by no one here; a record holding one comes from elsewhere.
    const std::string text = std::string(kHeader) + " 0 0 1 x 0  2 /a 0  0  0  1 0 100 8 10.0.0.9\n";
    VL_File_Transfer_Data read;
    ASSERT_TRUE(read_back(text, read));
    EXPECT_EQ(read.text1(), "x");
    EXPECT_EQ(read.text3(), "/a");
    EXPECT_TRUE(read.flag1());
    EXPECT_EQ(read.type(), 100);
    EXPECT_EQ(read.local_ip(), "");
    // Writing follows the same rule, so the address texts are left out and not written as empty
    // ones.
    EXPECT_EQ(archive_of(read), std::string(kHeader) + " 0 0 1 x 0  2 /a 0  0  0  1 0 100\n");
}

TEST(VL_File_Transfer_Data, SecondFlagIsAlwaysWrittenFalse)
{
    VL_File_Transfer_Data job;
    job.set_flag2(true);
    // The setter does not take true, so a set flag can enter a job just by reading.
    EXPECT_FALSE(job.flag2());
    // A peer's record with the flag set: written back, it is false.
    VL_File_Transfer_Data read;
    ASSERT_TRUE(read_back(std::string(kHeader) + " 0 0" + empty_texts(6) + " 0 1 0" + empty_texts(4), read));
    EXPECT_EQ(archive_of(read), std::string(kHeader) + " 0 0" + empty_texts(6) + " 0 0 0" + empty_texts(4) + "\n");
    // Writing resets the flag in the record too, not just in the text.
    EXPECT_FALSE(read.flag2());
}

// Swapping exchanges texts 3 and 4, texts 5 and 6, and the addresses of both sides. The flag and
// the option stay.
TEST(VL_File_Transfer_Data, SwapSidesMirrorsTheJob)
{
    // Types below 1000 gain 1000 and the others lose it: 999 becomes 1999 and 1000 becomes 0. For
    // these pairs a second swap restores the first type.
    const std::pair<int, int> types[] = {{200, 1200}, {1200, 200}, {999, 1999}, {1000, 0},
                                         {100, 1100}, {1101, 101}, {202, 1202}, {0, 1000}};
    for (const auto& t : types) {
        VL_File_Transfer_Data job = sample_job();
        job.set_type(t.first);
        VL_File_Transfer_Data swapped = job;
        swapped.swap_sides();
        EXPECT_EQ(swapped.type(), t.second) << t.first;
        EXPECT_EQ(swapped.text3(), job.text4());
        EXPECT_EQ(swapped.text4(), job.text3());
        EXPECT_EQ(swapped.text5(), job.text6());
        EXPECT_EQ(swapped.text6(), job.text5());
        EXPECT_EQ(swapped.local_ip(), job.peer_ip());
        EXPECT_EQ(swapped.peer_ip(), job.local_ip());
        EXPECT_EQ(swapped.local_instance(), job.peer_instance());
        EXPECT_EQ(swapped.peer_instance(), job.local_instance());
        EXPECT_EQ(swapped.flag1(), job.flag1());
        EXPECT_EQ(swapped.option(), job.option());
        swapped.swap_sides();
        expect_same(swapped, job);
    }
}

TEST(TransferRecord, ArchiveNestsTheJobAndCarriesTheTailOnlyWithItsFlag)
{
    TransferRecord record(true);
    record.set_state(TransferRecord::Done);
    record.set_percent(100);
    // 5000000000 does not fit in 32 bits, and the sync time 4000000000 below fits just as
    // unsigned, so a narrower type would show up in the text.
    record.set_bytes_done(5000000000LL);
    record.set_time_text("2026/12/12 11:00:00");
    record.set_speed_text("0K/s");
    record.set_key("0123456789abcdef0123456789abcdef");
    record.set_auto_sync(-4);
    record.set_sync_time(4000000000u);
    const std::string body = " 2 100 5000000000 19 2026/12/12 11:00:00 4 0K/s 32 0123456789abcdef0123456789abcdef";
    const std::string job = " 0 0" + empty_texts(6) + " 0 0 0" + empty_texts(4);
    // Two records in one archive: the class prefixes of the record and of the nested job appear once.
    const std::string text = archive_of(record, record);
    // The first record uses the job string with its prefix. For the second the job is spelled out
    // without it, since the class is already known to the archive.
    EXPECT_EQ(text, std::string(kHeader) + " 0 0" + body + job + " -4 4000000000" + body + empty_texts(6) +
                        " 0 0 0" + empty_texts(4) + " -4 4000000000\n");

    TransferRecord first(true), second(true);
    ASSERT_TRUE(read_back(text, first, second));
    EXPECT_EQ(second.state(), 2);
    EXPECT_EQ(second.bytes_done(), 5000000000LL);
    EXPECT_EQ(second.key(), record.key());
    EXPECT_EQ(second.auto_sync(), -4);
    EXPECT_EQ(second.sync_time(), 4000000000u);

    TransferRecord short_form(false);
    short_form.set_speed_text("x");
    // The short layout ends with the job. State, percent and bytes are 0, the time is empty, and
    // "x" is the speed text before the empty key.
    EXPECT_EQ(archive_of(short_form), std::string(kHeader) + " 0 0 0 0 0 0  1 x 0 " + job + "\n");
}

TEST(TransferRecord, ShortLayoutReadsSevenItemsAndIsUpgradedToNine)
{
    const std::string job = " 0 0" + empty_texts(6) + " 0 0 0" + empty_texts(4);
    // The seven items are state 1, percent 40, 123 bytes, an empty time, the speed text, the key
    // and the job.
    const std::string seven = std::string(kHeader) + " 0 0 1 40 123 0  7 a speed 32 0123456789abcdef0123456789abcdef" + job;
    TransferRecord read(false);
    std::string after;
    // The reader must be built with false: an extended one would take the 4 of " 4 next" for the
    // auto-sync value.
    ASSERT_TRUE(read_back(seven + " 4 next", read, after));
    EXPECT_EQ(after, "next") << "the short layout reads nothing past the job";
    EXPECT_EQ(read.state(), 1);
    EXPECT_EQ(read.percent(), 40);
    EXPECT_EQ(read.bytes_done(), 123);
    EXPECT_EQ(read.speed_text(), "a speed");
    // What the list loader does with an older file: no auto-sync, then the extended layout.
    read.set_auto_sync(0);
    read.set_extended(true);
    // The rewritten text equals the old one plus two zeros, for auto-sync and sync time, so the
    // upgrade changes nothing before them.
    EXPECT_EQ(archive_of(read), seven + " 0 0\n");
    // A copy keeps the layout.
    TransferRecord copy(false);
    copy = read;
    EXPECT_TRUE(copy.extended());
}
