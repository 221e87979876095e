/*
 * Checks the building blocks of the file browser one at a time, without a page around them: record
 * copying, the path bar, the folder model, and the name and search dialogs. Tests that touch the
 * disk work on real files in a temporary folder and look at the result there. Message boxes go to
 * a Prompts object through process-wide hooks, so a dialog's refusal is read from its list of
 * texts. The dialog modes that act on a remote folder talk to a fake that records each request.
 * Expected texts are the strings the user sees, and paths handed to the code under test are GBK.
 */
#include "qt/GbkCodec.h"
#include "core/records/DK_Files.h"
#include "sharing/DK_MessageFrom.h"
#include "sharing/File_Manage.h"
#include "sharing/MY_QDirModel.h"
#include "sharing/SharingPrompt.h"
#include "toolkit/C_FielBox.h"
#include "../support/WaitUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

std::string parts_gbk(const QString& text) { return to_gbk(text); }

// Records the boxes instead of showing them.
class Prompts {
public:
    // Both lambdas keep this, so the object must stay at one address while the hooks are set. The
    // hooks are shared by the whole process; tests therefore keep one Prompts alive at a time.
    Prompts()
    {
        sharing_prompt::set_hooks([this](const QString& text) { shown << text; },
                                  [this](const QString& text) {
                                      shown << text;
                                      return answer;
                                  });
    }
    // Empty functions take the lambdas away before the list they write to is destroyed.
    ~Prompts() { sharing_prompt::set_hooks({}, {}); }
    QStringList shown;
    // The reply given to a question asked through the second hook; true means yes.
    bool answer = true;
};

} // namespace

TEST(DK_FilesFields, NonTravellingTextsAreCopiedButNotArchived)
{
    DK_Files entry;
    EXPECT_EQ(entry.get_kind(), -100);
    EXPECT_EQ(entry.get_permission(), 0);
    EXPECT_EQ(entry.get_icon(), nullptr);
    entry.set_store_id("peer-7");
    entry.set_store_key("10.0.0.1#");
    entry.set_owner("owner");
    entry.set_reserved_text("r");
    entry.set_permission(2);
    entry.set_icon(new QIcon(QStringLiteral(":/images/sys_drive.png")));
    DK_Files copy;
    // The target starts with an icon of its own, so the assignment has to replace one and not just
    // fill an empty slot.
    copy.set_icon(new QIcon(QStringLiteral(":/images/sys_desktop.png")));
    copy = entry;
    EXPECT_EQ(copy.get_store_id(), "peer-7");
    EXPECT_EQ(copy.get_store_key(), "10.0.0.1#");
    EXPECT_EQ(copy.get_owner(), "owner");
    EXPECT_EQ(copy.get_reserved_text(), "r");
    EXPECT_EQ(copy.get_permission(), 2);
    ASSERT_NE(copy.get_icon(), nullptr);
    // Equal pointers would mean two records sharing one QIcon; the assignment has to make a second
    // object.
    EXPECT_NE(copy.get_icon(), entry.get_icon());
    DK_Files plain;
    // Assigning a record without an icon must clear the target's icon, or the old picture would
    // stay on the new entry.
    copy = plain;
    EXPECT_EQ(copy.get_icon(), nullptr);
}

TEST(File_Manage, SeparatorsAreNormalisedIntoComponents)
{
    struct Case {
        std::string path;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"a\\b//c\\", {"a", "b", "c"}},
        {"/home/user/", {"/", "home", "user"}},
        {"/", {"/"}},
        {"我的电脑", {"我的电脑"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        File_Manage bar(nullptr);
        bar.resize(2000, 30);
        bar.set_path(c.path);
        std::vector<std::string> names;
        for (C_FielBox* segment : bar.segments())
            names.push_back(segment->name());
        EXPECT_EQ(names, c.parts) << c.path;
    }
    File_Manage bar(nullptr);
    bar.resize(2000, 30);
    bar.set_path("a\\b//c\\");
    ASSERT_EQ(bar.segments().size(), 3u);
    // A segment's path is everything up to and including it, joined with forward slashes whatever
    // the input used.
    EXPECT_EQ(bar.segments()[0]->path(), "a");
    EXPECT_EQ(bar.segments()[1]->path(), "a/b");
    EXPECT_EQ(bar.segments()[2]->path(), "a/b/c");
    // The root segment already ends in a slash, so joining must not add another: the last path is
    // /srv/data, not //srv/data.
    bar.set_path("/srv/data");
    EXPECT_EQ(bar.segments()[0]->path(), "/");
    EXPECT_EQ(bar.segments()[2]->path(), "/srv/data");
    EXPECT_EQ(bar.path(), "/srv/data");
}

TEST(File_Manage, KeepsMatchingSegmentsAndHidesTheFirstOnesWhenNarrow)
{
    File_Manage bar(nullptr);
    bar.resize(2000, 30);
    bar.set_path("X:/a/b");
    // A copy of the pointers, to compare with the bar's segments after the path has changed.
    const std::vector<C_FielBox*> before = bar.segments();
    bar.set_path("X:/a/c");
    ASSERT_EQ(bar.segments().size(), 3u);
    // Same pointers, not just same names: going from X:/a/b to X:/a/c keeps the widgets for X: and
    // a and replaces only the third.
    EXPECT_EQ(bar.segments()[0], before[0]);
    EXPECT_EQ(bar.segments()[1], before[1]);
    EXPECT_EQ(bar.segments()[2]->name(), "c");
    bar.set_path("X:/a");
    ASSERT_EQ(bar.segments().size(), 2u);
    EXPECT_EQ(bar.segments()[1], before[1]);

    // 400 wide: budget 370; three segments use 360, so the fourth hides the first.
    File_Manage narrow(nullptr);
    narrow.resize(400, 30);
    narrow.set_path("X:/a/b/c");
    EXPECT_EQ(narrow.budget(), 370);
    // A hidden segment stays in the list. At 120 for each segment, four need 480; hiding the first
    // brings that down to 360, which fits in 370.
    ASSERT_EQ(narrow.segments().size(), 4u);
    EXPECT_TRUE(narrow.segments()[0]->isHidden());
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(narrow.segments()[i]->isHidden()) << i;
    // Wide again: all four show.
    narrow.resize(1000, 30);
    // The path is set again after the resize so that the segments are fitted to the new width.
    narrow.set_path("X:/a/b/c");
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(narrow.segments()[i]->isHidden()) << i;
}

TEST(MY_QDirModel, ColumnsRolesTitlesAndTheSharedBadge)
{
    QTemporaryDir temp;
    ASSERT_TRUE(QDir().mkpath(temp.path() + "/shared"));
    ASSERT_TRUE(QDir().mkpath(temp.path() + "/plain"));
    QFile file(temp.path() + "/notes.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3000, 'x'));
    file.close();
    const std::string shared = parts_gbk(temp.path() + "/shared");
    // The callback gets a GBK path and answers 1 for a shared folder. It refers to the local
    // string above, which is declared first and so outlives the model.
    MY_QDirModel model(nullptr, [&](const std::string& path) { return path == shared ? 1 : 0; });
    const QModelIndex root = model.setRootPath(temp.path());
    // QFileSystemModel reads folders on a thread of its own, so the three rows appear only after
    // events have run.
    ASSERT_TRUE(wait_until([&] { return model.rowCount(root) == 3; }));

    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "名称");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "类型");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "修改日期");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "大小");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "");

    const QModelIndex folder = model.index(temp.path() + "/shared");
    const QModelIndex text = model.index(temp.path() + "/notes.txt");
    EXPECT_EQ(folder.data(Qt::DisplayRole).toString(), "shared");
    EXPECT_EQ(model.index(folder.row(), 1, root).data().toString(), "文件夹");
    EXPECT_EQ(folder.data(1001).toString(), "文件夹");
    EXPECT_EQ(text.data(1001).toString(), model.index(text.row(), 1, root).data().toString());
    EXPECT_NE(text.data(1001).toString(), "文件夹");
    // The base class orders its columns name, size, type, date, while this model shows name, type,
    // date, size. Role 1003 is therefore the base's size column and role 1002 its date column,
    // both passed on unchanged.
    EXPECT_EQ(text.data(1003).toString(), model.QFileSystemModel::data(model.index(text.row(), 1, root)).toString());
    EXPECT_EQ(text.data(1002).toString(), model.QFileSystemModel::data(model.index(text.row(), 3, root)).toString());
    EXPECT_EQ(text.data(33).toString(), temp.path() + "/notes.txt");
    // Role 3 is Qt::ToolTipRole, so the tooltip is the full path, the same text as role 33.
    EXPECT_EQ(text.data(3).toString(), temp.path() + "/notes.txt");
    EXPECT_EQ(text.data(34).toString(), "notes.txt");
    EXPECT_EQ(text.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignVCenter));
    // A role the model does not know must give an invalid QVariant, not an empty string.
    EXPECT_FALSE(text.data(500).isValid());

    // The top of the tree is a disk: labelled, no icon.
    const QModelIndex top = model.index(QStringLiteral("/"));
    EXPECT_EQ(top.data().toString(), "本地磁盘(/)");
    EXPECT_FALSE(top.data(Qt::DecorationRole).isValid());

    // The badge's own pixels sit at (15, 15) of the shared folder's icon only.
    const QImage badge(":/images/logonuser_shared.png");
    ASSERT_FALSE(badge.isNull());
    const QIcon shared_icon = folder.data(Qt::DecorationRole).value<QIcon>();
    const QIcon plain_icon = model.index(temp.path() + "/plain").data(Qt::DecorationRole).value<QIcon>();
    // The expected picture is made by putting the badge on the plain folder's icon, which works
    // because both folders start from the same system icon.
    const QIcon badged = MY_QDirModel::badged(plain_icon);
    // An icon may list no sizes; 70 by 70 is then asked for, in both images alike, so that they
    // stay comparable.
    const QImage shared_image = shared_icon.pixmap(shared_icon.availableSizes().value(0, QSize(70, 70))).toImage();
    const QImage badged_image = badged.pixmap(badged.availableSizes().value(0, QSize(70, 70))).toImage();
    // A platform without folder icons gives a null icon, and then there is nothing to compare.
    if (!plain_icon.isNull()) {
        EXPECT_EQ(shared_image, badged_image);
        // The badge starts at (15, 15), so its pixel (8, 8) lands on the icon's pixel (23, 23).
        EXPECT_EQ(QColor(shared_image.pixel(15 + 8, 15 + 8)).rgb(), QColor(badge.pixel(8, 8)).rgb());
    }
}

TEST(DK_MessageFrom, LocalRefusalsAndOperations)
{
    QTemporaryDir temp;
    const std::string folder = parts_gbk(temp.path());
    QFile file(temp.path() + "/a.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir().mkpath(temp.path() + "/新建文件夹"));
    ASSERT_TRUE(QDir().mkpath(temp.path() + "/taken"));

    struct Case {
        int mode;
        const char* name;
        QString typed;
        QString message;   // empty: accepted
        // The unchanged-name refusal leaves the text as typed. The others put back the name given
        // to set_mode, which is empty for a new folder, not the suggested name.
        QString edit_after;
    };
    // Mode 1 renames and mode 2 creates. The first row shows that surrounding spaces are ignored
    // when the new name is compared with the old.
    const Case cases[] = {
        {1, "a.txt", "  a.txt ", "名字还没有更改过。", "  a.txt "},
        {1, "a.txt", "   ", "文件名不能为空。", "a.txt"},
        {1, "a.txt", "taken", "该名字已经存在，请更换。", "a.txt"},
        {1, "a.txt", "../escape", "名字不能含有“/”或“\\”，也不能是“.”或“..”。", "a.txt"},
        {2, "", "新建文件夹", "该名字已经存在，请更换。", ""},
        {2, "", "", "文件名不能为空。", ""},
        {2, "", "..", "名字不能含有“/”或“\\”，也不能是“.”或“..”。", ""},
    };
    for (const Case& c : cases) {
        Prompts prompts;
        DK_MessageFrom dialog(nullptr, 280, 130);
        dialog.set_mode(c.mode, parts_gbk(QString::fromUtf8(c.name)), folder);
        int oks = 0;
        QObject::connect(&dialog, &DK_MessageFrom::ok_click, [&] { ++oks; });
        dialog.edit()->setText(c.typed);
        dialog.OKclicken();
        EXPECT_EQ(prompts.shown, QStringList{c.message}) << c.typed.toStdString();
        EXPECT_EQ(dialog.edit()->text(), c.edit_after) << c.typed.toStdString();
        // A refusal must not emit ok_click, since that signal reports a finished operation.
        EXPECT_EQ(oks, 0);
    }
    EXPECT_TRUE(QFileInfo::exists(temp.path() + "/a.txt"));

    Prompts prompts;
    DK_MessageFrom rename(nullptr, 280, 130);
    rename.set_mode(1, "a.txt", folder);
    EXPECT_EQ(rename.title(), "重命名");
    EXPECT_EQ(rename.edit()->text(), "a.txt");
    int oks = 0;
    QObject::connect(&rename, &DK_MessageFrom::ok_click, [&] { ++oks; });
    // Renaming trims the ends and folds inner runs of spaces, so this becomes "b c.txt" on the
    // disk.
    rename.edit()->setText("  b   c.txt ");
    rename.OKclicken();
    EXPECT_EQ(oks, 1);
    EXPECT_TRUE(QFileInfo::exists(temp.path() + "/b c.txt"));

    DK_MessageFrom create(nullptr, 280, 130);
    create.set_mode(2, "", folder);
    EXPECT_EQ(create.title(), "新建文件夹");
    EXPECT_EQ(create.edit()->text(), "新建文件夹");
    create.edit()->setText(" 新 ");
    QObject::connect(&create, &DK_MessageFrom::ok_click, [&] { ++oks; });
    create.OKclicken();
    // The counter is shared by both dialogs: one from the rename, one from the creation.
    EXPECT_EQ(oks, 2);
    EXPECT_TRUE(QFileInfo(temp.path() + "/ 新 ").isDir()); // taken as typed
    EXPECT_TRUE(prompts.shown.isEmpty());

    // Cancel does nothing and emits nothing.
    DK_MessageFrom cancelled(nullptr, 280, 130);
    cancelled.set_mode(2, "", folder);
    QObject::connect(&cancelled, &DK_MessageFrom::ok_click, [&] { ++oks; });
    cancelled.edit()->setText("never");
    cancelled.NOTclicked();
    EXPECT_EQ(oks, 2);
    EXPECT_FALSE(QFileInfo::exists(temp.path() + "/never"));
}

namespace {

// Stands in for the remote folder: one name counts as taken, and requests are stored instead of
// sent.
class FakeRemote : public RemoteFolderOps {
public:
    bool listing_has_name(const std::string& name) const override { return name == "exists"; }
    void start_file_work(int operation, const std::string& text, const std::string& folder,
                         const std::string& old_name) override
    {
        // Stored in the order operation, new name, folder, old name; the expected lists below
        // follow it.
        calls.push_back({std::to_string(operation), text, folder, old_name});
    }
    std::vector<std::vector<std::string>> calls;
};

} // namespace

TEST(DK_MessageFrom, RemoteModesSendTheNameAsTyped)
{
    Prompts prompts;
    FakeRemote remote;
    DK_MessageFrom rename(nullptr, 280, 130, &remote);
    rename.set_mode(4, "a.txt", "/share/x");
    // The local rename refuses this text as unchanged. The remote one compares it exactly, so the
    // spaces make it a new name and it is sent.
    rename.edit()->setText("  a.txt ");
    rename.OKclicken();
    rename.edit()->setText("exists");
    rename.OKclicken();
    EXPECT_EQ(prompts.shown, QStringList{"该名字已经存在，请更换。"});
    rename.edit()->setText("a.txt");
    rename.OKclicken();
    DK_MessageFrom create(nullptr, 280, 130, &remote);
    create.set_mode(3, "", "/share/x");
    // Nothing was typed, so the suggested folder name is what gets sent.
    create.OKclicken();
    // Mode 4 sends operation 2 and mode 3 sends operation 1. The two refused attempts leave no
    // call behind.
    const std::vector<std::vector<std::string>> expected = {
        {"2", "  a.txt ", "/share/x", "a.txt"},
        {"1", parts_gbk("新建文件夹"), "/share/x", ""},
    };
    EXPECT_EQ(remote.calls, expected);
    EXPECT_EQ(prompts.shown, (QStringList{"该名字已经存在，请更换。", "名字还没有更改过。"}));
}

TEST(DK_SearchFile, BlankKeywordIsRefusedAndAWordKeepsItsSpaces)
{
    Prompts prompts;
    DK_SearchFile dialog(nullptr, 280, 130);
    dialog.build();
    EXPECT_TRUE(dialog.no_subfolders());
    int oks = 0;
    QObject::connect(&dialog, &DK_SearchFile::ok_click, [&] { ++oks; });
    dialog.edit()->setText("   ");
    dialog.OKclicken();
    EXPECT_EQ(oks, 0);
    EXPECT_EQ(prompts.shown, QStringList{"文件名不能为空。"});
    // The refused blanks are cleared, so the user starts again from an empty field.
    EXPECT_EQ(dialog.edit()->text(), "");
    dialog.edit()->setText(" 报告 ");
    dialog.check_box()->setChecked(false);
    dialog.OKclicken();
    EXPECT_EQ(oks, 1);
    // Spaces around a real word belong to the search and are not trimmed.
    EXPECT_EQ(dialog.keyword(), parts_gbk(" 报告 "));
    EXPECT_FALSE(dialog.no_subfolders());
}
