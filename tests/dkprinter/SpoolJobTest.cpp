// A spooled job saved as EMF pages, on synthetic spool files: the pages' exact bytes and names, page marks at
// the scan's chunk boundary, long jobs, and the names the save question proposes and accepts.
#include "SpoolJob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

// An EMF spool file: the version, the offset of the first record, a little job information, then one record of
// type 12 per page holding the page's EMF (its header starts 01 00 00 00 6c 00 and has " EMF" at 40).
class Spool {
public:
    explicit Spool(uint32_t first_type = 12, uint32_t version = 0x10000)
        : first_type_(first_type)
    {
        put32(bytes_, version);
        put32(bytes_, 16);
        bytes_ += std::string(8, '\x7f');
    }

    // A page with payload bytes after its 44-byte head.
    void page(std::size_t payload)
    {
        const uint32_t type = starts_.empty() ? first_type_ : 12;
        put32(bytes_, type);
        put32(bytes_, uint32_t(8 + 44 + payload));
        starts_.push_back(bytes_.size());
        std::string head("\x01\x00\x00\x00\x6c\x00", 6);
        head += std::string(34, '\x22');
        head += " EMF";
        bytes_ += head;
        for (std::size_t i = 0; i < payload; ++i)
            bytes_ += char('a' + (starts_.size() + i) % 26);
    }

    // Lengthens the last page so that the next page starts at offset.
    void next_page_at(std::size_t offset)
    {
        ASSERT_GE(offset, bytes_.size() + 8);
        bytes_ += std::string(offset - 8 - bytes_.size(), 'z');
    }

    void save(const fs::path& path) const
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes_;
    }

    const std::string& bytes() const { return bytes_; }
    const std::vector<std::size_t>& starts() const { return starts_; }

private:
    uint32_t first_type_;
    std::string bytes_;
    std::vector<std::size_t> starts_;
};

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "spooljob-XXXXXX").string();
        path_ = mkdtemp(&pattern[0]) ? fs::path(pattern) : fs::path();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A temporary folder holding a spool folder and a folder for the pages.
class JobFolders : public TempFolder {
public:
    explicit JobFolders(const char* spool_name = "spool", const char* out_name = "out")
        : spool(path() / spool_name)
        , out(path() / out_name)
    {
        fs::create_directories(spool);
        fs::create_directories(out);
    }
    const fs::path spool;
    const fs::path out;
};

std::vector<uint64_t> as_offsets(const std::vector<std::size_t>& starts)
{
    return std::vector<uint64_t>(starts.begin(), starts.end());
}

// The whole action with a save question that answers with `answer` and records what it was asked.
struct SaveRun {
    std::string proposed;
    std::vector<std::string> opened;
    // Page 2's file as it was when page 1 was opened.
    std::string second_page_when_opened;
    bool asked = false;
    SaveJobOutcome outcome;
};

SaveRun run(const std::string& command_line, const fs::path& spool_folder, const std::string& answer,
        const std::string& type_text = "EMF  files (*.emf)", bool cancel = false)
{
    SaveRun result;
    SaveJobCalls calls;
    calls.ask_path = [&](const std::string& name, std::string& path, std::string& type) {
        result.asked = true;
        result.proposed = name;
        path = answer;
        type = type_text;
        return !cancel;
    };
    calls.open_file = [&](const std::string& path) {
        result.opened.push_back(path);
        const fs::path second = emf_page_file_name(path, 2);
        result.second_page_when_opened = fs::exists(second) ? read(second) : "(none)";
    };
    result.outcome = save_spool_job_as_emf(command_line, spool_folder.string(), calls);
    return result;
}

} // namespace

TEST(SpoolJob, ThreePagesAreSplitIntoTheirExactBytes)
{
    JobFolders dir;
    const fs::path& spool_folder = dir.spool;
    const fs::path& out = dir.out;
    Spool spool;
    spool.page(100);
    spool.page(3000);
    spool.page(7);
    spool.save(spool_folder / "00012.SPL");
    // An older page file of the same name is overwritten.
    std::ofstream(out / "job_002.emf") << "old";

    const SaveRun r = run("x VLprinter*job.docx", spool_folder, (out / "job").string());
    ASSERT_EQ(r.outcome.result, SaveJobOutcome::Result::written);
    EXPECT_EQ(r.proposed, "job");
    EXPECT_EQ(r.outcome.chosen_path, (out / "job.emf").string());
    EXPECT_EQ(r.outcome.pages, 3u);
    EXPECT_EQ(r.outcome.written, 3u);
    EXPECT_EQ(r.opened, std::vector<std::string> {(out / "job.emf").string()});
    // job.emf is opened before the other pages are written.
    EXPECT_EQ(r.second_page_when_opened, "old");

    const std::string& all = spool.bytes();
    const std::vector<std::size_t>& s = spool.starts();
    EXPECT_EQ(read(out / "job.emf"), all.substr(s[0], s[1] - s[0]));
    EXPECT_EQ(read(out / "job_002.emf"), all.substr(s[1], s[2] - s[1]));
    EXPECT_EQ(read(out / "job_003.emf"), all.substr(s[2]));
    EXPECT_FALSE(fs::exists(out / "job_004.emf"));
}

TEST(SpoolJob, ASpoolFileThatDoesNotCheckOutGivesNoPage)
{
    TempFolder dir;
    struct Case {
        const char* name;
        Spool spool;
    };
    std::vector<Case> cases = {{"first record of another type", Spool(13)}, {"another version", Spool(12, 0x20000)}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spool.page(50);
        c.spool.page(50);
        const fs::path spool_folder = dir.path() / c.name;
        fs::create_directories(spool_folder);
        c.spool.save(spool_folder / "1.SPL");
        SpoolPages pages;
        EXPECT_FALSE(find_emf_pages((spool_folder / "1.SPL").string(), pages));
        const SaveRun r = run("VLprinter*a", spool_folder, (dir.path() / "a.emf").string());
        EXPECT_EQ(r.outcome.result, SaveJobOutcome::Result::no_page);
        EXPECT_FALSE(fs::exists(dir.path() / "a.emf"));
        EXPECT_TRUE(r.opened.empty());
    }
    // A file cut inside its first record, or with its first record beyond the end.
    Spool cut;
    cut.page(10);
    std::string header = cut.bytes().substr(0, 16 + 8 + 3);
    std::string beyond = cut.bytes();
    beyond[4] = char(0xF0);
    for (const std::string& bytes : {header, beyond, std::string()}) {
        std::ofstream(dir.path() / "x.SPL", std::ios::binary) << bytes;
        std::string pattern;
        EXPECT_FALSE(read_spool_header((dir.path() / "x.SPL").string(), pattern));
    }
}

TEST(SpoolJob, APageMarkAcrossTheChunkBoundaryIsFoundOnceAtItsOffset)
{
    TempFolder dir;
    const fs::path path = dir.path() / "job.SPL";
    // Page 2 starts anywhere from 60 bytes before the first chunk's end to just after it, so that its 44-byte
    // mark lies in the first chunk, across the boundary or in the second.
    for (std::size_t at = kSpoolChunkBytes - 60; at <= kSpoolChunkBytes + 2; ++at) {
        SCOPED_TRACE(at);
        Spool spool;
        spool.page(10);
        spool.next_page_at(at);
        spool.page(20);
        spool.next_page_at(2 * kSpoolChunkBytes - 47);
        spool.page(5);
        spool.save(path);
        SpoolPages pages;
        ASSERT_TRUE(find_emf_pages(path.string(), pages));
        EXPECT_EQ(pages.starts, as_offsets(spool.starts()));
        EXPECT_EQ(pages.file_size, spool.bytes().size());
    }
}

TEST(SpoolJob, LongJobsKeepEveryPageAndTooLongOnesAreRefused)
{
    JobFolders dir;
    const fs::path& spool_folder = dir.spool;
    const fs::path& out = dir.out;
    Spool spool;
    for (int i = 0; i < 6000; ++i)
        spool.page(std::size_t(i % 7));
    spool.save(spool_folder / "a.spl");

    const SaveRun r = run("VLprinter*long", spool_folder, (out / "long.emf").string());
    ASSERT_EQ(r.outcome.result, SaveJobOutcome::Result::written);
    EXPECT_EQ(r.outcome.pages, 6000u);
    EXPECT_EQ(r.outcome.written, 6000u);
    const std::vector<std::size_t>& s = spool.starts();
    EXPECT_EQ(read(out / "long_999.emf"), spool.bytes().substr(s[998], s[999] - s[998]));
    EXPECT_EQ(read(out / "long_1000.emf"), spool.bytes().substr(s[999], s[1000] - s[999]));
    EXPECT_EQ(read(out / "long_6000.emf"), spool.bytes().substr(s[5999]));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6000);

    // Beyond the page limit nothing is written rather than a last page holding the rest of the job.
    fs::remove_all(out);
    fs::create_directories(out);
    Spool too_long;
    for (std::size_t i = 0; i <= kMaxSpoolPages; ++i)
        too_long.page(0);
    too_long.save(spool_folder / "a.spl");
    const SaveRun refused = run("VLprinter*long", spool_folder, (out / "long.emf").string());
    EXPECT_EQ(refused.outcome.result, SaveJobOutcome::Result::no_page);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST(SpoolJob, DefaultNames)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Report.docx", "Report"},
        {"a.b.txt", "a_b"},
        {"my:file", "my_file"},
        {".profile", "_profile"},
        {"notes.backup", "notes_backup"},
        {"x.", "x"},
        {"a/b\\c*d?e<f>g|h\"i", "a_b_c_d_e_f_g_h_i"},
        {"line\nbreak\t.pdf", "line_break_"},
        // Four Chinese characters are a short extension, whatever their bytes.
        {"报告.文档文档", "报告"},
        {"报告.文档文档文", "报告_文档文档文"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_emf_name(c.first), c.second) << c.first;
    // A long name is cut at a whole character.
    std::string long_name;
    for (int i = 0; i < 100; ++i)
        long_name += "报";
    const std::string cut = default_emf_name(long_name);
    EXPECT_LE(cut.size(), kMaxDocumentNameBytes);
    EXPECT_EQ(cut.size() % 3, 0u);
}

TEST(SpoolJob, ChosenNamesAndTheEmfCheckLookAtTheFileNameOnly)
{
    const std::string type = "EMF  files (*.emf)";
    EXPECT_EQ(chosen_emf_path("/home/u/job", type), "/home/u/job.emf");
    EXPECT_EQ(chosen_emf_path("/home/u/job.emf", type), "/home/u/job.emf");
    EXPECT_EQ(chosen_emf_path("/home/u/my.dir/job", type), "/home/u/my.dir/job.emf");
    EXPECT_EQ(chosen_emf_path("/home/u/job", "All files"), "");

    const std::pair<const char*, bool> names[] = {
        {"/home/u/job.emf", true},          {"/home/u/JOB.EMF", true},      {"/home/u/.local/job.emf", true},
        {"/home/u/my.dir/job.emf", true},   {"/home/u/job.tar.emf", false}, {"/home/u/job.emfx", false},
        {"/home/u/my.dir/job", false},      {"job.emf", true},
    };
    for (const auto& n : names)
        EXPECT_EQ(is_emf_file_name(n.first), n.second) << n.first;

    EXPECT_EQ(emf_page_file_name("/home/u/my.dir/job.emf", 1), "/home/u/my.dir/job.emf");
    EXPECT_EQ(emf_page_file_name("/home/u/my.dir/job.emf", 2), "/home/u/my.dir/job_002.emf");
    EXPECT_EQ(emf_page_file_name("/home/u/my.dir/job.EMF", 1000), "/home/u/my.dir/job_1000.EMF");
}

TEST(SpoolJob, TheActionEndsQuietlyWithoutWhatItNeeds)
{
    JobFolders dir("my.spool", "my.dir");
    const fs::path& spool_folder = dir.spool;
    const fs::path& out = dir.out;

    // No '*', or no spool file: the question is not asked.
    SaveRun r = run("VLprinter", spool_folder, (out / "a.emf").string());
    EXPECT_EQ(r.outcome.result, SaveJobOutcome::Result::no_document);
    EXPECT_FALSE(r.asked);
    fs::create_directories(spool_folder / "folder.SPL");
    r = run("VLprinter*a", spool_folder, (out / "a.emf").string());
    EXPECT_EQ(r.outcome.result, SaveJobOutcome::Result::no_spool_file);
    EXPECT_FALSE(r.asked);

    Spool spool;
    spool.page(10);
    spool.page(10);
    spool.save(spool_folder / "b.SPL");
    spool.save(spool_folder / "a.Spl");
    struct Case {
        const char* answer;
        const char* type;
        bool cancel;
        SaveJobOutcome::Result result;
    };
    const Case cases[] = {
        {"a", "EMF  files (*.emf)", true, SaveJobOutcome::Result::cancelled},
        {"a", "All files", false, SaveJobOutcome::Result::no_path},
        {"a.txt", "EMF  files (*.emf)", false, SaveJobOutcome::Result::not_emf},
        {"a.tar.emf", "EMF  files (*.emf)", false, SaveJobOutcome::Result::not_emf},
        {"a", "EMF  files (*.emf)", false, SaveJobOutcome::Result::written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        r = run("VLprinter*doc", spool_folder, (out / c.answer).string(), c.type, c.cancel);
        EXPECT_TRUE(r.asked);
        EXPECT_EQ(r.outcome.result, c.result);
        if (c.result != SaveJobOutcome::Result::written) {
            EXPECT_TRUE(fs::is_empty(out));
        }
    }
    // The dotted folder was accepted; the first spool file by name was read.
    EXPECT_EQ(r.outcome.spool_path, (spool_folder / "a.Spl").string());
    EXPECT_EQ(r.outcome.written, 2u);
    EXPECT_TRUE(fs::exists(out / "a.emf"));
    EXPECT_TRUE(fs::exists(out / "a_002.emf"));

    // Page names that cannot fit a file name: nothing is written.
    const std::string base(249, 'n');
    fs::remove_all(out);
    fs::create_directories(out);
    r = run("VLprinter*doc", spool_folder, (out / (base + ".emf")).string());
    EXPECT_EQ(r.outcome.result, SaveJobOutcome::Result::name_too_long);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST(SpoolJob, APageFileThatCannotBeMadeIsLeftOut)
{
    TempFolder dir;
    Spool spool;
    spool.page(10);
    spool.page(10);
    spool.page(10);
    spool.save(dir.path() / "j.SPL");
    // A folder stands where page 2 would go.
    fs::create_directories(dir.path() / "job_002.emf");
    SpoolPages pages;
    ASSERT_TRUE(find_emf_pages((dir.path() / "j.SPL").string(), pages));
    int opened = 0;
    EXPECT_EQ(write_emf_pages((dir.path() / "j.SPL").string(), pages, (dir.path() / "job.emf").string(),
                              [&](const std::string&) { ++opened; }),
              2u);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(pages.last_page_file, (dir.path() / "job_003.emf").string());
    EXPECT_EQ(read(dir.path() / "job_003.emf"), spool.bytes().substr(spool.starts()[2]));
}
