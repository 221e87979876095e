// A friend's print job received on the peer connection: rights, the page archive, printing at once or
// holding, the spool record, and what is refused.
#include "PrintFixture.h"

#include "qt/GbkCodec.h"
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace printfixture;

namespace {

std::vector<PeerBlock> pages_of(const std::string& zip)
{
    return archive_blocks(zip);
}

} // namespace

// The reply 2* means that no printer of that name is shared by that owner, 1* that the sender has
// no grant for it. The second case uses a name that is shared, to show that the owner has to match
// as well.
TEST_F(PrintRoad, StatusRepliesFollowTheSharedPrinterAndItsGrants)
{
    struct Case {
        const char* what;
        std::string owner;
        std::string sender;
        std::string printer;
        std::string reply;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"not shared", "owner@x.com", "all@x.com", "Nope", "2*", "Nope打印机不存在"},
        {"shared under another owner", "other@x.com", "all@x.com", "HP_LaserJet_1020", "2*",
         "HP_LaserJet_1020打印机不存在"},
        {"no grant", "owner@x.com", "stranger@x.com", "HP_LaserJet_1020", "1*", "stranger@x.com对方没有权限"},
    };
    for (const Case& c : cases) {
        Job job;
        job.owner = c.owner;
        job.sender = c.sender;
        job.printer = c.printer;
        auto log = send_job(job, pages_of(page_zip("pages", {bmp(8, 8, Qt::red), bmp(8, 8, Qt::blue)})));
        // The first reply answers the handshake and the second is the status. There is no third
        // one, and the connection is closed. Three receives cover the handshake, the request and
        // the settings block; the archive blocks stay queued.
        ASSERT_EQ(log->sent.size(), 2u) << c.what;
        EXPECT_EQ(log->sent[1], c.reply) << c.what;
        EXPECT_GE(log->closes, 1) << c.what;
        // No archive block was read, and no folder made.
        EXPECT_EQ(log->receives, 3) << c.what;
        // The log is kept in GBK while the expected texts are UTF-8, hence the conversion.
        EXPECT_NE(print_log().find(to_gbk(QString::fromUtf8(c.log.c_str()))), std::string::npos);
    }
    EXPECT_TRUE(recording->printed().empty());
    // Besides the log folder nothing is left, so a refused job has made no job folder.
    EXPECT_EQ(data_entries(), QStringList{"LOG_TEXT"});
}

TEST_F(PrintRoad, AllRightsPrintAtOnceWithTheMappedSettingsAndCleanUp)
{
    // The pages differ in colour and in shape, so swapped or repeated pages would not compare
    // equal below.
    const std::string red = bmp(16, 8, Qt::red);
    const std::string blue = bmp(8, 16, Qt::blue);
    // The engine's workers trace; the lines outlive the test body with the engine.
    struct Traced {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto traced = std::make_shared<Traced>();
    engine->set_trace([traced](const std::string& line) {
        std::lock_guard<std::mutex> lock(traced->mutex);
        traced->lines.push_back(line);
    });
    auto log = send_job(Job(), pages_of(page_zip("pages", {red, blue})));
    // One reply for each stage: duvrekok to the handshake, 0* for a request that is accepted, and
    // over once the archive has arrived.
    ASSERT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "0*", "over"}));
    {
        // The console's lines are UTF-8, the copies line too.
        std::lock_guard<std::mutex> lock(traced->mutex);
        EXPECT_NE(std::find(traced->lines.begin(), traced->lines.end(), "结构体配置的打印分数2"), traced->lines.end());
    }

    const auto printed = recording->printed();
    ASSERT_EQ(printed.size(), 1u);
    // The job asked for HP_LaserJet_1020; the queue was found by its model, and the print goes out
    // under the queue's own name.
    EXPECT_EQ(printed[0].job.printer, "Office");
    // The name in the request was pages/report.doc: the part before the slash is the page folder
    // in the archive, the part after it the document's title.
    EXPECT_EQ(printed[0].job.document, "report.doc");
    EXPECT_EQ(printed[0].page_bytes, (std::vector<std::string>{red, blue}));
    const PageSettings& s = printed[0].job.settings;
    EXPECT_EQ(s.copies, 2);
    EXPECT_EQ(s.orientation, PageSettings::Orientation::landscape);
    // The paper stays upright at 210 x 297 although the job is landscape; the orientation is
    // passed on separately.
    EXPECT_DOUBLE_EQ(s.paper_width_mm, 210);
    EXPECT_DOUBLE_EQ(s.paper_height_mm, 297);
    EXPECT_EQ(s.duplex, PageSettings::Duplex::long_edge);
    // A job that printed reports status=2 to its spool record; one that failed reports status=3.
    EXPECT_EQ(spool_updates(), std::vector<std::string>{"status=2"});
    EXPECT_EQ(data_entries(), QStringList{"LOG_TEXT"});
    const std::string lines = print_log();
    EXPECT_NE(lines.find("all@x.com" + to_gbk(QStringLiteral("权限OK"))), std::string::npos);
}

TEST_F(PrintRoad, NoQueueOfThatModelIsAFailureNotAPrint)
{
    // The model with its blanks, and the queue's own name.
    for (const char* name : {"HP LaserJet 1020", "Office"}) {
        Job job;
        job.printer = name;
        // The shared printer takes the same name as the job asks for, so the request passes the
        // share check and gets 0*. Just the search for a queue can fail: neither the model written
        // with blanks nor the queue's own name is accepted as a match.
        net->share_print_list().front().set_printer_name(name);
        auto log = send_job(job, pages_of(page_zip("pages", {bmp(8, 8, Qt::red), bmp(8, 8, Qt::red)})));
        EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "0*", "over"})) << name;
    }
    EXPECT_TRUE(recording->printed().empty());
    // The sender was told over both times. That the job failed shows in the spool record alone.
    EXPECT_EQ(spool_updates(), (std::vector<std::string>{"status=3", "status=3"}));
}

TEST_F(PrintRoad, HeldJobKeepsArchiveAndSettingsAndPrintsWhenReleased)
{
    Job job;
    // This sender has grant 2, so the job is received in full but not printed.
    job.sender = "browse@x.com";
    const std::string zip = page_zip("pages", {bmp(8, 8, Qt::green), bmp(8, 8, Qt::yellow)});
    auto log = send_job(job, pages_of(zip));
    ASSERT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "0*", "over"}));
    EXPECT_TRUE(recording->printed().empty());

    // With the log folder taken off the list, what remains must be the one folder of the held job.
    QStringList folders = data_entries();
    folders.removeAll("LOG_TEXT");
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(ClientAction::is_job_folder_name(folders[0]));
    const QString folder = QDir(data_folder).absoluteFilePath(folders[0]);
    EXPECT_EQ(zipfixture::read_file((folder + "/printeimg.zip").toStdString()), zip);
    // The file is named after the announced settings length, 220, but holds the whole block of
    // 1025 bytes.
    EXPECT_EQ(QFileInfo(folder + "/220.devmode").size(), 1025);
    // A held job reports where it is kept instead of a status. The path is how the job is found
    // again when it is released.
    EXPECT_EQ(spool_updates(), std::vector<std::string>{"file_path=" + folder.toStdString()});

    // Released from the print history with the record as the web API keeps it.
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_select());
    QList<PrintQueueModel> pending;
    // spool_select has to come first: it brings the records from the web peer, and collect_pending
    // then picks out the ones still waiting.
    PrintQueueDataDriver::instance().collect_pending(pending);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].file_path, folder);
    EXPECT_EQ(pending[0].direction, 1);
    engine->start_print_job_thread(pending[0]);
    // The release runs on a thread of its own, so the recorded prints and the folder are looked at
    // only after the engine is idle.
    ASSERT_TRUE(wait_engine_idle());

    const auto printed = recording->printed();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].job.printer, "Office");
    EXPECT_EQ(printed[0].job.settings.copies, 2);
    EXPECT_EQ(printed[0].page_bytes.size(), 2u);
    // The file_path update from the holding is still in the list, so just the last entry is
    // compared.
    EXPECT_EQ(spool_updates().back(), "status=2");
    // The folder is needed until the print is done and is removed after it.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(PrintRoad, AnEngineWithoutSpoolCallsPrintsAndHoldsAsBefore)
{
    // With an empty set of spool calls the replies, the print and the holding must come out the
    // same, and no update may reach the web peer.
    engine->set_spool_calls({});
    auto log = send_job(Job(), pages_of(page_zip("pages", {bmp(4, 4, Qt::red)})));
    EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "0*", "over"}));
    EXPECT_EQ(recording->printed().size(), 1u);

    Job held;
    held.sender = "browse@x.com";
    log = send_job(held, pages_of(page_zip("pages", {bmp(4, 4, Qt::red)})));
    EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "0*", "over"}));
    QStringList folders = data_entries();
    folders.removeAll("LOG_TEXT");
    // The first job printed and removed its folder, so the one that is left belongs to the held
    // job.
    EXPECT_EQ(folders.size(), 1);
    EXPECT_TRUE(spool_updates().empty());
}

TEST_F(PrintRoad, HeldJobCleanupTouchesOnlyFoldersThatTheEngineMade)
{
    QTemporaryDir elsewhere;
    zipfixture::write_file((elsewhere.path() + "/keep.txt").toStdString(), "mine");
    // This folder lies inside the data folder but its name is not that of a job folder. Being in
    // the right place is not enough for the engine to treat it as its own.
    QDir(data_folder).mkdir("notajob");
    for (const QString& path : {elsewhere.path(), data_folder + "notajob", QStringLiteral("/"), QString()}) {
        PrintQueueModel job;
        job.uuid = "0123456789abcdef0123456789abcdef";
        job.file_path = path;
        job.page_num = "1";
        // The paths are a folder outside, a folder with a wrong name, the root and an empty path.
        // Each must be turned down before anything is removed, and without a status update even
        // though the uuid is well formed.
        EXPECT_FALSE(engine->print_job(job)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + "/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(data_folder + "notajob"));
    EXPECT_TRUE(spool_updates().empty());
}

TEST_F(PrintRoad, ArchiveThatCannotBeExtractedFailsTheJob)
{
    QTemporaryDir outside;
    const std::string evil = outside.path().toStdString() + "/abs.bmp";
    // The entries try to leave the target folder in three ways: straight up, down into pages and
    // then up twice, and by an absolute path.
    for (const std::string& entry : {std::string("../evil.bmp"), std::string("pages/../../evil.bmp"), evil}) {
        const std::string zip = zipfixture::build({zipfixture::file(entry, bmp(4, 4, Qt::red))});
        Job job;
        job.pages = 1;
        auto log = send_job(job, pages_of(zip));
        // The transfer itself went well, so the sender still gets over; the failed extraction is
        // reported to the spool record as status=3.
        EXPECT_EQ(log->sent.back(), "over") << entry;
    }
    EXPECT_TRUE(recording->printed().empty());
    EXPECT_EQ(spool_updates(), (std::vector<std::string>{"status=3", "status=3", "status=3"}));
    EXPECT_FALSE(QFileInfo::exists(work.path() + "/evil.bmp"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(evil)));
    // This covers two things: no extracted file has landed in the data folder, and the folders of
    // the failed jobs are gone.
    EXPECT_EQ(data_entries(), QStringList{"LOG_TEXT"});
}

TEST_F(PrintRoad, HostileRequestsAndBlocksAreRefused)
{
    struct Case {
        const char* what;
        Job job;
        std::vector<PeerBlock> blocks;
        // One reply means the request was turned down right after the handshake, before a status
        // was sent. Two means the status went out and the archive then failed, so over is missing.
        std::size_t replies; // blocks sent back before the close
    };
    const std::string zip = page_zip("pages", {bmp(4, 4, Qt::red)});
    // Takes a default job and changes what the case is about, so that the other fields stay valid
    // and cannot be the reason for the refusal.
    auto job_with = [](auto change) {
        Job job;
        change(job);
        return job;
    };
    // The numbers sit just past the limits: 1017 is one more than a block's 1016 payload bytes,
    // and 1026 one more than the 1025 of the settings block. INT32_MIN has the same four bytes as
    // an unsigned 2^31. In "stream ends" the only block is of kind 1, so the receiver still
    // expects more when the input runs out.
    const std::vector<Case> cases = {
        {"n -1", Job(), {page_block("", 2, -1)}, 2},
        {"n 2^31", Job(), {page_block("", 2, INT32_MIN)}, 2},
        {"n 1017", Job(), {page_block(std::string(1016, 'x'), 1, 1017)}, 2},
        {"stream ends", Job(), {page_block(zip.substr(0, 100), 1, 100)}, 2},
        {"document ../x/doc", job_with([](Job& j) { j.name = "../x/doc"; }), pages_of(zip), 1},
        {"page folder ..", job_with([](Job& j) { j.name = "../doc"; }), pages_of(zip), 1},
        {"backslash", job_with([](Job& j) { j.name = "pages/..\\..\\doc"; }), pages_of(zip), 1},
        {"pages -1", job_with([](Job& j) { j.pages = -1; }), pages_of(zip), 1},
        {"pages 2^31-1", job_with([](Job& j) { j.pages = INT32_MAX; }), pages_of(zip), 1},
        {"settings 1026", job_with([](Job& j) { j.settings_length = 1026; }), pages_of(zip), 1},
        {"settings -1", job_with([](Job& j) { j.settings_length = -1; }), pages_of(zip), 1},
    };
    for (const Case& c : cases) {
        auto log = send_job(c.job, c.blocks);
        EXPECT_EQ(log->sent.size(), c.replies) << c.what;
        EXPECT_GE(log->closes, 1) << c.what;
    }
    EXPECT_TRUE(recording->printed().empty());
    // These jobs carry a valid spool id, yet a refused request or a broken transfer sends no
    // update at all, not even status=3.
    EXPECT_TRUE(spool_updates().empty());
    EXPECT_EQ(data_entries(), QStringList{"LOG_TEXT"});
    EXPECT_FALSE(QFileInfo::exists(work.path() + "/x"));
    EXPECT_NE(print_log().find(to_gbk(QStringLiteral("接收打印图片zip失败"))), std::string::npos);
}

TEST_F(PrintRoad, OlderSenderWithoutSpoolIdAndPagesInTheJobFolderItself)
{
    Job job;
    // Without the id the request ends after the settings length. The job must still print; it just
    // has no spool record to update, which the log notes.
    job.with_spool_id = false;
    // A name without a slash has no page folder, so the pages are expected at the top of the
    // archive, where page_zip puts them when the folder name is empty.
    job.name = "report.doc";
    job.pages = 1;
    const std::string page = bmp(4, 4, Qt::red);
    auto log = send_job(job, pages_of(page_zip("", {page})));
    EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "0*", "over"}));
    const auto printed = recording->printed();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].page_bytes, std::vector<std::string>{page});
    EXPECT_TRUE(spool_updates().empty());
    EXPECT_NE(print_log().find(to_gbk(QStringLiteral("不能解析出打印队列UUID"))), std::string::npos);
}

TEST(PageArchive, BlocksArriveWholeAndInOrder)
{
    QTemporaryDir work;
    struct Case {
        const char* what;
        std::vector<PeerBlock> blocks;
        std::string expected;
    };
    const std::string one(1016, 'a');
    // The size is 10498105 bytes, which archive_blocks cuts into 10332 full blocks and a last one
    // of 793. The bytes vary with their position, so a lost, repeated or misplaced block would
    // change the result.
    std::string big(10 * 1048576 + 12345, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The first case ends with a full block of kind 2, so an empty closing block is not required
    // when the last one is marked. A block of kind 7 is dropped with its payload and does not end
    // the archive.
    const std::vector<Case> cases = {
        {"one block of 1016", {page_block(one, 2, 1016)}, one},
        {"empty archive", {page_block("", 2, 0)}, ""},
        {"whole blocks and an empty last", archive_blocks(one + one), one + one},
        {"unknown kinds skipped", {page_block("xx", 7, 2), page_block("ab", 1, 2), page_block("cd", 2, 2)}, "abcd"},
        {"more than the staging buffer", archive_blocks(big), big},
    };
    int i = 0;
    for (const Case& c : cases) {
        FakeConnection connection;
        for (const PeerBlock& block : c.blocks)
            connection.push(block);
        // Each case needs a new file name, since an existing file is refused. The first case's
        // file, named 0, is used for that check further down.
        const QString path = work.path() + "/" + QString::number(i++);
        ASSERT_TRUE(ClientAction::receive_page_archive(connection, path, ClientAction::kMaxArchiveBytes)) << c.what;
        const std::string got = zipfixture::read_file(path.toStdString());
        // Sizes are compared first, and the contents through EXPECT_TRUE, so a failure prints two
        // numbers instead of megabytes of data.
        EXPECT_EQ(got.size(), c.expected.size()) << c.what;
        EXPECT_TRUE(got == c.expected) << c.what;
    }
    // Beyond the limit, and over a file that exists already.
    FakeConnection over;
    // The 3000 bytes come as 1016, 1016 and 968, so the limit of 2000 is passed with the second
    // block, at 2032.
    for (const PeerBlock& block : archive_blocks(std::string(3000, 'z')))
        over.push(block);
    EXPECT_FALSE(ClientAction::receive_page_archive(over, work.path() + "/limit", 2000));
    FakeConnection existing;
    existing.push(page_block("ab", 2, 2));
    EXPECT_FALSE(ClientAction::receive_page_archive(existing, work.path() + "/0", 2000));
    // The refused archive has not touched the older file: it still holds the 1016 bytes of the
    // first case.
    EXPECT_EQ(zipfixture::read_file((work.path() + "/0").toStdString()), one);
}

TEST(JobFolders, TwoJobsOfOneSecondGetTwoFolders)
{
    QTemporaryDir work;
    QStringList made;
    // The calls follow each other so quickly that they will normally fall in the same second, so a
    // name made from the time alone would repeat.
    for (int i = 0; i < 3; ++i)
        made << ClientAction::make_job_folder(work.path());
    made.removeDuplicates();
    EXPECT_EQ(made.size(), 3);
    for (const QString& path : made) {
        EXPECT_TRUE(ClientAction::is_job_folder_name(QFileInfo(path).fileName())) << path.toStdString();
        // In Qt's permission bits 0x0070 is the group and 0x0007 is others, so the folder is open
        // to its owner alone.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);
    }
    // An empty or relative base gives an empty result instead of a folder relative to wherever the
    // program was started.
    EXPECT_TRUE(ClientAction::make_job_folder("").isEmpty());
    EXPECT_TRUE(ClientAction::make_job_folder("relative").isEmpty());
    // The names come close to the accepted form: one digit short, a suffix of _0 or _x, a path in
    // front, and nothing at all.
    for (const char* name : {"2026010112000", "20260101120000_0", "20260101120000_x", "../20260101120000", ""})
        EXPECT_FALSE(ClientAction::is_job_folder_name(name)) << name;
}

TEST(JobFolders, TreeRemovalTakesHiddenEntriesAndNeverFollowsLinks)
{
    QTemporaryDir work;
    QTemporaryDir outside;
    // Both links below lead to this file, one through its folder and one directly. If the removal
    // followed either of them, the file would be gone.
    zipfixture::write_file((outside.path() + "/keep").toStdString(), "x");
    const QString tree = work.path() + "/job";
    QDir().mkpath(tree + "/.hidden/sub");
    zipfixture::write_file((tree + "/.dot").toStdString(), "1");
    zipfixture::write_file((tree + "/.hidden/sub/f").toStdString(), "2");
    QFile::link(outside.path(), tree + "/link");
    // The second link lies inside a hidden folder, so links have to be recognised at deeper levels
    // too, not just at the top of the tree.
    QFile::link(outside.path() + "/keep", tree + "/.hidden/filelink");
    EXPECT_TRUE(ClientAction::remove_dir_recursive(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep"));
    // A relative path is refused, while a folder that does not exist counts as removed, because
    // the wanted state is already there. An empty file name is likewise a success with nothing to
    // do.
    EXPECT_FALSE(ClientAction::remove_dir_recursive("ab"));
    EXPECT_TRUE(ClientAction::remove_dir_recursive(work.path() + "/missing"));
    EXPECT_TRUE(ClientAction::remove_file(""));
}
