// The share browser window offscreen, against an in-memory partner that holds a small tree of shares:
// navigation and history, rights, the context menu, downloads, uploads and drops, search, failures, a
// browser destroyed while its listing is under way, and a listing of ten thousand entries.

#include "FakePeer.h"

#include "../support/RecordingShell.h"

#include "core/Prompts.h"
#include "qt/GbkCodec.h"
#include "sharing/SharingPrompt.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "sharing/browser/ShareRequests.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QFile>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

namespace {

// The bound of a wait for a step of the browser (a peer round trip and the table it fills): seconds on a loaded
// two-core machine with the sanitizers.
constexpr int kStepMs = 60000;

const std::string kKey = "@C++3381|FRIENDKEY";

std::string gbk(const char* utf8) { return to_gbk(QString::fromUtf8(utf8)); }

DK_Files folder(const std::string& name, const std::string& path, int right = 0)
{
    return make_entry(name, path, gbk("文件夹"), right);
}

DK_Files file(const std::string& name, const std::string& path) { return make_entry(name, path, "TXT", 0); }

// The partner's tree: its shares and the folders it lets this account list.
struct Tree {
    std::vector<DK_Files> shares{folder("docs", "/srv/docs", 1), folder("photos", "/srv/photos", 2)};
    std::map<std::string, std::vector<DK_Files>> folders{
        {"/srv/docs",
         {folder("sub", "/srv/docs/sub"), file("plan.txt", "/srv/docs/plan.txt"),
          file("Report.TXT", "/srv/docs/Report.TXT"), file("../evil", "/srv/docs/../evil"),
          file("a/b", "/srv/docs/a/b")}},
        {"/srv/docs/sub", {file("deep.txt", "/srv/docs/sub/deep.txt")}},
        {"/srv/photos", {file("a.jpg", "/srv/photos/a.jpg")}},
    };
    int file_result = 1;

    std::vector<std::string> answer(const std::string& text)
    {
        const ParsedRequest r = parse_request(text, 2);
        std::vector<std::string> blocks;
        auto list = [&](const std::vector<DK_Files>& entries) {
            for (const DK_Files& entry : entries)
                blocks.push_back(entry_block(entry));
        };
        if (r.command == 1) {
            blocks.push_back(head_block(static_cast<int>(shares.size())));
            list(shares);
        } else if (r.command == 2) {
            auto it = folders.find(r.texts[0]);
            if (it == folders.end())
                return {folder_head_block(0, false)};
            blocks.push_back(folder_head_block(static_cast<int>(it->second.size()), true));
            list(it->second);
        } else if (r.command == 101) {
            std::vector<DK_Files> found;
            for (const auto& [path, entries] : folders)
                for (const DK_Files& entry : entries)
                    if (path.rfind(r.texts[1], 0) == 0 && entry.get_name().find(r.texts[0]) != std::string::npos)
                        found.push_back(entry);
            blocks.push_back(head_block(static_cast<int>(found.size())));
            list(found);
        } else {
            blocks.push_back(head_block(file_result));
        }
        return blocks;
    }
};

struct Job {
    VL_File_Transfer_Data data;
    bool upload;
};

class ShareFilebrowseTest : public ::testing::Test {
protected:
    ShareFilebrowseTest()
        : pool(peer.calls())
    {
        ShareFilebrowse::last_save_folder().clear();
        peer.script = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(tree_mutex);
            return tree.answer(text);
        };
        sharing_prompt::set_hooks([this](const QString& text) { informed << text; },
                                  [this](const QString& text) {
                                      asked << text;
                                      return answer;
                                  });
        set_prompt_responder([this](const Prompt& prompt) {
            asked << prompt.text;
            return answer;
        });
        EXPECT_TRUE(downloads.isValid());
        browser = make_browser();
    }
    ~ShareFilebrowseTest() override
    {
        drop_browser();
        sharing_prompt::set_hooks({}, {});
        set_prompt_responder({});
    }

    // The workers share the fake partner and the pool with the test: they end before those go.
    void drop_browser()
    {
        if (browser == nullptr)
            return;
        const std::weak_ptr<BrowseSession> session = browser->session();
        delete browser;
        browser = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return session.expired(); }, kStepMs));
    }

    // With a shell, transfers start through it as in the program; without, the test records them.
    ShareFilebrowse* make_browser(ProgramShell* shell = nullptr)
    {
        auto* made = new ShareFilebrowse(shell, pool);
        ShareFilebrowse::Hooks hooks = made->hooks();
        hooks.own_user = [] {
            UserInformation_Model own;
            own.set_account("me@example.com");
            own.set_ip("127.0.0.1");
            own.set_nickname("me");
            own.set_instance_id("@C++3381|MINE");
            return own;
        };
        hooks.download_dir = [this] { return downloads.path(); };
        if (shell == nullptr) {
            hooks.start_transfer = [this](const VL_File_Transfer_Data& job, bool upload) {
                jobs.push_back({job, upload});
            };
            hooks.fly = [this](QPoint) { ++flights; };
        }
        hooks.choose_path = [this](QWidget*, const QString&, const QString& start, bool) {
            chooser_starts << start;
            return chosen;
        };
        made->set_hooks(hooks);
        made->set_friend("127.0.0.2", kKey);
        made->resize(700, 400);
        made->show();
        QObject::connect(made, &ShareFilebrowse::signal_changepath, [this](const QString& path) { paths << path; });
        return made;
    }

    // Runs the step and waits until the browser showed a level or reported a failure.
    bool step(const std::function<void()>& action)
    {
        const int shown = paths.size();
        const int messages = informed.size();
        action();
        return QTest::qWaitFor([&] { return paths.size() > shown || informed.size() > messages; }, kStepMs);
    }

    C_Table_Row* row(const std::string& name)
    {
        for (C_Table_Row* r : browser->table_widget()->rows())
            if (r->file().get_name() == name)
                return r;
        return nullptr;
    }
    void select(const std::string& name)
    {
        C_Table_Row* r = row(name);
        ASSERT_NE(r, nullptr) << name;
        browser->table_widget()->slot_clickIDrow(r->id());
    }
    bool open(const std::string& name)
    {
        C_Table_Row* r = row(name);
        EXPECT_NE(r, nullptr) << name;
        return r != nullptr && step([&] { browser->slot_table_doubleclick(r); });
    }
    QStringList menu_texts()
    {
        browser->build_context_menu();
        QStringList texts;
        for (QAction* action : browser->context_menu()->actions())
            texts << action->text();
        return texts;
    }
    QStringList buttons(const std::string& name)
    {
        QStringList texts;
        if (C_Table_Row* r = row(name))
            for (QWidget* action : r->actions())
                if (auto* button = qobject_cast<C_Table_Button*>(action))
                    texts << button->text();
        return texts;
    }
    int requests_of(int command)
    {
        int n = 0;
        for (const FakePeer::Request& request : peer.requests_copy())
            if (parse_request(request.text, 0).command == command)
                ++n;
        return n;
    }

    FakePeer peer;
    std::mutex tree_mutex;
    Tree tree;
    VL_Warehouse_Model pool;
    ShareFilebrowse* browser = nullptr;
    QTemporaryDir downloads;
    QStringList informed;
    QStringList asked;
    QStringList paths;
    QStringList chooser_starts;
    QString chosen;
    bool answer = true;
    int flights = 0;
    std::vector<Job> jobs;
};

} // namespace

TEST_F(ShareFilebrowseTest, WalkingIntoASharesFoldersAndBackOut)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    EXPECT_EQ(paths.last(), QStringLiteral("共享目录"));
    EXPECT_EQ(browser->table_widget()->rows().size(), 2);
    EXPECT_EQ(browser->current_right, -111);
    EXPECT_EQ(parse_request(peer.requests_copy().at(0).text, 2).texts,
              (std::vector<std::string>{"127.0.0.1", "me@example.com"}));

    ASSERT_TRUE(open("docs"));
    EXPECT_EQ(browser->mode, 0);
    EXPECT_EQ(browser->depth, 1);
    EXPECT_TRUE(browser->writable);
    EXPECT_EQ(paths.last(), QStringLiteral("/srv/docs"));
    ASSERT_TRUE(open("sub"));
    EXPECT_EQ(browser->depth, 2);
    EXPECT_EQ(browser->history, (QStringList{"/srv/docs/sub", "/srv/docs"}));

    ASSERT_TRUE(step([&] { browser->back(); }));
    EXPECT_EQ(paths.last(), QStringLiteral("/srv/docs"));
    EXPECT_EQ(browser->depth, 1);
    EXPECT_EQ(browser->history, QStringList{"/srv/docs"});
    ASSERT_TRUE(step([&] { browser->back(); }));
    EXPECT_EQ(paths.last(), QStringLiteral("共享目录"));
    EXPECT_EQ(browser->mode, 1);
    EXPECT_EQ(browser->depth, 0);
    const std::size_t sent = peer.requests_copy().size();
    browser->back();
    QTest::qWait(0);
    EXPECT_EQ(peer.requests_copy().size(), sent);
    EXPECT_TRUE(informed.isEmpty()) << informed.join('|').toStdString();
}

TEST_F(ShareFilebrowseTest, RightsDecideButtonsDropsAndTheMenu)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    // Share list: no row chosen yet.
    EXPECT_EQ(menu_texts(), (QStringList{"&返回", "&刷新"}));
    EXPECT_EQ(buttons("docs"), (QStringList{"上传", "下载", "另存为"}));
    EXPECT_EQ(buttons("photos"), (QStringList{"下载", "另存为"}));

    ASSERT_TRUE(open("photos"));
    EXPECT_FALSE(browser->writable);
    EXPECT_FALSE(browser->table_widget()->acceptDrops());
    EXPECT_EQ(menu_texts(), (QStringList{"&搜索", "&返回", "&刷新"}));
    const std::size_t uploads = jobs.size();
    browser->slot_move_file(downloads.path() + "/x.txt");
    EXPECT_EQ(jobs.size(), uploads);

    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    EXPECT_TRUE(browser->table_widget()->acceptDrops());
    EXPECT_EQ(menu_texts(), (QStringList{"&新建文件夹", "&搜索", "&返回", "&刷新"}));
    EXPECT_EQ(buttons("sub"), (QStringList{"上传", "下载", "另存为"}));
    select("sub");
    EXPECT_EQ(menu_texts(), (QStringList{"&打开", "&下载", "&另存为", "&新建文件夹", "&重命名", "&删除", "&搜索",
                                         "&返回", "&刷新"}));
    select("plan.txt");
    EXPECT_EQ(menu_texts(), (QStringList{"&下载", "&另存为", "&新建文件夹", "&重命名", "&删除", "&搜索", "&返回",
                                         "&刷新"}));
}

TEST_F(ShareFilebrowseTest, DownloadsBuildTheJobAskBeforeOverwritingAndRefuseUnsafeNames)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    select("plan.txt");
    browser->downfile();
    ASSERT_EQ(jobs.size(), 1u);
    const VL_File_Transfer_Data& job = jobs[0].data;
    EXPECT_FALSE(jobs[0].upload);
    EXPECT_EQ(job.type(), 200);
    EXPECT_EQ(job.text3(), to_gbk(downloads.path()));
    EXPECT_EQ(job.text4(), "/srv/docs/plan.txt");
    EXPECT_EQ(job.text5(), "me@example.com");
    EXPECT_FALSE(job.flag1());
    EXPECT_EQ(job.peer_ip(), "127.0.0.2");
    EXPECT_EQ(job.peer_instance(), kKey);
    EXPECT_EQ(job.local_ip(), "127.0.0.1");
    EXPECT_EQ(job.local_instance(), "@C++3381|MINE");
    EXPECT_EQ(flights, 1);
    EXPECT_TRUE(asked.isEmpty());

    // The file is there now: a question first; Cancel starts nothing.
    QFile existing(downloads.path() + "/plan.txt");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    answer = false;
    browser->downfile();
    EXPECT_EQ(asked, QStringList{"文件plan.txt已存在，是否覆盖"});
    EXPECT_EQ(jobs.size(), 1u);
    answer = true;
    browser->downfile();
    EXPECT_EQ(jobs.size(), 2u);

    // Names that would leave the download folder or name another place are refused.
    for (const char* name : {"../evil", "a/b"}) {
        SCOPED_TRACE(name);
        select(name);
        const int messages = informed.size();
        browser->downfile();
        EXPECT_EQ(jobs.size(), 2u);
        EXPECT_EQ(informed.size(), messages + 1);
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(downloads.path()).path() + "/evil"));
    for (const char* bad : {"", ".", "..", "a\\b", "x/"})
        EXPECT_FALSE(ShareFilebrowse::is_safe_entry_name(bad)) << bad;
    EXPECT_TRUE(ShareFilebrowse::is_safe_entry_name("..a"));
}

TEST_F(ShareFilebrowseTest, DownloadStartsOneTransferThroughTheProgramShellAndNoneForUnsafeNames)
{
    RecordingShell shell;
    drop_browser();
    browser = make_browser(&shell);
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    C_Table_Row* plan = row("plan.txt");
    ASSERT_NE(plan, nullptr);
    select("plan.txt");
    const QStringList actions = buttons("plan.txt");
    ASSERT_TRUE(actions.contains(QStringLiteral("下载")));
    for (QWidget* action : plan->actions())
        if (auto* button = qobject_cast<C_Table_Button*>(action); button && button->text() == QStringLiteral("下载"))
            emit button->clicked();
    ASSERT_EQ(shell.transfers.size(), 1u);
    EXPECT_EQ(shell.transfers[0].job.text4(), "/srv/docs/plan.txt");
    EXPECT_EQ(shell.transfers[0].job.text3(), to_gbk(downloads.path()));
    EXPECT_EQ(shell.transfers[0].job.type(), 200);

    // Names with a separator or a parent step are refused before the shell hears of them.
    for (const char* name : {"../evil", "a/b"}) {
        SCOPED_TRACE(name);
        select(name);
        const int messages = informed.size();
        browser->downfile();
        EXPECT_EQ(informed.size(), messages + 1);
    }
    EXPECT_EQ(shell.transfers.size(), 1u);
    EXPECT_TRUE(jobs.empty());
    drop_browser();
}

TEST_F(ShareFilebrowseTest, SaveAsStartsWhereTheLastChoiceWasInEveryBrowser)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    select("plan.txt");
    chosen = downloads.path() + "/chosen";
    browser->otherdownfile();
    EXPECT_EQ(chooser_starts, QStringList{QFileInfo(downloads.path()).path()});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data.text3(), to_gbk(chosen));

    ShareFilebrowse* second = make_browser();
    chosen.clear(); // cancelled
    second->otherdownfile();
    EXPECT_EQ(chooser_starts.last(), downloads.path() + "/chosen");
    EXPECT_EQ(jobs.size(), 1u);
    delete second;
}

TEST_F(ShareFilebrowseTest, DroppingThreeFilesAsksOnlyForTheNameAlreadyThere)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    const QString dir = downloads.path();
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        jobs.clear();
        asked.clear();
        answer = overwrite;
        browser->slot_move_filelist({dir + "/one.txt", dir + "/plan.txt", dir + "/two.txt"});
        EXPECT_EQ(asked, QStringList{"文件《plan.txt》已存在，是否覆盖"});
        ASSERT_EQ(jobs.size(), overwrite ? 3u : 2u);
        EXPECT_TRUE(jobs[0].upload);
        EXPECT_EQ(jobs[0].data.type(), 100);
        EXPECT_EQ(jobs[0].data.text3(), to_gbk(dir + "/one.txt"));
        EXPECT_EQ(jobs[0].data.text4(), "/srv/docs");
        EXPECT_EQ(jobs[0].data.peer_instance(), kKey);
    }
    jobs.clear();
    browser->slot_move_file("UN_KNOW_URL");
    EXPECT_TRUE(jobs.empty());

    // The row button uploads into the row's folder; the picker opens in the home folder first, then where the
    // last upload came from.
    select("sub");
    chosen = dir + "\\picked.txt";
    ShareFilebrowse::last_upload_folder().clear();
    browser->upfile();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data.text3(), to_gbk(dir + "/picked.txt"));
    EXPECT_EQ(jobs[0].data.text4(), "/srv/docs/sub");
    EXPECT_EQ(chooser_starts.last(), QDir::homePath());
    jobs.clear();
    browser->upfile();
    EXPECT_EQ(chooser_starts.last(), dir);
}

TEST_F(ShareFilebrowseTest, SearchHereOrBelowAndBackLeavesTheResults)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    browser->slot_serachfile();
    EXPECT_EQ(informed, QStringList{"当前目录下无法搜索"});
    ASSERT_TRUE(open("docs"));

    DK_SearchFile dialog(nullptr, 280, 130);
    dialog.build();
    dialog.edit()->setText("report");
    dialog.check_box()->setChecked(true);
    browser->slot_backserachfile(&dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->showing_results; }, kStepMs));
    QTest::qWait(0);
    ASSERT_EQ(browser->table_widget()->rows().size(), 1);
    EXPECT_EQ(browser->table_widget()->rows()[0]->file().get_name(), "Report.TXT");
    EXPECT_FALSE(browser->table_widget()->acceptDrops());
    EXPECT_EQ(menu_texts(), (QStringList{"&搜索", "&返回"}));
    EXPECT_EQ(requests_of(101), 0);

    ASSERT_TRUE(step([&] { browser->back(); }));
    EXPECT_FALSE(browser->showing_results);
    EXPECT_EQ(browser->current_path, QStringLiteral("/srv/docs"));
    EXPECT_EQ(browser->table_widget()->rows().size(), 5);

    // Below this folder too: the partner searches.
    dialog.edit()->setText("deep");
    dialog.check_box()->setChecked(false);
    browser->slot_backserachfile(&dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->showing_results; }, kStepMs));
    QTest::qWait(0);
    EXPECT_EQ(requests_of(101), 1);
    ASSERT_EQ(browser->table_widget()->rows().size(), 1);
    EXPECT_EQ(browser->table_widget()->rows()[0]->file().get_name(), "deep.txt");

    // Home from the results shows the shares, not the results.
    ASSERT_TRUE(step([&] { browser->home(); }));
    EXPECT_FALSE(browser->showing_results);
    EXPECT_EQ(browser->table_widget()->rows().size(), 2);
}

TEST_F(ShareFilebrowseTest, FolderChangesReportThePartnersResult)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    const int listings = requests_of(2);
    // Done (1) or already there (2): the folder is listed again.
    for (int result : {1, 2}) {
        {
            std::lock_guard<std::mutex> lock(tree_mutex);
            tree.file_result = result;
        }
        ASSERT_TRUE(step([&] { browser->start_file_work(1, "new", "/srv/docs", ""); }));
    }
    EXPECT_EQ(requests_of(2), listings + 2);
    EXPECT_EQ(parse_request(peer.requests_copy().at(peer.requests_copy().size() - 2).text, 0).command, 11);
    {
        std::lock_guard<std::mutex> lock(tree_mutex);
        tree.file_result = 3;
    }
    ASSERT_TRUE(step([&] { browser->start_file_work(2, "b", "/srv/docs", "a"); }));
    EXPECT_EQ(informed, QStringList{"操作失败，请重新尝试！"});

    // New names that are paths never reach the partner.
    informed.clear();
    std::size_t before = peer.requests_copy().size();
    for (const char* bad : {"../x", "a/b", "..", ""})
        browser->start_file_work(1, bad, "/srv/docs", "");
    browser->start_file_work(2, "x\\y", "/srv/docs", "plan.txt");
    EXPECT_EQ(informed.size(), 5);
    EXPECT_EQ(peer.requests_copy().size(), before);

    // Deleting asks first; No sends nothing.
    select("plan.txt");
    answer = false;
    const std::size_t sent = peer.requests_copy().size();
    browser->file_delete();
    EXPECT_EQ(asked, QStringList{"确定要删除文件《plan.txt》"});
    EXPECT_EQ(peer.requests_copy().size(), sent);
}

TEST_F(ShareFilebrowseTest, FailuresShowTheirTextAndLeaveRefreshUsable)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    // A folder the partner refuses: the message, then the share list again.
    {
        std::lock_guard<std::mutex> lock(tree_mutex);
        tree.folders.erase("/srv/photos");
    }
    ASSERT_TRUE(open("photos"));
    EXPECT_EQ(informed, QStringList{"您没有权限访问该目录"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return paths.last() == QStringLiteral("共享目录"); }, kStepMs));

    // The partner went away: the listing fails, the table stays, and the next refresh runs again.
    peer.set_failing_connections({1, 2, 3, 4, 5, 6});
    peer.set_refuse_connect(true);
    informed.clear();
    ASSERT_TRUE(step([&] { browser->m_refresh(); }));
    EXPECT_EQ(informed, QStringList{"连接失败，您的好友可能已经下线，请手动刷新好友列表。"});
    EXPECT_EQ(browser->table_widget()->rows().size(), 2);
    EXPECT_FALSE(browser->refresh_busy);
    peer.set_refuse_connect(false);
    peer.set_failing_connections({});
    ASSERT_TRUE(step([&] { browser->m_refresh(); }));
    EXPECT_EQ(informed.size(), 1);
}

TEST_F(ShareFilebrowseTest, ASecondRefreshWhileOneRunsStartsNothing)
{
    peer.hold();
    browser->m_refresh();
    browser->m_refresh();
    ASSERT_TRUE(peer.wait_for_held_receive());
    peer.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paths.isEmpty(); }, kStepMs));
    EXPECT_EQ(requests_of(1), 1);
    ASSERT_TRUE(step([&] { browser->m_refresh(); }));
    EXPECT_EQ(requests_of(1), 2);
}

TEST_F(ShareFilebrowseTest, ABrowserDestroyedWhileItsListingRunsIsNeverTouched)
{
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    // A listing, a search and a folder change all under way when the window goes.
    peer.hold();
    browser->m_refresh();
    ASSERT_TRUE(peer.wait_for_held_receive());
    DK_SearchFile dialog(nullptr, 280, 130);
    dialog.build();
    dialog.edit()->setText("x");
    dialog.check_box()->setChecked(false);
    browser->slot_backserachfile(&dialog);
    browser->start_file_work(1, "new", "/srv/docs", "");
    const std::weak_ptr<BrowseSession> session = browser->session();
    delete browser;
    browser = nullptr;
    peer.release();
    // Every worker finished and let go of what it shared with the browser; nothing was shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.expired(); }, kStepMs));
    EXPECT_TRUE(informed.isEmpty());
    EXPECT_EQ(peer.faults_seen(), 0);
    // The browser's connection went out of the pool and closed.
    EXPECT_EQ(pool.store_connection(kKey), nullptr);
    EXPECT_EQ(peer.closed_copy(), std::vector<int>{1});
}

TEST_F(ShareFilebrowseTest, ThousandsOfEntriesArriveWhileTheWindowKeepsWorkingAndScrollingAddsTheNextBatch)
{
    // More entries than the browser frees on the GUI thread and than three batches of rows; what a batch costs
    // does not depend on the listing's length, so a longer one shows nothing more.
    constexpr int kEntries = 2500;
    // Bounds for the making of a batch of rows, which takes seconds on a loaded machine with the sanitizers.
    constexpr int kBatchMs = 120000;
    std::vector<DK_Files> big;
    for (int i = 0; i < kEntries; ++i)
        big.push_back(file("f" + std::to_string(i) + ".txt", "/srv/docs/big/f" + std::to_string(i) + ".txt"));
    {
        std::lock_guard<std::mutex> lock(tree_mutex);
        tree.folders["/srv/docs/big"] = big;
        tree.folders["/srv/docs"].push_back(folder("big", "/srv/docs/big"));
    }
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("docs"));
    // While the entries are on their way, the GUI thread keeps serving its events.
    peer.hold();
    C_Table_Row* big_row = row("big");
    ASSERT_NE(big_row, nullptr);
    browser->slot_table_doubleclick(big_row);
    ASSERT_TRUE(peer.wait_for_held_receive());
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, kStepMs));
    peer.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paths.last() == QStringLiteral("/srv/docs/big"); }, 60000));
    EXPECT_EQ(browser->entries.size(), static_cast<std::size_t>(kEntries));
    // The first batch is made a step at a time after the level is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->filling(); }, kBatchMs));
    C_DKTable* table = browser->table_widget();
    ASSERT_EQ(table->rows().size(), ShareFilebrowse::kTableBatch);
    const QList<C_Table_Row*> first_batch = table->rows();

    // Scrolling to the end adds the next batches after the rows shown, which stay.
    QScrollBar* bar = table->rows_scroll_area()->verticalScrollBar();
    for (int batches = 2; batches <= 3; ++batches) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, kBatchMs));
        bar->setValue(bar->maximum());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->filling(); }, kBatchMs));
        ASSERT_EQ(table->rows().size(), batches * ShareFilebrowse::kTableBatch);
        EXPECT_EQ(table->rows().mid(0, ShareFilebrowse::kTableBatch), first_batch);
        EXPECT_EQ(table->rows().back()->id(), batches * ShareFilebrowse::kTableBatch - 1);
        EXPECT_EQ(table->rows().back()->file().get_name(),
                  "f" + std::to_string(batches * ShareFilebrowse::kTableBatch - 1) + ".txt");
        // Still at the end the user scrolled to, not sent back to the top.
        EXPECT_GT(bar->value(), 0);
    }
    // The table shows through where it has no rows, and no style sheet: every widget of every row would be
    // polished against it as it is made.
    EXPECT_FALSE(table->autoFillBackground());
    EXPECT_FALSE(static_cast<QWidget*>(table->rows().back())->style()->inherits("QStyleSheetStyle"));
    // A row added later answers clicks like the first ones.
    table->slot_clickIDrow(table->rows().back()->id());
    EXPECT_TRUE(browser->row_selected);
    EXPECT_EQ(table->selected_row(), table->rows().back());
}

TEST_F(ShareFilebrowseTest, TheStoreHouseViewKeepsItsFilterAndDownloadsFromTheStoreHouse)
{
    browser->warehouse("HOUSE-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paths.isEmpty(); }, kStepMs));
    EXPECT_EQ(paths.last(), QStringLiteral("仓库目录"));
    EXPECT_EQ(browser->table_widget()->head()->titles(), (QStringList{"文件名", "所有者", "文件大小"}));
    ASSERT_TRUE(step([&] { browser->warehouse(); }));
    EXPECT_EQ(browser->store_filter, "HOUSE-1");
    EXPECT_EQ(browser->mode, 2);
    browser->slot_serachfile();
    EXPECT_EQ(informed, QStringList{"当前目录下无法搜索"});

    // A store-house folder is listed over the store house's own connection.
    browser->store_peer_id = "HOUSE-1";
    browser->store_ips = "127.0.0.9";
    browser->depth = 1;
    browser->current_path = "/srv/docs";
    ASSERT_TRUE(step([&] { browser->m_refresh(); }));
    EXPECT_EQ(peer.connect_log_copy().back(), "127.0.0.9|HOUSE-1|" + VL_Warehouse_Model::first_message());
    select("plan.txt");
    browser->downfile();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data.peer_instance(), "HOUSE-1");
    EXPECT_EQ(jobs[0].data.peer_ip(), "127.0.0.9");
    EXPECT_EQ(jobs[0].data.text6(), gbk("仓库文件"));
    // Back from the first folder level returns to the store-house root, and from there to the shares.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->refresh_busy; }, kStepMs));
    browser->history.clear();
    ASSERT_TRUE(step([&] { browser->back(); }));
    EXPECT_EQ(paths.last(), QStringLiteral("仓库目录"));
    ASSERT_TRUE(step([&] { browser->back(); }));
    EXPECT_EQ(paths.last(), QStringLiteral("共享目录"));
    EXPECT_EQ(browser->mode, 1);
}
