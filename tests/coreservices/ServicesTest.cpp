// The published-version record, the received-file record's delayed removal and the sound player.

#include "core/services/DK_WatcherFile.h"
#include "core/services/PublishedVersion.h"
#include "core/services/VL_Play_Music_Manage.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <memory>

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

} // namespace
