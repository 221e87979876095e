// A folder packed by one process and unpacked by another, through the library's exports as the programs
// call them (UTF-16 paths, "\" separators on the print road), comes back identical.

#include "CodePage.h"
#include "ZipFixtures.h"
#include "ZipFolder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace zipfixture;

namespace {

// Returns the tool's exit code, or -1 if it did not start, crashed or ran longer than two minutes.
// A test can thus tell a failure the tool reports from a tool that broke down.
int run_zip_tool(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(VL_ZIP_TOOL), arguments);
    if (!process.waitForFinished(120000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// (name, UTF-8 mark) of every central directory record.
std::vector<std::pair<std::string, bool>> central_names(const std::string& bytes)
{
    std::vector<std::pair<std::string, bool>> names;
    const std::string signature("PK\x01\x02", 4);
    // Reads a little-endian 16-bit number. The cast to unsigned char keeps bytes from 0x80 up from
    // being sign-extended into the upper bits.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    // 46 is the fixed part of a central record, with the flags at offset 8, the name length at 28
    // and the name right after it. The bounds check keeps those reads inside the buffer, and the
    // search resumes behind the fixed part.
    for (std::size_t at = bytes.find(signature); at != std::string::npos && at + 46 <= bytes.size();
         at = bytes.find(signature, at + 46)) {
        const unsigned length = u16(at + 28);
        names.emplace_back(bytes.substr(at + 46, length), (u16(at + 8) & 0x0800) != 0);
    }
    return names;
}

std::string backslashes(std::string path)
{
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

class ZipRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path().toStdString();
        source_ = root_ + "/src/打印作业";
        fs::create_directories(source_ + "/子目录/更深");
        fs::create_directories(source_ + "/空目录");
        std::string binary(300 * 1024, '\0');
        // Fills 307200 bytes with a varied pattern that is the same on each run, so the archive
        // has to carry real binary content and a failure can be repeated.
        for (std::size_t i = 0; i < binary.size(); ++i)
            binary[i] = static_cast<char>((i * 2654435761u) >> 13);
        write_file(source_ + "/1.bmp", binary);
        write_file(source_ + "/子目录/说明.txt", "中文内容\r\n");
        write_file(source_ + "/子目录/更深/empty.dat", "");
        write_file(source_ + "/.hidden", "hidden");
        write_file(source_ + "/run.sh", "#!/bin/sh\n");
        fs::permissions(source_ + "/run.sh", fs::perms::owner_exec, fs::perm_options::add);
        // The snapshot is taken before the link is created, so expected_ describes what the
        // archive should hold and not all that is in the folder.
        expected_ = snapshot(source_);
        // Links are left out of the archive.
        fs::create_symlink("/etc/hostname", source_ + "/link");
    }

    // The source folder's tree below its own name, as the archive holds it.
    std::map<std::string, std::string> packed_tree() const
    {
        // The packed folder itself is the top entry, so expected paths gain its name: "1.bmp"
        // becomes "打印作业/1.bmp".
        std::map<std::string, std::string> tree{{"打印作业", "D"}};
        for (const auto& [path, kind] : expected_)
            tree["打印作业/" + path] = kind;
        return tree;
    }

    QTemporaryDir temp_;
    std::string root_;
    std::string source_;
    std::map<std::string, std::string> expected_;
};

TEST_F(ZipRoundTripTest, FolderComesBackIdenticalInAnotherProcess)
{
    struct Case {
        const char* extract_command;
        const char* flag;
    };
    // Flag "1" asks for UTF-8 names and is tried with both extract commands; "0" asks for
    // code-page names.
    for (const Case& c : {Case{"extract", "1"}, Case{"zwextract", "1"}, Case{"extract", "0"}}) {
        SCOPED_TRACE(std::string(c.extract_command) + " flag " + c.flag);
        const std::string archive = root_ + "/打印作业.zip";
        const std::string target = root_ + "/dest/接收";
        // Removing dest as well makes the extraction create two levels of folders, and no file
        // from the previous case can hide a missing one.
        fs::remove_all(root_ + "/dest");
        fs::remove(archive);

        ASSERT_EQ(run_zip_tool({"compress", QString::fromStdString(backslashes(source_)),
                                QString::fromStdString(backslashes(archive)), c.flag}),
                  0);
        const std::string bytes = read_file(archive);
        // Names are stored uncompressed in the headers, so a plain byte search finds them. The
        // folder's path is looked for in both encodings, and the flag decides which one may occur.
        const bool has_utf8_name = bytes.find("打印作业/子目录/") != std::string::npos;
        const bool has_local_name =
            bytes.find(wide_to_oem(utf8_to_wide("打印作业/子目录/"))) != std::string::npos;
        EXPECT_EQ(has_utf8_name, std::string(c.flag) == "1");
        EXPECT_EQ(has_local_name, std::string(c.flag) == "0");
        // Other unpackers rely on the mark: UTF-8 names carry it, code-page names must not.
        const auto names = central_names(bytes);
        // SetUp makes 5 files and 3 folders, and the top folder is one more, so 9 records are
        // expected. An archived link would make it 10.
        EXPECT_EQ(names.size(), expected_.size() + 1);
        for (const auto& [name, marked] : names)
            EXPECT_EQ(marked, std::string(c.flag) == "1") << name;

        ASSERT_EQ(run_zip_tool({c.extract_command, QString::fromStdString(archive),
                                QString::fromStdString(target)}),
                  0);
        EXPECT_EQ(snapshot(target), packed_tree());
    }
}

TEST_F(ZipRoundTripTest, RepackingReplacesTheArchiveAndSkipsItself)
{
    // The archive lies inside the folder it packs, as a second run over a job folder would find it.
    const std::string archive = source_ + "/self.zip";
    ASSERT_TRUE(zipwrap::compress_folder(source_, archive, true).ok());
    // The second run meets the archive of the first inside the folder. The trailing slash must not
    // change the top folder's name either.
    ASSERT_TRUE(zipwrap::compress_folder(source_ + "/", archive, true).ok());
    const std::string target = root_ + "/again";
    ASSERT_TRUE(zipwrap::extract_archive(archive, target).ok());
    // expected_ knows no self.zip, so an archive that had packed itself or its predecessor would
    // fail here.
    EXPECT_EQ(snapshot(target), packed_tree());
}

TEST_F(ZipRoundTripTest, PackingAMissingFolderFails)
{
    // Exit code 1 is the tool's own report of failure; a crash or timeout would give -1 and fail
    // the test.
    EXPECT_EQ(run_zip_tool({"compress", QString::fromStdString(root_ + "/nothing"),
                            QString::fromStdString(root_ + "/nothing.zip"), "1"}),
              1);
    // A failed run must not leave an archive behind.
    EXPECT_FALSE(fs::exists(root_ + "/nothing.zip"));
}

} // namespace
