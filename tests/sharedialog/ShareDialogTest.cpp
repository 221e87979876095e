/*
 * Drives the friend list, the two rights boxes and the whole share dialog as real widgets and
 * reads back what they hold. Accounts made by user() go in, either straight into a list or box or
 * through the friend list of a ManageNetObj, and come out as pairs of account and right, where 1
 * stands for the all-rights box and 2 for the browse box. Clicks on rows are made by emitting the
 * view's own signal, so the dialog's connections are tested along with its rules. Several tests
 * compare whole ordered lists, because the order of users and grants is part of the expected
 * behaviour.
 */
#include "common/SettingsFixture.h"
#include "contacts/DK_table_A.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "sharing/ShareDialog.h"
#include "sharing/SharingPrompt.h"
#include "toolkit/MY_QListView.h"
#include "toolkit/My_button.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The nickname is derived from the account, so that a row's displayed text tells whose row it is:
// account "4" shows as "nick-4". State 1 sorts as online and 0 as offline. The default kind 2 is a
// friend the dialog offers, while a record of kind 0 is left out of its list.
UserInformation_Model user(const std::string& account, int state, std::string avatar = std::string(), int kind = 2)
{
    UserInformation_Model record;
    record.set_account(account);
    record.set_nickname("nick-" + account);
    record.set_state(state);
    record.set_avatar(std::move(avatar));
    record.set_friend_kind(kind);
    return record;
}

// Keeps the order of the list, so that a comparison with the result checks the sorting as well as
// the membership.
std::vector<std::string> accounts(const std::list<UserInformation_Model>& users)
{
    std::vector<std::string> out;
    for (const auto& record : users)
        out.push_back(record.account());
    return out;
}

// Reduces each grant to the two values the tests compare and keeps their order.
std::vector<std::pair<std::string, int>> grants(const std::vector<FilePermission>& list)
{
    std::vector<std::pair<std::string, int>> out;
    for (const auto& grant : list)
        out.emplace_back(grant.account(), grant.right());
    return out;
}

// Clicks the row of that account in a list view (the view's own signal path).
void click_row(QListView* view, const std::string& account)
{
    auto* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // Role 1004 carries the account of a row, so the search does not depend on where sorting
        // has put the user.
        if (index.data(1004).toString() == from_gbk(account)) {
            // The current index is set before the signal goes out, so that a slot asking the view
            // for its current row finds the clicked one.
            view->setCurrentIndex(index);
            emit view->clicked(index);
            // Leaves at once, because a click in a box takes the user out and the index may no
            // longer be valid.
            return;
        }
    }
    // Records a failure without ending the test, so the checks after a missed click still run and
    // may fail as a consequence.
    ADD_FAILURE() << "no row for " << account;
}

class UserList : public DataFolderTest {};

} // namespace

TEST_F(UserList, OnlineUsersComeFirstNewestFirstAndEachAccountOnce)
{
    DK_table_A list;
    // The first record of an account decides. "2" comes online and later offline and stays online;
    // "3" comes offline and later online and stays offline. The online ones 1, 2, 4 are then
    // turned round to 4, 2, 1, and the offline ones 3, 5 follow in the order they came.
    list.setnewuserlist({user("1", 1), user("2", 1), user("3", 0), user("4", 1), user("5", 0), user("2", 0),
                         user("3", 1)});
    list.finish_refresh();
    EXPECT_EQ(accounts(list.held()), (std::vector<std::string>{"4", "2", "1", "3", "5"}));
    EXPECT_EQ(list.model()->rowCount(), 5);
    EXPECT_EQ(list.count_label()->text(), "[5]");
    EXPECT_EQ(list.height(), DK_table_A::kExpandedHeight);
    EXPECT_EQ(list.model()->index(0, 0).data(Qt::DisplayRole).toString(), "nick-4");
    EXPECT_EQ(list.model()->index(0, 0).data(Qt::ToolTipRole).toString(), "4");

    // An empty list clears the rows and the counter but does not collapse the panel.
    list.setnewuserlist({});
    list.finish_refresh();
    EXPECT_EQ(list.model()->rowCount(), 0);
    EXPECT_EQ(list.count_label()->text(), "[0]");
    EXPECT_TRUE(list.is_expanded());
}

TEST_F(UserList, HeaderClicksCollapseAndExpand)
{
    DK_table_A list;
    // A new list starts collapsed, and its first refresh expands it, which is why the first header
    // click below collapses it.
    EXPECT_EQ(list.height(), DK_table_A::kCollapsedHeight);
    list.setnewuserlist({user("a", 1)});
    list.finish_refresh();
    int toggles = 0;
    // Connected after the refresh, so that only the header clicks are counted.
    QObject::connect(&list, &DK_table_A::sinal_changeshow, [&] { ++toggles; });
    QTest::mouseClick(list.header(), Qt::LeftButton);
    EXPECT_EQ(list.height(), DK_table_A::kCollapsedHeight);
    EXPECT_FALSE(list.is_expanded());
    EXPECT_EQ(toggles, 1);
    QTest::mouseClick(list.header(), Qt::LeftButton);
    EXPECT_EQ(list.height(), DK_table_A::kExpandedHeight);
    EXPECT_EQ(toggles, 2);
}

TEST_F(UserList, NoCurrentRowSelectsNobody)
{
    DK_table_A list;
    list.setnewuserlist({user("a", 1), user("b", 1)});
    list.finish_refresh();
    UserInformation_Model chosen;
    // With rows but no current one the call gives false, so its result has to be checked before
    // the record is used.
    EXPECT_FALSE(list.selected_user(chosen));
    // Both users are online and the newest comes first, so row 0 is "b" and row 1 is "a".
    list.view()->setCurrentIndex(list.model()->index(1, 0));
    ASSERT_TRUE(list.selected_user(chosen));
    EXPECT_EQ(chosen.account(), "a");
}

TEST_F(UserList, PictureRules)
{
    const QString folder = DK_Stting().avatar_dir;
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(folder + "colour.png", "PNG"));
    ASSERT_TRUE(image.save(folder + "nogrey.png", "PNG"));
    ASSERT_TRUE(image.save(folder + "pending.png", "PNG"));
    ManageNetObj net;
    // Marks this picture as being downloaded. That is why its file must survive the rebuild below.
    net.add_download("http://127.0.0.1:9/pending.png");

    DK_table_A list(&net);
    // A missing grey copy of an offline user: the colour file goes, so that the next rebuild fetches it again.
    list.setnewuserlist({user("grey-missing", 0, "http://127.0.0.1:9/nogrey.png"),
                         user("pending", 1, "http://127.0.0.1:9/pending.png"),
                         user("dots", 0, "http://127.0.0.1:9/.."), user("printer", 0, "images/printer/group_in_printer.png")});
    list.finish_refresh();
    EXPECT_FALSE(QFile::exists(folder + "nogrey.png"));
    EXPECT_TRUE(QFile::exists(folder + "pending.png"));
    // Nothing outside the avatar folder is ever touched for a name like "..".
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(list.model()->rowCount(), 4);
    // Each row must have some picture, also when its own file is gone, was never there or has an
    // unusable name.
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(list.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
}

TEST(ShareBoxes, BoxesBecomeGrantsAllRightsFirstAndOncePerFriend)
{
    // The second argument is the right that a box gives to its users, as the grants at the end
    // show.
    Share_Box all(nullptr, 1);
    Share_Box browse(nullptr, 2);
    EXPECT_EQ(all.add_user(user("P", 1)), 0);
    EXPECT_EQ(all.add_user(user("Q", 0)), 0);
    // A second record of the same account is refused with 1, even though its state differs; 0
    // means that the user was added.
    EXPECT_EQ(all.add_user(user("P", 0)), 1);
    browse.add_user(user("R", 1));
    // P now sits in both boxes, which the dialog itself prevents by moving users between them.
    browse.add_user(user("P", 1));
    std::vector<FilePermission> out;
    // Each call appends to the same vector and skips accounts already there, so the order of the
    // calls decides which right wins. The all-rights box goes first, P keeps right 1, and the
    // browse box adds only R.
    all.fill_permissions(out);
    browse.fill_permissions(out);
    EXPECT_EQ(grants(out), (std::vector<std::pair<std::string, int>>{{"P", 1}, {"Q", 1}, {"R", 2}}));
}

TEST(ShareBoxes, HeightsAndLooks)
{
    Share_Box box(nullptr, 1);
    EXPECT_EQ(box.look(), 2);
    box.size_show(0);
    EXPECT_EQ(box.height(), 25);
    // A value other than the known sizes must not give a height of its own: after 7 the box is
    // still 25 high.
    box.size_show(7);
    EXPECT_EQ(box.height(), 25);
    box.size_show(2);
    EXPECT_EQ(box.height(), 375);
    box.staty_show(0);
    EXPECT_EQ(box.look(), 0);
}

TEST_F(UserList, TheDialogMovesFriendsIntoTheTargetBoxAndBack)
{
    ManageNetObj net;
    net.my_user_info().set_account("me@x.cn");
    // The user herself (this machine and another) and a friend who has not confirmed are not offered.
    net.friend_list() = {user("me@x.cn", 1), user("p@x.cn", 1),           user("q@x.cn", 0),
                         user("asked@x.cn", 0, "", 0), user("me@x.cn", 0), user("p@x.cn", 1)};
    DK_ShareSelectFrom dialog(480, 530, DK_ShareSelectFrom::kNewShare, &net);
    dialog.set_path(to_gbk(QStringLiteral("/home/me/年度报告.doc")));
    ASSERT_EQ(dialog.left_list()->lists().size(), 1u);
    DK_table_A* list = dialog.left_list()->lists().front();
    EXPECT_EQ(accounts(list->held()), (std::vector<std::string>{"p@x.cn", "q@x.cn"}));
    EXPECT_EQ(list->height(), 392);
    EXPECT_EQ(dialog.target_box(), dialog.all_box());
    // The dialog says what it shares.
    EXPECT_TRUE(dialog.windowTitle().contains(QStringLiteral("年度报告.doc"))) << dialog.windowTitle().toStdString();
    EXPECT_TRUE(dialog.hint_label()->text().contains(QStringLiteral("年度报告.doc")));
    EXPECT_EQ(dialog.hint_label()->toolTip(), QStringLiteral("/home/me/年度报告.doc"));

    // The second click on the same friend must not put a second entry into the box. A single move
    // to the other box has to leave this one empty further down.
    click_row(list->view(), "p@x.cn");
    click_row(list->view(), "p@x.cn");
    // Changes only which box receives the next clicks. Users already placed stay where they are.
    dialog.but_B_B_clicked();
    EXPECT_EQ(dialog.target_box(), dialog.browse_box());
    EXPECT_EQ(dialog.all_box()->look(), 0);
    click_row(list->view(), "q@x.cn");
    // Into the browse box: out of the all-rights box, so that one friend has one right.
    click_row(list->view(), "p@x.cn");
    EXPECT_TRUE(dialog.all_box()->users().empty());
    std::vector<FilePermission> out;
    dialog.collect_permissions(out);
    // The grants follow the order of the clicks: q went into the browse box before p.
    EXPECT_EQ(grants(out), (std::vector<std::pair<std::string, int>>{{"q@x.cn", 2}, {"p@x.cn", 2}}));

    // A click on a user in a box takes it out and makes that box the target again.
    click_row(dialog.browse_box()->view(), "p@x.cn");
    EXPECT_EQ(dialog.target_box(), dialog.browse_box());
    dialog.but_A_A_clicked();
    click_row(list->view(), "q@x.cn");
    EXPECT_TRUE(dialog.browse_box()->users().empty());
    // The vector still holds the two grants from before, yet one is expected, so collecting
    // replaces the content where filling from a single box appends. p is absent because the click
    // in the browse box took p out.
    dialog.collect_permissions(out);
    EXPECT_EQ(grants(out), (std::vector<std::pair<std::string, int>>{{"q@x.cn", 1}}));
}

TEST(ShareBoxes, ALongNameIsCutInTheHintButWholeInTheTitle)
{
    ManageNetObj net;
    DK_ShareSelectFrom dialog(480, 530, DK_ShareSelectFrom::kChangeShare, &net);
    // Sixty wide characters are far more than the hint can hold, which forces the shortening.
    const QString name = QString(60, QChar(0x6587)) + QStringLiteral(".txt");
    dialog.set_path(to_gbk(QStringLiteral("/data/") + name));
    dialog.show();
    // The label has its final width only once the window is laid out and shown, so the
    // measurements below must wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLabel* hint = dialog.hint_label();
    EXPECT_TRUE(dialog.windowTitle().contains(name));
    EXPECT_TRUE(dialog.windowTitle().startsWith(QStringLiteral("修改共享权限")));
    EXPECT_TRUE(hint->text().contains(QStringLiteral("…")));
    // An ellipsis alone does not prove that the text fits, so its drawn width is measured against
    // the label.
    EXPECT_LE(hint->fontMetrics().horizontalAdvance(hint->text()), hint->width()) << "the hint is clipped";
    // Both rectangles are brought into the dialog's coordinates, as the label and the content area
    // each count from their own corner.
    const QRect content(dialog.content->mapTo(&dialog, QPoint(0, 0)), dialog.content->size());
    EXPECT_TRUE(content.contains(QRect(hint->mapTo(&dialog, QPoint(0, 0)), hint->size())));
}

TEST(ShareBoxes, ConfirmingWithNobodyAsksForAFriendAndStaysOpen)
{
    std::vector<QString> prompts;
    // Catches the prompt text in a vector, so the test can read what the user would be told.
    sharing_prompt::set_hooks([&](const QString& text) { prompts.push_back(text); }, {});
    ManageNetObj net;
    DK_ShareSelectFrom dialog(480, 530, DK_ShareSelectFrom::kNewShare, &net);
    dialog.set_path("/x");
    int confirmed = 0;
    QObject::connect(&dialog, &DK_ShareSelectFrom::share_confirmed, [&](int) { ++confirmed; });
    dialog.show();
    dialog.click_share();
    // The hooks outlive this test and the lambda refers to a local vector, so they are cleared
    // before the first check that could leave the function early.
    sharing_prompt::set_hooks({}, {});
    EXPECT_EQ(confirmed, 0);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], QStringLiteral("您还没有共享给任何人，请选择要共享的好友"));
    EXPECT_TRUE(dialog.isVisible());
}

TEST(ShareBoxes, AChangeDialogShowsRightsOneAndTwoAndDropsTheRest)
{
    ManageNetObj net;
    DK_ShareSelectFrom dialog(480, 530, DK_ShareSelectFrom::kChangeShare, &net,
                              [](const std::string& account, UserInformation_Model& out) {
                                  out = user(account, 1);
                                  return account != "unknown";
                              });
    dialog.set_path("/x");
    // Five grants leave two users. "a" goes to the all-rights box and "b" to the browse box; right
    // 3, the empty account and the account the lookup refuses are dropped.
    dialog.set_permissions({FilePermission("a", 1), FilePermission("b", 2), FilePermission("c", 3),
                            FilePermission("", 1), FilePermission("unknown", 1)});
    EXPECT_EQ(accounts(dialog.all_box()->users()), std::vector<std::string>{"a"});
    EXPECT_EQ(accounts(dialog.browse_box()->users()), std::vector<std::string>{"b"});
}

TEST_F(UserList, EveryPartOfTheDialogLiesInsideItsContent)
{
    ManageNetObj net;
    net.friend_list() = {user("p@x.cn", 1), user("q@x.cn", 0)};
    DK_ShareSelectFrom dialog(480, 530, DK_ShareSelectFrom::kNewShare, &net);
    dialog.set_path("/tmp");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect content(dialog.content->mapTo(&dialog, QPoint(0, 0)), dialog.content->size());
    const std::pair<const char*, QWidget*> parts[] = {
        {"friends", dialog.left_list()},     {"all rights", dialog.all_box()},
        {"browse only", dialog.browse_box()}, {"all-rights button", dialog.all_button()},
        {"browse button", dialog.browse_button()}, {"OK", static_cast<QWidget*>(dialog.ok_button())},
    };
    for (const auto& [name, part] : parts) {
        SCOPED_TRACE(name);
        const QRect at(part->mapTo(&dialog, QPoint(0, 0)), part->size());
        EXPECT_TRUE(content.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                                          << " in " << content.width() << "x" << content.height();
    }
    // The boxes keep their width and sit to the right of the friends, which keep theirs.
    EXPECT_EQ(dialog.left_list()->width(), 218);
    EXPECT_EQ(dialog.all_box()->width(), 210);
    // Position 218 is the first pixel to the right of the friends panel, so equality still means
    // no overlap.
    EXPECT_GE(dialog.all_box()->mapTo(&dialog, QPoint(0, 0)).x(),
              dialog.left_list()->mapTo(&dialog, QPoint(218, 0)).x());
    // Inside each box nothing is squeezed below what it needs: its pictures and its whole caption fit.
    for (Share_Box* box : {dialog.all_box(), dialog.browse_box()}) {
        EXPECT_LE(box->layout()->minimumSize().width(), box->width());
        // Only direct children are taken, because geometry() is relative to the parent and could
        // not be compared with the box's own rectangle for deeper ones.
        for (QWidget* part : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(part->metaObject()->className());
            EXPECT_TRUE(box->rect().contains(part->geometry()));
            EXPECT_GE(part->width(), part->minimumSizeHint().width());
        }
        const QLabel* caption = box->caption_label();
        EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text())) << caption->text().toStdString();
    }
}
