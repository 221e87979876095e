// Unpacking archives that come from friends and from the update server: hostile entries are refused before
// anything is written, and nothing ever lands outside the target folder.

#include "../../libs/ZLibWrapLib/ZLibWrapLib.h"
#include "CodePage.h"
#include "ZipFixtures.h"
#include "ZipFolder.h"

#include <QTemporaryDir>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace zipfixture;
using zipwrap::ExtractLimits;
using zipwrap::ZipError;

namespace {

// Turns a UTF-8 literal into the bytes of an unmarked archive name: first to wide characters, then
// through wide_to_oem. The tests use it only where utf8_flag stays false, so the reader has to go
// by the code page instead of UTF-8.
std::string local_bytes(const std::string& utf8)
{
    return wide_to_oem(utf8_to_wide(utf8));
}

// The library as the programs load it.
class Exports {
public:
    // RTLD_NOW makes a library with unresolved symbols fail here and not at the first call;
    // RTLD_LOCAL keeps its symbols out of the test's own scope. A failed load leaves both function
    // pointers null, which loaded() reports.
    Exports()
    {
        handle_ = dlopen(VL_PROGRAM_DIR "/libZLibWrapLib.so", RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) {
            extract_ = reinterpret_cast<ZipExtractFunction>(dlsym(handle_, "ZipExtract"));
            zw_extract_ = reinterpret_cast<ZipExtractFunction>(dlsym(handle_, "ZWZipExtract"));
        }
    }
    // Unloading makes extract_ and zw_extract_ dangle, so calls are only valid while this object
    // lives.
    ~Exports()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    // Check this before extract() or zw_extract(): both call through their pointer without looking
    // at it.
    bool loaded() const { return extract_ != nullptr && zw_extract_ != nullptr; }
    int extract(const std::string& archive, const std::string& folder) const
    {
        // The two wide strings are temporaries that last until the end of the full expression, so
        // their c_str() pointers stay valid during the call.
        return extract_(utf8_to_wide(archive).c_str(), utf8_to_wide(folder).c_str());
    }
    int zw_extract(const std::string& archive, const std::string& folder) const
    {
        return zw_extract_(utf8_to_wide(archive).c_str(), utf8_to_wide(folder).c_str());
    }

private:
    void* handle_ = nullptr;
    ZipExtractFunction extract_ = nullptr;
    ZipExtractFunction zw_extract_ = nullptr;
};

// Gives a test its own temporary tree: root_ holds the archive and outer_, and outer_ holds the
// target. With the archive kept outside outer_, whatever snapshot(outer_) shows came from an
// extraction or from the test's own setup.
class ZipExtractTest : public ::testing::Test {
protected:
    // target_ is only named here, not created, so a test can tell whether extraction made the
    // folder and whether a refusal took it away again.
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path().toStdString();
        outer_ = root_ + "/outer";
        target_ = outer_ + "/target";
        archive_ = root_ + "/in.zip";
        fs::create_directory(outer_);
    }

    // Each call replaces the previous archive, since write_file truncates; that lets a loop of
    // cases reuse the one path.
    void write_archive(const std::vector<Entry>& entries) { write_file(archive_, build(entries)); }

    QTemporaryDir temp_;
    std::string root_;
    std::string outer_;
    std::string target_;
    std::string archive_;
};

// One archive that must be refused, with the error it must give. The entries come from a function,
// which receives outer_ for absolute names and link targets and runs only when its case does, so
// the large bombs are not all held at once.
struct RefusedCase {
    const char* label;
    std::function<std::vector<Entry>(const std::string& outer)> entries;
    ZipError expected;
};

TEST_F(ZipExtractTest, HostileArchivesAreRefusedAndWriteNothing)
{
    Exports exports;
    ASSERT_TRUE(exports.loaded());
    // 2^30 bytes is 1024 whole MiB, which zero_bomb requires; it throws for a size that is no
    // multiple of one MiB.
    const std::uint64_t gib = std::uint64_t(1) << 30;
    const std::vector<RefusedCase> cases = {
        {"dot-dot", [](const std::string&) { return std::vector<Entry>{file("../evil", "x")}; },
         ZipError::UnsafeName},
        {"dot-dot inside",
         [](const std::string&) { return std::vector<Entry>{file("ok.txt", "ok"), file("a/../../evil", "x")}; },
         ZipError::UnsafeName},
        {"backslash dot-dot", [](const std::string&) { return std::vector<Entry>{file("..\\evil", "x")}; },
         ZipError::UnsafeName},
        {"absolute",
         [](const std::string& outer) { return std::vector<Entry>{file(outer + "/absolute_evil", "x")}; },
         ZipError::UnsafeName},
        {"drive letter", [](const std::string&) { return std::vector<Entry>{file("C:\\evil", "x")}; },
         ZipError::UnsafeName},
        {"link then a file through it",
         [](const std::string& outer) {
             // The order matters: if the link were created, the second entry would be written
             // through it and appear as outer/evil, where the snapshot would find it.
             return std::vector<Entry>{symlink("link", outer), file("link/evil", "x")};
         },
         ZipError::LinkEntry},
        {"windows reparse point",
         [](const std::string&) {
             // With DOS as the origin, the low bits of the external field are Windows attributes:
             // 0x400 marks a reparse point and 0x10 a directory. No Unix link mode is set, so a
             // check of the mode alone would miss this entry.
             Entry entry = file("junction", "");
             entry.opsys = kOpsysDos;
             entry.external = 0x400 | 0x10;
             return std::vector<Entry>{entry};
         },
         ZipError::LinkEntry},
        {"1 GiB bomb", [gib](const std::string&) { return std::vector<Entry>{zero_bomb("bomb.bin", gib, gib)}; },
         ZipError::TooLarge},
        {"1 GiB bomb declaring 1 KiB",
         [gib](const std::string&) {
             // The header admits to 1024 bytes while the data inflates to 2^30, so adding up
             // declared sizes would not catch it. The honest first entry shows that files ahead of
             // the bad one do not stay behind either.
             return std::vector<Entry>{file("first.txt", "first"), zero_bomb("bomb.bin", gib, 1024)};
         },
         ZipError::TooLarge},
        {"name that is no text",
         [](const std::string&) { return std::vector<Entry>{file("\xFF\xFF.txt", "x")}; }, ZipError::UnsafeName},
        {"file where a folder is needed",
         [](const std::string&) { return std::vector<Entry>{file("a", "x"), file("a/b", "y")}; },
         ZipError::Conflict},
        {"checksum mismatch",
         [](const std::string&) {
             // The data inflates correctly and only the declared CRC is off: flipping its lowest
             // bit guarantees a mismatch whatever the true value is.
             Entry entry = deflated_file("data.txt", "hello hello hello");
             entry.declared_crc ^= 1;
             return std::vector<Entry>{file("ok.txt", "ok"), entry};
         },
         ZipError::ReadFailed},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        write_archive(c.entries(outer_));
        const zipwrap::ZipResult result = zipwrap::extract_archive(archive_, target_);
        EXPECT_EQ(result.error, c.expected) << result.message;
        // The target was created by the call and is gone again with everything in it.
        EXPECT_TRUE(snapshot(outer_).empty());
        // A name that climbs one level, such as ../evil, would land in outer_ and show in the
        // snapshot above; this looks one level higher, beside the archive.
        EXPECT_FALSE(fs::exists(root_ + "/evil"));

        // The same archive goes through both exported functions, which report refusal as 0 and
        // must leave the tree just as empty.
        EXPECT_EQ(exports.extract(archive_, target_), 0);
        EXPECT_EQ(exports.zw_extract(archive_, target_), 0);
        EXPECT_TRUE(snapshot(outer_).empty());
    }
}

TEST_F(ZipExtractTest, RefusedArchiveLeavesExistingFilesAsTheyWere)
{
    fs::create_directory(target_);
    write_file(target_ + "/keep.txt", "old");
    // The bomb stands last, after an entry that would replace keep.txt and one that needs a new
    // folder. It inflates to 64 MiB but declares 100 bytes.
    write_archive({file("keep.txt", "new"), file("sub/new.txt", "n"),
                   zero_bomb("bomb.bin", std::uint64_t(64) << 20, 100)});

    EXPECT_EQ(zipwrap::extract_archive(archive_, target_).error, ZipError::TooLarge);

    // The snapshot starts at outer_, so the target itself is listed: a folder that existed before
    // the call must survive a refusal. No target/sub may appear, and keep.txt must still read
    // "old".
    const std::map<std::string, std::string> expected = {{"target", "D"}, {"target/keep.txt", "F:old"}};
    EXPECT_EQ(snapshot(outer_), expected);
}

TEST_F(ZipExtractTest, LinkAlreadyInTheTargetIsNotFollowed)
{
    fs::create_directories(target_);
    fs::create_directory(outer_ + "/elsewhere");
    // This link is on disk before extraction and the archive holds only a plain file, so the
    // expected error is Conflict, not LinkEntry. Following it would put evil into elsewhere.
    fs::create_directory_symlink(outer_ + "/elsewhere", target_ + "/sub");
    write_archive({file("sub/evil", "x")});

    EXPECT_EQ(zipwrap::extract_archive(archive_, target_).error, ZipError::Conflict);
    EXPECT_TRUE(fs::is_empty(outer_ + "/elsewhere"));
}

TEST_F(ZipExtractTest, UnmarkedNamesAreReadInTheCodePage)
{
    const std::string chinese_folder = "作业目录";
    // One archive mixes unmarked code-page names, a marked UTF-8 name and plain ASCII, so the
    // decoding has to be chosen entry by entry and not once for the archive.
    write_archive({folder(local_bytes(chinese_folder) + "/"),
                   file(local_bytes(chinese_folder + "/第1页.bmp"), "page"),
                   [] {
                       Entry marked = file("日本語.txt", "marked");
                       marked.utf8_flag = true;
                       return marked;
                   }(),
                   file("plain/ascii.txt", "ascii"), file("./dot/./x.txt", "dots"), folder("empty/")});

    const zipwrap::ZipResult result = zipwrap::extract_archive(archive_, target_);
    ASSERT_TRUE(result.ok()) << result.message;
    // "plain" and "dot" have no entries of their own, so missing parents must be created;
    // "./dot/./x.txt" must lose its dot parts and become dot/x.txt.
    const std::map<std::string, std::string> expected = {
        {"作业目录", "D"},         {"作业目录/第1页.bmp", "F:page"}, {"日本語.txt", "F:marked"},
        {"plain", "D"},            {"plain/ascii.txt", "F:ascii"},   {"dot", "D"},
        {"dot/x.txt", "F:dots"},   {"empty", "D"}};
    EXPECT_EQ(snapshot(target_), expected);
}

TEST_F(ZipExtractTest, UnmarkedFourByteCharacterOfTheCodePage)
{
    // U+20000 in GB18030; GBK has no such character.
    const std::string four_byte("\x95\x32\x82\x36", 4);
    // The conversion serves as a probe: where the code page in use cannot decode these four bytes
    // the test is skipped, since the extraction could not produce the name either.
    try {
        acp_to_wide(four_byte);
    } catch (const CodePageError&) {
        GTEST_SKIP() << "the 8-bit code page cannot hold U+20000";
    }
    write_archive({file(four_byte + ".txt", "rare")});
    const zipwrap::ZipResult result = zipwrap::extract_archive(archive_, target_);
    ASSERT_TRUE(result.ok()) << result.message;
    // F0 A0 80 80 is the UTF-8 form of U+20000, so the four code-page bytes must have been decoded
    // as one character.
    EXPECT_EQ(read_file(target_ + "/\xF0\xA0\x80\x80.txt"), "rare");
}

TEST_F(ZipExtractTest, ExtractionReplacesFilesAndKeepsTheRest)
{
    fs::create_directories(target_);
    write_file(target_ + "/a.txt", "old");
    write_file(target_ + "/other.txt", "other");
    Entry script = deflated_file("bin/run.sh", "#!/bin/sh\n");
    // The Unix mode sits in the upper 16 bits: a regular file with rwxr-xr-x. The snapshot shows
    // the owner's execute bit as "+x", while a.txt keeps the default 0644 and gets no such mark.
    script.external = 0100755u << 16;
    write_archive({file("a.txt", "new"), script});

    // The trailing slash is deliberate: a target spelled this way must work like one without it.
    ASSERT_TRUE(zipwrap::extract_archive(archive_, target_ + "/").ok());
    const std::map<std::string, std::string> expected = {
        {"a.txt", "F:new"}, {"other.txt", "F:other"}, {"bin", "D"}, {"bin/run.sh", "F:#!/bin/sh\n+x"}};
    EXPECT_EQ(snapshot(target_), expected);
}

TEST_F(ZipExtractTest, LimitsOnSizeEntriesAndFreeSpace)
{
    // The archive adds up to 600 + 600 + 0 = 1200 bytes in 3 entries, the figures the limits below
    // are set against.
    write_archive({file("one", std::string(600, 'a')), file("two", std::string(600, 'b')), folder("d/")});
    struct LimitCase {
        const char* label;
        ExtractLimits limits;
        ZipError expected;
    };
    ExtractLimits size_bound;
    // 1000 lies between one file and two: "one" fits by itself, and only the sum of 1200 goes
    // over.
    size_bound.max_total_bytes = 1000;
    ExtractLimits entry_bound;
    entry_bound.max_entries = 2;
    ExtractLimits no_room;
    // Half the 64-bit range is more than a disk has free, yet adding the 1200 bytes to it does not
    // wrap around.
    no_room.free_space_reserve = UINT64_MAX / 2;
    ExtractLimits just_fits;
    // Both bounds equal the archive's own figures, so a limit that is reached but not passed must
    // be accepted.
    just_fits.max_total_bytes = 1200;
    just_fits.max_entries = 3;
    const std::vector<LimitCase> cases = {{"size", size_bound, ZipError::TooLarge},
                                          {"entries", entry_bound, ZipError::TooManyEntries},
                                          {"free space", no_room, ZipError::NoSpace},
                                          {"exactly at the bounds", just_fits, ZipError::None}};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(target_);
        EXPECT_EQ(zipwrap::extract_archive(archive_, target_, c.limits).error, c.expected);
        // File "one" may exist only after success; a refusal that came after it was written would
        // leave it here.
        EXPECT_EQ(fs::exists(target_ + "/one"), c.expected == ZipError::None);
    }
}

TEST_F(ZipExtractTest, MissingOrForeignArchiveFails)
{
    EXPECT_EQ(zipwrap::extract_archive(root_ + "/missing.zip", target_).error, ZipError::OpenFailed);
    write_file(archive_, "this is not a zip archive at all");
    EXPECT_EQ(zipwrap::extract_archive(archive_, target_).error, ZipError::OpenFailed);
    // Neither failed open may leave a target folder behind.
    EXPECT_FALSE(fs::exists(target_));

    Exports exports;
    ASSERT_TRUE(exports.loaded());
    EXPECT_EQ(exports.extract(archive_, target_), 0);
    EXPECT_EQ(exports.extract("", target_), 0);
}

} // namespace
