/*
 * Checks that old program files move into the data folder once, and that the folder helpers cope
 * with failure and missing paths. Each case gets an empty home and an empty program folder under
 * one temporary root, runs the code on real files and reads the disk back, so the resulting files
 * and modes are what counts. prepare_data_folder also sets the global data_folder, which outlives
 * a case, so the fixture clears it afterwards.
 */
#include "core/DataFolder.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A failed ASSERT leaves only this function, not the calling test, and gtest allows it only in a
// function that returns void.
void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty one. The cases therefore
    // write non-empty contents and check absence with exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        home_ = root_.path() + "/home";
        program_ = root_.path() + "/program";
        QDir().mkpath(home_);
        QDir().mkpath(program_);
    }
    void TearDown() override { data_folder.clear(); }

    QTemporaryDir root_;
    QString home_;
    QString program_;
};

} // namespace

TEST_F(DataFolderTest, TheFirstStartMovesOldFilesIncludingHiddenOnes)
{
    write_file(program_ + "/LOG_TEXT/error.dk", "old errors");
    // Qt's folder listings leave out dot files unless they are asked for, so a move that forgets
    // to ask would lose these two without any error.
    write_file(program_ + "/LOG_TEXT/.hidden_history", "hidden");
    write_file(program_ + "/LOG_TEXT/chats/.x", "nested hidden");
    write_file(program_ + "/HeadImage/a.png", "png");
    write_file(program_ + "/setting.dk", "settings");
    write_file(program_ + "/translist.dk", "transfers");

    ASSERT_TRUE(prepare_data_folder(home_, program_));
    const QString data = home_ + "/DuvrekData";
    // The global ends in a slash because names are appended to it directly.
    EXPECT_EQ(data_folder, data + "/");
    EXPECT_EQ(read_file(data + "/LOG_TEXT/error.dk"), "old errors");
    EXPECT_EQ(read_file(data + "/LOG_TEXT/.hidden_history"), "hidden") << "hidden files must not be lost";
    EXPECT_EQ(read_file(data + "/LOG_TEXT/chats/.x"), "nested hidden");
    EXPECT_EQ(read_file(data + "/HeadImage/a.png"), "png");
    EXPECT_EQ(read_file(data + "/setting.dk"), "settings");
    EXPECT_EQ(read_file(data + "/translist.dk"), "transfers");
    EXPECT_FALSE(QFileInfo::exists(program_ + "/LOG_TEXT"));
    EXPECT_FALSE(QFileInfo::exists(program_ + "/HeadImage"));
    EXPECT_FALSE(QFileInfo::exists(program_ + "/setting.dk"));
    EXPECT_FALSE(QFileInfo::exists(data + "/printlist.dk")) << "a file that was not there is not made";

    // A second start moves nothing, even when old files reappear.
    write_file(program_ + "/sharelist.dk", "late");
    ASSERT_TRUE(prepare_data_folder(home_, program_));
    EXPECT_FALSE(QFileInfo::exists(data + "/sharelist.dk"));
    EXPECT_TRUE(QFileInfo::exists(program_ + "/sharelist.dk"));
}

TEST_F(DataFolderTest, AnExistingDataFolderIsNeverFilled)
{
    // Even an empty folder counts as already set up: its existence decides, not its contents.
    QDir().mkpath(home_ + "/DuvrekData");
    write_file(program_ + "/setting.dk", "settings");
    ASSERT_TRUE(prepare_data_folder(home_, program_));
    EXPECT_FALSE(QFileInfo::exists(home_ + "/DuvrekData/setting.dk"));
    EXPECT_TRUE(QFileInfo::exists(program_ + "/setting.dk"));
}

TEST_F(DataFolderTest, AFailedCopyKeepsTheSource)
{
    write_file(program_ + "/LOG_TEXT/error.dk", "keep me");
    // A file where the target folder must go makes the copy fail.
    const QString target = root_.path() + "/target";
    write_file(target, "a file, not a folder");
    EXPECT_FALSE(copy_folder_tree(program_ + "/LOG_TEXT", target, true));
    EXPECT_EQ(read_file(program_ + "/LOG_TEXT/error.dk"), "keep me");
}

TEST_F(DataFolderTest, DeleteFolderTreeRemovesEverythingAndToleratesAMissingFolder)
{
    write_file(program_ + "/tree/a/.b", "x");
    write_file(program_ + "/tree/c", "y");
    EXPECT_TRUE(delete_folder_tree(program_ + "/tree"));
    EXPECT_FALSE(QFileInfo::exists(program_ + "/tree"));
    // Deleting a tree that is already gone counts as success. remove_file is stricter: an empty
    // path succeeds, a named file that is missing does not.
    EXPECT_TRUE(delete_folder_tree(program_ + "/tree"));
    EXPECT_TRUE(remove_file(QString()));
    EXPECT_FALSE(remove_file(program_ + "/nothing"));
}

// The folder holds the remembered password; a folder that an older version made with the umask's mode is
// closed as well.
TEST_F(DataFolderTest, TheDataFolderIsTheUsersAlone)
{
    // With this mask a plain mkdir gives 0777 & ~022 = 0755, so 0700 can only come from code that
    // sets it. The mask belongs to the whole process and is put back at the end.
    const mode_t old_mask = umask(022);
    const QString data = home_ + "/DuvrekData";
    const auto mode = [&] {
        struct stat info{};
        // The mask drops the file type bits and keeps the permissions. A failed stat gives 0,
        // which cannot pass for 0700.
        return stat(QFile::encodeName(data).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
    };
    ASSERT_TRUE(prepare_data_folder(home_, program_));
    EXPECT_EQ(mode(), 0700u) << "a new folder";

    ASSERT_EQ(chmod(QFile::encodeName(data).constData(), 0755), 0);
    ASSERT_TRUE(prepare_data_folder(home_, program_));
    EXPECT_EQ(mode(), 0700u) << "an existing folder";
    umask(old_mask);
}
