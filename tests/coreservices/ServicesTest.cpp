// The published-version record, the received-file record's delayed removal, the sound player, and how this test
// program ends while a sound still loads.

#include "core/services/DK_WatcherFile.h"
#include "core/services/PublishedVersion.h"
#include "core/services/VL_Play_Music_Manage.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include "../support/OwnMounts.h"
#include "../support/SlowFolder.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <memory>
#include <unistd.h>

namespace {

TEST(PublishedVersionTest, NumberFromSixParts)
{
    struct Case {
        int parts[6];
        int number;
        bool newer;
    };
    const Case cases[] = {
        {{3, 3, 8, 2, 0, 0}, 338200, true},
        {{3, 3, 8, 1, 0, 0}, 338100, false},
        {{3, 3, 8, 1, 0, 1}, 338101, true},
        {{3, 3, 10, 0, 0, 0}, 340000, true}, // parts are not single digits
        {{0, 0, 0, 0, 0, 0}, 0, false},
        {{30000, 0, 0, 0, 0, 0}, 0, false}, // beyond an int: never newer
        {{-1, 9, 9, 9, 9, 9}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        PublishedVersion version;
        version.set_parts(c.parts[0], c.parts[1], c.parts[2], c.parts[3], c.parts[4], c.parts[5]);
        EXPECT_EQ(version.number(), c.number);
        EXPECT_EQ(version.is_newer_than(338100), c.newer);
        EXPECT_EQ(version.build(), c.parts[2]);
    }
}

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

TEST(PublishedVersionTest, FilledFromTheReplyElement)
{
    const Json::Value reply = parse(R"({"standAloneVersion":[
        {"ver":{"Major":3,"Minor":3,"Build":8,"Revision":2,"MajorRevision":0,"MinorRevision":0},
         "files":[{"fileRelativePath":"update/增量.zip","url":"http://127.0.0.1/u.zip","MD5":"0123456789abcdef0123456789abcdef"},
                  {"fileRelativePath":"Setup.zip","url":"http://127.0.0.1/s.zip","MD5":"fedcba9876543210fedcba9876543210"}]},
        {"ver":{"Major":3,"Minor":"3","Build":9}}]})");
    const Json::Value& elements = reply["standAloneVersion"];

    const PublishedVersion first = PublishedVersion::from_reply_element(elements[0]);
    EXPECT_EQ(first.number(), 338200);
    ASSERT_EQ(first.file_records().size(), 2u);
    EXPECT_STREQ(first.file_records()[0].relative_path, to_gbk(QStringLiteral("update/增量.zip")).c_str());
    EXPECT_STREQ(first.file_records()[0].url, "http://127.0.0.1/u.zip");
    EXPECT_STREQ(first.file_records()[1].md5, "fedcba9876543210fedcba9876543210");
    EXPECT_FALSE(first.has_cut_field());

    // No "files" array, and a part that is not a number.
    const PublishedVersion second = PublishedVersion::from_reply_element(elements[1]);
    EXPECT_EQ(second.number(), 309000);
    EXPECT_TRUE(second.file_records().empty());
}

TEST(PublishedVersionTest, TextsAreCutToTheirFieldsAtWholeCharacters)
{
    PublishedVersion version;
    EXPECT_TRUE(version.add_file_record(std::string(99, 'p'), std::string(199, 'u'), std::string(39, 'm')));
    EXPECT_FALSE(version.has_cut_field());

    EXPECT_FALSE(version.add_file_record(std::string(150, 'p'), "u", "m"));
    EXPECT_TRUE(version.has_cut_field());
    const UpdateFileRecord& cut = version.file_records()[1];
    EXPECT_EQ(std::string(cut.relative_path), std::string(99, 'p'));

    // 60 two-byte characters: 49 of them fit in 99 bytes, never half of the 50th.
    const QString chinese = QString(60, QChar(0x4E2D));
    EXPECT_FALSE(version.add_file_record("p", to_gbk(chinese), std::string(40, 'm')));
    const UpdateFileRecord& wide = version.file_records()[2];
    EXPECT_EQ(std::string(wide.url), to_gbk(chinese)); // 120 bytes fit in the 200-byte field
    EXPECT_EQ(std::string(wide.md5), std::string(39, 'm'));
    EXPECT_FALSE(version.add_file_record(to_gbk(chinese), "u", "m"));
    EXPECT_EQ(std::string(version.file_records()[3].relative_path), to_gbk(QString(49, QChar(0x4E2D))));
}

TEST(DK_WatcherFileTest, LocalCopyIsRemovedAfterTheDelayEvenWhenTheRecordIsGone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.path() + QStringLiteral("/收到的文件.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    auto delay_asked = std::make_shared<std::promise<std::chrono::milliseconds>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::future<std::chrono::milliseconds> asked = delay_asked->get_future();

    auto* record = new DK_WatcherFile;
    EXPECT_EQ(record->parent(), nullptr);
    record->set_key("0123456789abcdef0123456789abcdef");
    record->set_local_path(to_gbk(path));
    record->set_sleeper([delay_asked, released](std::chrono::milliseconds delay) {
        delay_asked->set_value(delay);
        released.wait();
    });
    record->remove_file_later();
    delete record;

    ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(asked.get(), std::chrono::milliseconds(5000));
    EXPECT_TRUE(QFileInfo::exists(path)); // still waiting
    release->set_value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(path); }, 60000));
}

class SoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = application_folder; }
    void TearDown() override { application_folder = saved_; }
    QString saved_;
};

TEST_F(SoundPlayerTest, FilesOfTheProgramFolder)
{
    application_folder = QStringLiteral("/opt/程序/");
    EXPECT_EQ(VL_Play_Music_Manage::sound_path(1), QStringLiteral("/opt/程序/wav/message_sound.wav"));
    EXPECT_EQ(VL_Play_Music_Manage::sound_path(2), QStringLiteral("/opt/程序/wav/downokspund.wav"));
    for (int kind : {0, 3, -1})
        EXPECT_TRUE(VL_Play_Music_Manage::sound_path(kind).isEmpty()) << kind;
    EXPECT_EQ(VL_Play_Music_Manage::instance(), VL_Play_Music_Manage::instance());
    EXPECT_FALSE(VL_Play_Music_Manage::instance()->isVisible());
}

TEST_F(SoundPlayerTest, PlayReturnsWhileTheSoundRunsAndIgnoresMissingFiles)
{
    VL_Play_Music_Manage* player = VL_Play_Music_Manage::instance();
    application_folder = QStringLiteral(VL_PROGRAM_DIR "/");
    ASSERT_TRUE(QFileInfo::exists(VL_Play_Music_Manage::sound_path(1)));
    const int before = player->active_sounds();

    player->play(1);
    // Back before the sound has ended: it is still loading or playing.
    EXPECT_EQ(player->active_sounds(), before + 1);

    player->play(7);
    application_folder = QStringLiteral("/nonexistent/");
    player->play(1);
    EXPECT_EQ(player->active_sounds(), before + 1);
}

// The end of this test program, which plays sounds that Qt still loads on its own thread when the cases are
// over: it ends as the program does, neither waiting for the load nor tearing Qt down under it, and a block it
// lost is still reported. Each end is a run of this program of its own, for one of the hidden cases below, with a
// folder of the starting case's (kEndFolder).
constexpr char kEndFolder[] = "VL_TEST_END_FOLDER";
constexpr char kHeldSound[] = "wav/message_sound.wav";
constexpr char kLoadHeld[] = "load-held"; // made in that folder once the sound's load waits at its file

class SeparateRun {
public:
    SeparateRun(const char* hidden_case, const QString& folder = QString(), bool leak_check = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kEndFolder, folder);
        if (!leak_check)
            environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
        child_.setProcessEnvironment(environment);
        child_.setProcessChannelMode(QProcess::MergedChannels);
        child_.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=DISABLED_TestProgramEnd.") + hidden_case});
    }
    ~SeparateRun()
    {
        if (child_.state() != QProcess::NotRunning) {
            child_.kill();
            child_.waitForFinished(60000);
        }
    }

    // Its main thread has ended, whatever its other threads still wait for.
    bool main_thread_ended() const
    {
        if (child_.state() == QProcess::NotRunning)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child_.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const int state = text.lastIndexOf(')') + 2;
        return state < 2 || state >= text.size() || text[state] == 'Z' || text[state] == 'X';
    }
    // False when it did not end within the bound.
    bool finish()
    {
        const bool ended = child_.waitForFinished(120000);
        output_ += child_.readAll().toStdString();
        return ended;
    }
    int status() const { return child_.exitStatus() == QProcess::NormalExit ? child_.exitCode() : -1; }
    const std::string& output() const { return output_; }

private:
    QProcess child_;
    std::string output_;
};

// The sound's file is on a slow folder that holds the load's opening of it until the test program has ended.
TEST_F(SoundPlayerTest, TheTestProgramEndsWhileASoundStillLoads)
{
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "the slow folder needs root and /dev/fuse (CI runs as root)";
    const std::string why = own_mounts();
    ASSERT_TRUE(why.empty()) << why;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("slow")));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("backing/wav")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VL_PROGRAM_DIR "/") + kHeldSound,
                            folder.filePath(QStringLiteral("backing/")) + kHeldSound));
    // Goes after the slow folder, whose end fails what it still holds, so that the run can end.
    std::unique_ptr<SeparateRun> run;
    SlowFolder slow;
    std::string error;
    ASSERT_TRUE(slow.mount(QFile::encodeName(folder.filePath(QStringLiteral("slow"))).toStdString(),
                           QFile::encodeName(folder.filePath(QStringLiteral("backing"))).toStdString(), 0, 0, error))
        << error;
    slow.hold(FUSE_OPEN, kHeldSound);

    // Without the leak check, which the next case looks at: it would wait to stop every thread, and one held in
    // a file system's request cannot stop.
    run = std::make_unique<SeparateRun>("WhileASoundLoads", folder.path(), false);
    wait_until([&] { return slow.held() > 0 || run->main_thread_ended(); });
    if (slow.held() == 0) {
        run->finish();
        FAIL() << "the sound's load never reached its file:\n" << run->output();
    }
    QFile said(folder.filePath(kLoadHeld));
    ASSERT_TRUE(said.open(QIODevice::WriteOnly));
    said.close();
    const bool ended = wait_until([&] { return run->main_thread_ended(); });
    slow.release();
    ASSERT_TRUE(run->finish()) << run->output();
    EXPECT_TRUE(ended) << "the test program's end waited for the sound's load:\n" << run->output();
    EXPECT_EQ(run->status(), 0) << run->output();
    EXPECT_NE(run->output().find("[  PASSED  ] 1 test"), std::string::npos) << run->output();
    EXPECT_EQ(run->output().find("QMutex"), std::string::npos) << run->output();
}

TEST_F(SoundPlayerTest, ABlockTheTestProgramLostIsStillReportedAtItsEnd)
{
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "only a sanitised build checks for leaks";
#endif
    SeparateRun run("WithABlockLost");
    ASSERT_TRUE(run.finish()) << run.output();
    EXPECT_NE(run.status(), 0) << run.output();
    EXPECT_NE(run.output().find("[  PASSED  ] 1 test"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("LeakSanitizer: detected memory leaks"), std::string::npos) << run.output();
}

// Run only by the cases above, each in a program of its own.
TEST(DISABLED_TestProgramEnd, WhileASoundLoads)
{
    const QString folder = qEnvironmentVariable(kEndFolder);
    ASSERT_FALSE(folder.isEmpty());
    VL_Play_Music_Manage* player = VL_Play_Music_Manage::instance();
    application_folder = folder + QStringLiteral("/slow/");
    player->play(VL_Play_Music_Manage::kMessageSound);
    EXPECT_EQ(player->active_sounds(), 1);
    EXPECT_TRUE(wait_until([&] { return QFileInfo::exists(folder + "/" + kLoadHeld); }))
        << "the starting case never saw the sound's load at its file";
}

[[gnu::noinline]] void lose_a_block()
{
    static_cast<void>(new char[48]);
}

TEST(DISABLED_TestProgramEnd, WithABlockLost)
{
    lose_a_block();
}

} // namespace
