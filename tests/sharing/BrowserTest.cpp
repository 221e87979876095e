/*
 * Drives a whole LocalFilePage over a temporary tree and checks what its browser shows, asks and
 * does to the disk. The fixture points HOME into the tree, fills the net object with four shares,
 * swaps the shell and the message boxes for recorders, and only then builds the page. Tests move
 * by calling the browser's slots or by opening table rows, then read back level, depth, entries,
 * buttons and menu texts. Folders are read in the background, so a step into one is followed by
 * settled() before its contents are examined. HOME and the hooks belong to the whole process, and
 * TearDown resets them.
 */
#include "core/Prompts.h"
#include "core/facade/SystemServices.h"
#include "core/localfiles/FileTreeOps.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/DK_MessageFrom.h"
#include "sharing/File_Manage.h"
#include "sharing/LocalFilePage.h"
#include "sharing/SharingPrompt.h"
#include "toolkit/BrowserHook.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/MY_QListView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::string gbk(const QString& text) { return to_gbk(text); }

// The owner's address is what the tests vary: the signed-in account, another account, or empty.
// The kind is 3 for files and folders alike; only the type text tells them apart.
ShareFile make_share(const QString& path, const std::string& owner)
{
    DK_Files file;
    file.set_name(gbk(QFileInfo(path).fileName()));
    file.set_path(gbk(path));
    file.set_type_text(QFileInfo(path).isDir() ? gbk("文件夹") : "txt");
    file.set_kind(3);
    ShareFile share;
    share.set_owner_email(owner);
    share.set_file(file);
    return share;
}

// Members are shared with callbacks that keep this, so the hooks must be cleared before the
// fixture goes away.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path();
        old_home_ = qgetenv("HOME");
        // Has to come before the page is built, because the home level takes its desktop and home
        // folder from HOME.
        qputenv("HOME", (root_ + "/home").toUtf8());
        for (const char* folder : {"home/Desktop", "shared/sub/deeper", "emptyowner", "others", "work/inner"})
            ASSERT_TRUE(QDir().mkpath(root_ + "/" + folder));
        make_file("shared/doc.txt");
        make_file("work/plain.txt");
        // Account and state 1 together mean signed in; the menu test sets the state to 0 for
        // signed out.
        net_.my_user_info().set_account("me@example.com");
        net_.my_user_info().set_state(1);
        // One share for each case that matters: the user's own, someone else's, one without an
        // owner, and the desktop, which is both a share and an entry of the home level.
        net_.share_file_list().push_back(make_share(root_ + "/shared", "me@example.com"));
        net_.share_file_list().push_back(make_share(root_ + "/others", "friend@example.com"));
        net_.share_file_list().push_back(make_share(root_ + "/emptyowner", ""));
        net_.share_file_list().push_back(make_share(root_ + "/home/Desktop", "me@example.com"));
        // Called on the shell's worker thread, hence the lock around the list and the atomic flag.
        // Returning false means that no program took the file.
        set_shell_opener([this](const QUrl& url) {
            std::lock_guard<std::mutex> lock(opened_mutex_);
            opened_ << url.toLocalFile();
            return handler_found_.load();
        });
        sharing_prompt::set_hooks([this](const QString& text) { prompts_ << text; },
                                  [this](const QString& text) {
                                      prompts_ << text;
                                      return answer_;
                                  });
        // Built last, so that the first listing already sees the tree, the account, the shares and
        // the hooks.
        page_ = std::make_unique<LocalFilePage>(nullptr, nullptr, &net_);
        page_->resize(900, 600);
        browser_ = page_->get_lbrowse();
    }

    void TearDown() override
    {
        // The page goes first, while the hooks it may still call and the net object it points to
        // are alive.
        page_.reset();
        qputenv("HOME", old_home_);
        set_shell_opener({});
        sharing_prompt::set_hooks({}, {});
        // Cleared here and not in the test that sets it, so that a test that stops early cannot
        // pass its failing removals on to the next one.
        FileTreeOps::set_remove_hook({});
    }

    void make_file(const QString& relative)
    {
        QFile file(root_ + "/" + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }

    // Searches only the rows the table has made so far; an entry beyond the first batch gives
    // nullptr. The share root has no folder behind it, and its row is found by its display name.
    C_Table_Row* row_for(const QString& path)
    {
        for (C_Table_Row* row : browser_->get_detail_table()->rows())
            if (from_gbk(row->file().get_path()) == path)
                return row;
        return nullptr;
    }

    // Runs the event loop until no listing is pending. The result is false if that takes longer
    // than a minute, so callers assert on it.
    bool settled()
    {
        return QTest::qWaitFor([this] { return !browser_->listing_pending(); }, 60000);
    }

    // A double click on the row of that path.
    void open(const QString& path)
    {
        // Looked up afresh for each call, since a new listing brings new rows.
        C_Table_Row* row = row_for(path);
        ASSERT_NE(row, nullptr) << path.toStdString();
        browser_->slot_table_doubleclick(row);
        ASSERT_TRUE(settled());
    }

    // Goes through the table's own click slot by row id, so the browser learns of the selection as
    // it would from a click.
    void select(const QString& path)
    {
        C_Table_Row* row = row_for(path);
        ASSERT_NE(row, nullptr) << path.toStdString();
        browser_->get_detail_table()->slot_clickIDrow(row->id());
    }

    // Level first, then depth, as the State values in the tests are written.
    std::pair<int, int> state() const { return {browser_->get_level(), browser_->get_depth()}; }

    // The names are GBK bytes. ASCII names compare as they are; Chinese ones must go through gbk()
    // first.
    std::vector<std::string> entry_names() const
    {
        std::vector<std::string> names;
        for (const DK_Files& entry : browser_->get_entries())
            names.push_back(entry.get_name());
        return names;
    }

    QTemporaryDir temp_;
    QString root_;
    QByteArray old_home_;
    ManageNetObj net_;
    // Returns a copy made under the lock, so the caller can read it while the worker appends.
    QStringList opened() const
    {
        std::lock_guard<std::mutex> lock(opened_mutex_);
        return opened_;
    }

    // Mutable because opened() is const and still has to lock it.
    mutable std::mutex opened_mutex_;
    // Written by the test and read by the shell's worker, so it has to be atomic.
    std::atomic<bool> handler_found_{true};
    QStringList opened_;
    QStringList prompts_;
    bool answer_ = true;
    std::unique_ptr<LocalFilePage> page_;
    lbrowse* browser_ = nullptr;
};

using State = std::pair<int, int>;

} // namespace

TEST_F(BrowserTest, HomeHoldsTheShareRootTheDesktopAndTheDisks)
{
    EXPECT_EQ(state(), State(0, 0));
    EXPECT_FALSE(browser_->is_table_mode()); // icons at home
    const std::list<DK_Files>& entries = browser_->get_entries();
    ASSERT_GE(entries.size(), 2u);
    auto it = entries.begin();
    EXPECT_EQ(it->get_name(), gbk("Varbolinte共享"));
    EXPECT_EQ(it->get_type_text(), gbk("共享"));
    // Kinds at the home level: 1 for the share root, 2 for the desktop and the home folder, 3 for
    // disks.
    EXPECT_EQ(it->get_kind(), 1);
    ++it;
    EXPECT_EQ(it->get_name(), gbk("我的桌面"));
    EXPECT_EQ(from_gbk(it->get_path()), root_ + "/home/Desktop");
    EXPECT_EQ(it->get_kind(), 2);
    ++it;
    // The user's own folder, as a place beside the disks.
    EXPECT_EQ(it->get_name(), gbk("主文件夹"));
    EXPECT_EQ(from_gbk(it->get_path()), root_ + "/home");
    EXPECT_EQ(it->get_kind(), 2);
    ASSERT_NE(it->get_icon(), nullptr);
    EXPECT_FALSE(it->get_icon()->isNull());
    // The disks differ from machine to machine, so their number is left open and only the pattern
    // is checked: the path / gives the name 本地磁盘(/).
    for (++it; it != entries.end(); ++it) {
        EXPECT_EQ(it->get_type_text(), gbk("磁盘"));
        EXPECT_EQ(it->get_name(), gbk("本地磁盘(") + it->get_path() + ")");
        EXPECT_EQ(it->get_kind(), 3);
    }
    EXPECT_EQ(page_->get_file_manage()->path(), gbk("我的电脑"));
    // Home has nowhere further up to go, so its button is hidden there.
    EXPECT_TRUE(page_->button(LocalFilePage::kHome)->isHidden());
    EXPECT_FALSE(page_->hint_hidden());
    // The home level's special entries have no share buttons.
    for (C_Table_Row* row : browser_->get_detail_table()->rows())
        EXPECT_TRUE(row->actions().isEmpty());
}

// Level 0 is home, 1 the share list and what is opened from it, 3 a folder reached by its path.
// Depth counts the folders entered below the share list and stays 0 on the other levels.
TEST_F(BrowserTest, LevelAndDepthFollowTheStateTable)
{
    browser_->setTabel(); // rows to double-click at home
    open(QStringLiteral("Varbolinte共享"));
    EXPECT_EQ(state(), State(1, 0));
    EXPECT_FALSE(page_->button(LocalFilePage::kBack)->isHidden()); // opened by a double click
    // Own shares and the owner-less one; another account's share is neither listed nor counted.
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"shared", "emptyowner", gbk("Desktop")}));
    EXPECT_EQ(browser_->is_shared(gbk(root_ + "/shared")), 1);
    // Being listed is not the same as being shared: the owner-less entry appears in the list but
    // answers 0, like the other account's folder.
    EXPECT_EQ(browser_->is_shared(gbk(root_ + "/emptyowner")), 0);
    EXPECT_EQ(browser_->is_shared(gbk(root_ + "/others")), 0);
    // Share-list rows all get share buttons; a shared one gets change and cancel.
    C_Table_Row* shared_row = row_for(root_ + "/shared");
    ASSERT_EQ(shared_row->actions().size(), 2);
    EXPECT_EQ(static_cast<C_Table_Button*>(shared_row->actions()[0])->text(), "修改共享");
    ASSERT_EQ(row_for(root_ + "/emptyowner")->actions().size(), 1);
    EXPECT_EQ(static_cast<C_Table_Button*>(row_for(root_ + "/emptyowner")->actions()[0])->text(), "设为共享");

    // Each folder opened inside a share adds one to the depth: shared is 1, sub is 2, deeper is 3.
    // Going back takes one off and shows the parent.
    open(root_ + "/shared");
    EXPECT_EQ(state(), State(1, 1));
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"sub", "doc.txt"}));
    open(root_ + "/shared/sub");
    EXPECT_EQ(state(), State(1, 2));
    open(root_ + "/shared/sub/deeper");
    EXPECT_EQ(state(), State(1, 3));
    browser_->back();
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), State(1, 2));
    EXPECT_EQ(browser_->current_folder(), root_ + "/shared/sub");
    browser_->back();
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), State(1, 1));
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"sub", "doc.txt"}));
    // A file opens with the shell and nothing else changes.
    open(root_ + "/shared/doc.txt");
    EXPECT_EQ(state(), State(1, 1));
    // The shell runs on its own worker.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !opened().isEmpty(); }, 60000));
    EXPECT_EQ(opened(), QStringList{root_ + "/shared/doc.txt"});
    // A file no program takes: the user is told over the page, not left with a click that did nothing.
    std::vector<Prompt> told;
    // This responder is separate from the fixture's hooks and refers to a local list, so it is
    // taken away again below, before that list goes out of scope.
    set_prompt_responder([&told](const Prompt& prompt) {
        told.push_back(prompt);
        return true;
    });
    handler_found_ = false;
    open(root_ + "/shared/doc.txt");
    EXPECT_TRUE(QTest::qWaitFor([&told] { return !told.empty(); }, 60000));
    set_prompt_responder({});
    handler_found_ = true;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].text.contains(QStringLiteral("doc.txt"))) << told[0].text.toStdString();
    // The message has to name the browser as its owner so that it appears over the right window.
    EXPECT_EQ(told[0].owner, browser_);
    // From depth 1, back leads to the share list, and from there to home. Neither needs a folder
    // to be read.
    browser_->back();
    EXPECT_EQ(state(), State(1, 0));
    browser_->back();
    EXPECT_EQ(state(), State(0, 0));

    browser_->go_to_path(gbk(root_ + "/work"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), State(3, 0));
    EXPECT_EQ(page_->get_file_manage()->path(), gbk(root_ + "/work"));
    open(root_ + "/work/inner");
    // Outside a share, going deeper leaves the depth at 0; the way back comes from the folder's
    // own path.
    EXPECT_EQ(state(), State(3, 0));
    browser_->back();
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser_->get_level(), 3);
    EXPECT_EQ(browser_->current_folder(), root_ + "/work");

    // Back above the root of the tree: home.
    browser_->go_to_path("/");
    ASSERT_TRUE(settled());
    browser_->back();
    EXPECT_EQ(state(), State(0, 0));

    // A path that does not exist still switches to a (empty) folder listing.
    browser_->go_to_path(gbk(root_ + "/missing"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), State(3, 0));
    EXPECT_TRUE(browser_->get_entries().empty());

    // The place names of the path bar; a jump leaves the navigation buttons as they were.
    browser_->home();
    EXPECT_TRUE(page_->button(LocalFilePage::kBack)->isHidden());
    // open_in_browser takes only a name, with no browser passed, and returns true when it could go
    // there.
    EXPECT_TRUE(open_in_browser(gbk("Varbolinte共享")));
    EXPECT_EQ(state(), State(1, 0));
    EXPECT_TRUE(page_->button(LocalFilePage::kBack)->isHidden());
    EXPECT_TRUE(open_in_browser(gbk("我的电脑")));
    EXPECT_EQ(state(), State(0, 0));
}

// The desktop is also one of the user's shares, but opened from home it is an ordinary folder on
// level 3. Back therefore follows the path to its parent and does not return to the home level.
TEST_F(BrowserTest, OpeningTheDesktopAndGoingBackShowsItsParent)
{
    browser_->setTabel();
    open(root_ + "/home/Desktop");
    EXPECT_EQ(state(), State(3, 0));
    EXPECT_FALSE(page_->button(LocalFilePage::kHome)->isHidden());
    browser_->back();
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser_->get_level(), 3);
    EXPECT_EQ(browser_->current_folder(), root_ + "/home");
}

TEST_F(BrowserTest, ExactlyOneLayoutButtonShowsPressed)
{
    // Collects each pressed button instead of looking for the first, so that none pressed and two
    // pressed both fail the comparison.
    const auto pressed = [this] {
        std::vector<int> down;
        for (int which : {LocalFilePage::kIcons, LocalFilePage::kTable, LocalFilePage::kList})
            if (page_->button(which)->isChecked())
                down.push_back(which);
        return down;
    };
    // Clicked in every order, a button already pressed included, and by a level taking its stored layout.
    const int clicks[] = {LocalFilePage::kTable, LocalFilePage::kList, LocalFilePage::kIcons, LocalFilePage::kList,
                          LocalFilePage::kList,  LocalFilePage::kTable, LocalFilePage::kTable, LocalFilePage::kIcons};
    for (int which : clicks) {
        QTest::mouseClick(page_->button(which), Qt::LeftButton);
        EXPECT_EQ(pressed(), std::vector<int>{which}) << "after a click on " << which;
    }
    // The list layout is not stored for a level. Moving to the share list must press the button of
    // the layout that level remembers and release this one.
    QTest::mouseClick(page_->button(LocalFilePage::kList), Qt::LeftButton);
    browser_->share();
    EXPECT_EQ(pressed(), std::vector<int>{page_->view_state()});
    EXPECT_NE(page_->view_state(), LocalFilePage::kList);
}

TEST_F(BrowserTest, ViewModesAreRememberedPerLevelButListIsNot)
{
    // Chosen at home and valid only until the next change of level: neither the share list nor a
    // later return to home brings it back.
    browser_->setList();
    EXPECT_TRUE(browser_->is_list_mode());
    browser_->share();
    EXPECT_TRUE(browser_->is_table_mode()); // the other levels' stored mode is still table
    // The layout numbers are 1 for icons and 2 for table.
    EXPECT_EQ(page_->view_state(), 2);
    // Icons chosen in a folder hold for every level but home.
    browser_->setIcon();
    // The table's rows are made in icon mode too, which is why open() can find one here.
    open(root_ + "/shared");
    EXPECT_FALSE(browser_->is_table_mode());
    EXPECT_FALSE(browser_->is_list_mode());
    browser_->home();
    EXPECT_EQ(browser_->get_home_view_mode(), 1);
    // Table at home leaves the other levels alone.
    browser_->setTabel();
    // Two values are kept, one for home and one shared by all other levels. Here they differ, 2
    // and 1, which shows that changing one leaves the other alone.
    EXPECT_EQ(browser_->get_home_view_mode(), 2);
    EXPECT_EQ(browser_->get_folder_view_mode(), 1);
    browser_->share();
    EXPECT_FALSE(browser_->is_table_mode());
    browser_->home();
    EXPECT_TRUE(browser_->is_table_mode());
}

namespace {

// One state of the browser and the menu it must offer; in texts an empty string stands for a
// separator.
struct MenuCase {
    const char* place;  // "home", "shares", "shared" (one folder into a share), "folder"
    const char* select; // relative path of the clicked row, "" for none, "DESKTOP", "DISK"
    bool signed_in;
    std::vector<const char*> texts;
};

} // namespace

TEST_F(BrowserTest, ContextMenuByLevelDepthSelectionShareAndSignIn)
{
    // Unsharing needs only that the folder is the user's own share; changing the share also needs
    // a sign-in. The owner-less entry offers neither. A file has no entry for the system's file
    // manager and none for sharing. Creating a folder is offered inside a folder but not at home
    // or in the share list, and renaming and deleting need a selected entry there as well.
    const MenuCase cases[] = {
        {"home", "", true, {"", "", "&刷新"}},
        {"home", "DISK", true, {"", "&打开", "&从资源管理器中打开", "", "&刷新"}},
        {"home", "DESKTOP", true, {"", "&打开", "&从资源管理器中打开", "&取消共享", "&修改共享", "", "&刷新"}},
        {"home", "DESKTOP", false, {"", "&打开", "&从资源管理器中打开", "&取消共享", "", "&刷新"}},
        {"shares", "shared", true,
         {"", "&打开", "&从资源管理器中打开", "&取消共享", "&修改共享", "", "&返回", "&刷新", "&返回首页", ""}},
        {"shares", "emptyowner", true, {"", "&打开", "&从资源管理器中打开", "", "&返回", "&刷新", "&返回首页", ""}},
        {"shared", "shared/doc.txt", true,
         {"", "&打开", "", "&返回", "&刷新", "&返回首页", "", "&新建文件夹", "&重命名", "&删除"}},
        {"shared", "", true, {"", "", "&返回", "&刷新", "&返回首页", "", "&新建文件夹"}},
        {"folder", "work/inner", true,
         {"", "&打开", "&从资源管理器中打开", "&共享", "", "&返回", "&刷新", "&返回首页", "", "&新建文件夹",
          "&重命名", "&删除"}},
        {"folder", "", false, {"", "", "&返回", "&刷新", "&返回首页", "", "&新建文件夹"}},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(std::string(c.place) + " / " + c.select + (c.signed_in ? " / signed in" : ""));
        // Set before the browser moves, because the account state is part of what decides the
        // menu. Each case starts again from home, so no selection or level is left over from the
        // one before.
        net_.my_user_info().set_state(c.signed_in ? 1 : 0);
        browser_->home();
        browser_->setTabel();
        const std::string place = c.place;
        if (place == "shares" || place == "shared")
            browser_->share();
        if (place == "shared")
            open(root_ + "/shared");
        if (place == "folder") {
            browser_->go_to_path(gbk(root_ + "/work"));
            ASSERT_TRUE(settled());
        }
        // Asked for again because home and the other levels remember their layouts separately.
        browser_->setTabel();
        const std::string select = c.select;
        // The local string hides the fixture's method of the same name, hence this->select. Row
        // ids start at 0 with the share root, the desktop and the home folder, so id 3 is the
        // first disk.
        if (select == "DESKTOP")
            this->select(root_ + "/home/Desktop");
        else if (select == "DISK")
            browser_->get_detail_table()->slot_clickIDrow(3);
        else if (!select.empty())
            this->select(root_ + "/" + QString::fromStdString(select));
        QStringList expected;
        for (const char* text : c.texts)
            expected << QString::fromUtf8(text);
        // Compares order and separators too, so a new menu entry has to be added to every matching
        // row of the table above.
        EXPECT_EQ(browser_->context_menu_texts(), expected);
    }
}

TEST_F(BrowserTest, NewFolderRenameAndDeleteOnATemporaryTree)
{
    browser_->go_to_path(gbk(root_ + "/work"));
    ASSERT_TRUE(settled());
    browser_->setTabel();

    browser_->file_creat();
    // file_creat returns with the dialog still open, so the test can fill it in and press its
    // button.
    DK_MessageFrom* dialog = browser_->get_name_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->edit()->setText("fresh");
    dialog->OKclicken();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(QFileInfo(root_ + "/work/fresh").isDir());
    EXPECT_NE(row_for(root_ + "/work/fresh"), nullptr);
    // A second dialog replaces the first.
    browser_->file_creat();
    // Fetched again because the earlier pointer belongs to the dialog that has just been replaced.
    dialog = browser_->get_name_dialog();
    dialog->edit()->setText("inner");
    dialog->OKclicken();
    EXPECT_EQ(prompts_, QStringList{"该名字已经存在，请更换。"});
    prompts_.clear();

    select(root_ + "/work/plain.txt");
    browser_->file_rechristen();
    dialog = browser_->get_name_dialog();
    EXPECT_EQ(dialog->edit()->text(), "plain.txt");
    dialog->edit()->setText("renamed.txt");
    dialog->OKclicken();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(QFileInfo::exists(root_ + "/work/renamed.txt"));
    EXPECT_FALSE(QFileInfo::exists(root_ + "/work/plain.txt"));

    // No keeps everything and does not refresh.
    ASSERT_TRUE(QFile::link(root_ + "/shared", root_ + "/work/inner/link_out"));
    select(root_ + "/work/inner");
    answer_ = false;
    browser_->file_delete();
    EXPECT_EQ(prompts_, QStringList{"确定要删除文件《inner》"});
    // No pending listing shows that answering no ended the operation before any refresh.
    EXPECT_FALSE(browser_->listing_pending());
    EXPECT_TRUE(QFileInfo::exists(root_ + "/work/inner"));

    // Yes removes the tree; the link inside goes, what it pointed at stays.
    answer_ = true;
    prompts_.clear();
    browser_->file_delete();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(QFileInfo::exists(root_ + "/work/inner"));
    EXPECT_TRUE(QFileInfo::exists(root_ + "/shared/doc.txt"));
    EXPECT_EQ(row_for(root_ + "/work/inner"), nullptr);
    // Only the question itself: a complete removal adds no second message.
    EXPECT_EQ(prompts_.size(), 1);

    // A removal that fails in part is said so.
    ASSERT_TRUE(QDir().mkpath(root_ + "/work/stuck"));
    make_file("work/stuck/held.txt");
    make_file("work/stuck/free.txt");
    // The folder was made behind the browser's back, so it has no row to select until the listing
    // is read again.
    browser_->m_refresh();
    ASSERT_TRUE(settled());
    // Makes the removal of one file fail while the rest goes on. The parent cannot be emptied and
    // stays, with held.txt in it and free.txt gone.
    FileTreeOps::set_remove_hook([](const QString& path, bool) { return !path.endsWith("held.txt"); });
    select(root_ + "/work/stuck");
    prompts_.clear();
    browser_->file_delete();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(QFileInfo::exists(root_ + "/work/stuck/held.txt"));
    EXPECT_FALSE(QFileInfo::exists(root_ + "/work/stuck/free.txt"));
    // The question comes first and the report of the incomplete removal second.
    ASSERT_EQ(prompts_.size(), 2);
    EXPECT_EQ(prompts_[1], "未能删除《stuck》的全部内容。");
}

// The browser does not change a share itself. It emits the action and the GBK path of the selected
// entry, and whoever is connected opens the dialog.
TEST_F(BrowserTest, ShareButtonsAskTheShareDialogThroughTheSignal)
{
    std::vector<std::pair<int, std::string>> asked;
    QObject::connect(browser_, &lbrowse::share_action_requested,
                     [&](int action, const std::string& path) { asked.emplace_back(action, path); });
    browser_->go_to_path(gbk(root_ + "/work"));
    ASSERT_TRUE(settled());
    browser_->setTabel();
    select(root_ + "/work/inner");
    browser_->setshare();
    browser_->share();
    // Moving to the share list brought new rows, so the entry has to be selected there before the
    // next two actions.
    select(root_ + "/shared");
    // The change first: the withdrawal takes the share, and with it the row, away.
    browser_->modificationsetshare();
    browser_->unsetshare();
    const std::vector<std::pair<int, std::string>> expected = {
        {lbrowse::kShare, gbk(root_ + "/work/inner")},
        {lbrowse::kChangeShare, gbk(root_ + "/shared")},
        {lbrowse::kUnshare, gbk(root_ + "/shared")},
    };
    EXPECT_EQ(asked, expected);
}

TEST_F(BrowserTest, ALargeFolderIsReadWhileTheWindowKeepsRunning)
{
    const QString big = root_ + "/big";
    ASSERT_TRUE(QDir().mkpath(big));
    // Large enough for several of the table's batches; a loaded machine reads it within the wait.
    for (int i = 0; i < 2500; ++i) {
        QFile file(big + QStringLiteral("/f%1.txt").arg(i));
        // Opening for writing is enough to create the file; it is closed when the object goes out
        // of scope at the end of each round.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    browser_->go_to_path(gbk(big));
    // The call returns before the folder is read; the views get it later.
    EXPECT_TRUE(browser_->listing_pending());
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser_->get_entries().size(), 2500u);
    // The table makes its rows a batch at a time.
    EXPECT_EQ(browser_->get_detail_table()->rows().size(), lbrowse::kTableBatch);
    // Reaching the end of the table brings the next batch.
    page_->show();
    // The table must be visible and laid out, or its scroll bar has no range and the end cannot be
    // reached.
    browser_->setTabel();
    QScrollBar* bar = browser_->get_detail_table()->rows_scroll_area()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }, 60000));
    C_Table_Row* first_row = browser_->get_detail_table()->rows().front();
    // Moving the bar to its maximum is what asks for more rows, as a user's scrolling would.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser_->get_detail_table()->rows().size(), 2 * lbrowse::kTableBatch);
    // Added after the rows shown, which stay.
    EXPECT_EQ(browser_->get_detail_table()->rows().front(), first_row);
    // Ids run on from batch to batch starting at 0, so the last of two batches is twice the batch
    // size less one.
    EXPECT_EQ(browser_->get_detail_table()->rows().back()->id(), 2 * lbrowse::kTableBatch - 1);
    // The icon view has every entry through its model, without items made ahead.
    browser_->setIcon();
    EXPECT_EQ(browser_->get_list_view()->model()->rowCount(), 2500);
    const QModelIndex last = browser_->get_list_view()->model()->index(2499, 0);
    // Names sort as text, not as numbers: f999.txt comes after f2499.txt and is therefore the last
    // of the 2500.
    EXPECT_EQ(last.data(Qt::DisplayRole).toString(), QStringLiteral("f999.txt"));
    EXPECT_EQ(last.data(lbrowse::kPathRole).toString(), big + QStringLiteral("/f999.txt"));
}

TEST_F(BrowserTest, AShareWhoseFolderIsGoneIsHiddenButKept)
{
    // Removes the folder on the disk only; its entry stays in the net object's share list.
    ASSERT_TRUE(QDir(root_ + "/emptyowner").removeRecursively());
    // The share list is filled during the call, so its entries can be read without settled().
    browser_->share();
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"shared", gbk("Desktop")}));
    // Kept for the next save: an unmounted disk must not cost its shares and grants.
    EXPECT_EQ(browser_->get_share_list().size(), 4u);
    // The folder coming back is enough for the share to show again, in its old place between the
    // other two.
    ASSERT_TRUE(QDir().mkpath(root_ + "/emptyowner"));
    browser_->share();
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"shared", "emptyowner", gbk("Desktop")}));
}

TEST_F(BrowserTest, TheHomeFolderOpensAndAMissingDesktopIsSaidToBeMissing)
{
    browser_->setTabel();
    open(root_ + "/home");
    EXPECT_EQ(state(), State(3, 0));
    EXPECT_EQ(browser_->current_folder(), root_ + "/home");
    EXPECT_EQ(entry_names(), std::vector<std::string>{"Desktop"});
    EXPECT_TRUE(prompts_.isEmpty());

    // Removed while the home folder is open, so the home level still has an entry for it when
    // shown again.
    ASSERT_TRUE(QDir(root_ + "/home/Desktop").removeRecursively());
    browser_->home();
    browser_->setTabel();
    open(root_ + "/home/Desktop");
    // Said so, and the browser stays at home rather than showing an empty folder.
    EXPECT_EQ(prompts_, QStringList{"找不到桌面文件夹：" + root_ + "/home/Desktop"});
    EXPECT_EQ(state(), State(0, 0));
    EXPECT_EQ(page_->get_file_manage()->path(), gbk("我的电脑"));
}

namespace {

// Right-clicks the widget at a point and returns the texts of the menu that opens (separators empty).
QStringList right_click(QWidget* target, const QPoint& local)
{
    QStringList texts;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The menu may not be up at the first tick, so the timer simply tries again 10 ms later.
        if (menu == nullptr)
            return;
        // Read before the menu is closed, since its actions may not outlive it. Separators become
        // empty strings, the form context_menu_texts() uses.
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QString() : action->text());
        menu->close();
        poll.stop();
    });
    poll.start();
    // The event carries a local and a global position; the menu's place on the screen needs the
    // global one.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
    QApplication::sendEvent(target, &event);
    return texts;
}

} // namespace

TEST_F(BrowserTest, ARightClickSelectsTheItemUnderTheCursorAndShowsItsMenu)
{
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    browser_->go_to_path(gbk(root_ + "/work"));
    ASSERT_TRUE(settled());
    browser_->setTabel();
    // Makes sure that a selection found later comes from the right click itself.
    ASSERT_FALSE(browser_->is_item_selected());

    // A table row that was not selected.
    C_Table_Row* row = row_for(root_ + "/work/inner");
    ASSERT_NE(row, nullptr);
    QStringList texts = right_click(row, row->rect().center());
    EXPECT_TRUE(browser_->is_item_selected());
    EXPECT_EQ(browser_->selected_path(), root_ + "/work/inner");
    EXPECT_TRUE(texts.contains("&打开")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("&重命名"));
    // The menu really shown has to match the list that the other tests check without opening one.
    EXPECT_EQ(texts, browser_->context_menu_texts());

    // Another row, while the first is selected: the menu is the other row's.
    C_Table_Row* other = row_for(root_ + "/work/plain.txt");
    ASSERT_NE(other, nullptr);
    texts = right_click(other, other->rect().center());
    EXPECT_EQ(browser_->selected_path(), root_ + "/work/plain.txt");
    EXPECT_FALSE(texts.contains("&从资源管理器中打开")); // a file, not a folder

    // The icon view: the item under the cursor becomes the current one.
    browser_->setIcon();
    QListView* view = browser_->get_list_view();
    QModelIndex target;
    // Found by path and not by position, so the test does not depend on the sort order.
    for (int i = 0; i < view->model()->rowCount(); ++i)
        if (view->model()->index(i, 0).data(lbrowse::kPathRole).toString() == root_ + "/work/inner")
            target = view->model()->index(i, 0);
    ASSERT_TRUE(target.isValid());
    // The view places its items only after it has been shown, so the rectangle is not valid
    // straight away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->visualRect(target).isValid(); }, 60000));
    // The table's selection does not carry over to the icon view, so the click below has to make a
    // new one.
    ASSERT_FALSE(browser_->is_item_selected());
    // Sent to the viewport because item views receive mouse and menu events there, and
    // visualRect() is in its coordinates.
    texts = right_click(view->viewport(), view->visualRect(target).center());
    EXPECT_TRUE(browser_->is_item_selected());
    EXPECT_EQ(browser_->selected_path(), root_ + "/work/inner");
    EXPECT_TRUE(texts.contains("&打开"));

    // Empty space: nothing selected, the folder's own menu.
    texts = right_click(view->viewport(), QPoint(view->viewport()->width() - 2, view->viewport()->height() - 2));
    EXPECT_FALSE(browser_->is_item_selected());
    EXPECT_FALSE(texts.contains("&打开"));
    EXPECT_TRUE(texts.contains("&新建文件夹"));
}
