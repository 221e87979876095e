// Two friends' clients on two loopback addresses, each with the real libVL_cont.so: the share browser of this
// process browses tests/peer_share_host (the real peer engine), walks into a share, makes a folder where it
// has all rights and is refused where it may only browse, searches, and downloads and uploads a file that
// arrives byte for byte.

#include "AnsweringClient.h"

#include "DynamicLibrary.h"
#include "core/Prompts.h"
#include "core/facade/SYSTEM_DK.h"
#include "sharing/SharingPrompt.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

const std::string kFriend = "friend@example.com";

// Loaded at the first call and kept from then on. facade() binds to this same object, so the
// library has to stay loaded for as long as the facade is used.
const DynamicLibrary& module()
{
    static const DynamicLibrary loaded = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return loaded;
}

const SYSTEM_DK& facade()
{
    static const SYSTEM_DK binding(module());
    return binding;
}

// The library's reports of finished transfers, by key.
std::mutex reports_mutex;
// Written by the library's callback and polled by the test, hence the mutex. A later report with
// the same key replaces the earlier one.
std::map<std::string, int> finished_jobs;

void on_finished(int status, int, const char*, const char*, const char*, const char* key, int)
{
    std::lock_guard<std::mutex> lock(reports_mutex);
    finished_jobs[key != nullptr ? key : ""] = status;
}
void on_received(const char*) {}
void on_progress(const char*, std::int64_t, const char*, int) {}
void on_error(const char*, int) {}

// -1 means that no report has come for the key yet; the waits below poll until it changes.
int finished_status(const std::string& key)
{
    std::lock_guard<std::mutex> lock(reports_mutex);
    auto it = finished_jobs.find(key);
    return it == finished_jobs.end() ? -1 : it->second;
}

// Random contents make lost, repeated or swapped pieces show up when the files are compared.
QByteArray random_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::global()->generate());
    return bytes;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so comparing it with the non-empty expected bytes
// fails.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ShareBrowserBetweenTwoClients, BrowseChangeSearchDownloadAndUpload)
{
    QTemporaryDir dir;
    QTemporaryDir mine;
    ASSERT_TRUE(dir.isValid() && mine.isValid());
    // Symbolic links are resolved first, because the browser's current_path is later compared with
    // a path built from this root.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const char* folder : {"open/sub", "view"})
        ASSERT_TRUE(QDir().mkpath(root + "/" + folder));
    // 3145745 bytes, an odd number, so the file cannot be split into equal blocks of an even size
    // and the last piece is a short one.
    const QByteArray big = random_bytes(3 * 1024 * 1024 + 17);
    ASSERT_TRUE(write_file(root + "/open/big.bin", big));
    ASSERT_TRUE(write_file(root + "/open/sub/inner.txt", "inner"));
    ASSERT_TRUE(write_file(root + "/view/a.txt", "a"));
    const std::string r = root.toStdString();
    // Each folder is given with the account it is shared with and a right: 1 for all rights, 2 for
    // browsing only. The same digits come back below as the rows' permissions.
    AnsweringClient host({"owner@example.com", r + "/open=" + kFriend + ":1", r + "/view=" + kFriend + ":2",
                          AnsweringClient::friend_here(kFriend)}, {},
                         PEER_SHARE_HOST);
    ASSERT_TRUE(host.ready());

    ASSERT_TRUE(module().loaded());
    facade().DLL_Set_All_CallBack(&on_finished, &on_received, &on_progress, &on_error);
    facade().DLL_SetAppPath(mine.path().toStdString().c_str());
    facade().DLL_LoadDll();
    const char* bind = std::getenv("VARBOLINTE_BIND");
    const std::string own_ip = bind != nullptr ? bind : "127.0.0.1";

    QStringList informed;
    // Messages are collected and questions answered with yes, here and in the responder below, so
    // no step waits for a user.
    sharing_prompt::set_hooks([&](const QString& text) { informed << text; }, [](const QString&) { return true; });
    set_prompt_responder([](const Prompt&) { return true; });

    VL_Warehouse_Model pool(facade_link_calls(module()));
    auto* browser = new ShareFilebrowse(nullptr, pool);
    ShareFilebrowse::Hooks hooks;
    // The account must be the one named in the host's arguments, as the shares are granted to it.
    hooks.own_user = [&] {
        UserInformation_Model own;
        own.set_account(kFriend);
        own.set_ip(own_ip);
        own.set_nickname("friend");
        own.set_instance_id("@C++3381|BROWSER");
        return own;
    };
    hooks.download_dir = [&] { return mine.path(); };
    // The keys given here are the ones finished_status() is later asked for. There is one per
    // direction, so a second download or upload in this test would need a new key.
    hooks.start_transfer = [&](const VL_File_Transfer_Data& job, bool upload) {
        EXPECT_NE(facade().file_send_or_recv_data(job, upload ? "up1" : "down1", nullptr), nullptr);
    };
    hooks.fly = [](QPoint) {};
    hooks.choose_path = [](QWidget*, const QString&, const QString&, bool) { return QString(); };
    browser->set_hooks(hooks);
    browser->set_friend(host.address(), "@C++anyone0");
    browser->resize(700, 400);
    browser->show();
    QStringList paths;
    QObject::connect(browser, &ShareFilebrowse::signal_changepath, [&](const QString& path) { paths << path; });

    // Runs an action and waits up to 60 seconds for a new path or a new message. Both counts are
    // taken before the action, so an answer that comes during the call is not missed. A refusal
    // ends the step as well, so true does not mean success: callers check informed or the rows
    // afterwards. informed must not be cleared inside the action, or the old count could hide the
    // new message.
    auto step = [&](const std::function<void()>& action) {
        const int shown = paths.size();
        const int messages = informed.size();
        action();
        return QTest::qWaitFor([&] { return paths.size() > shown || informed.size() > messages; }, 60000);
    };
    auto names = [&] {
        QStringList out;
        for (C_Table_Row* row : browser->table_widget()->rows())
            out << QString::fromStdString(row->file().get_name());
        return out;
    };
    auto row = [&](const char* name) -> C_Table_Row* {
        for (C_Table_Row* row : browser->table_widget()->rows())
            if (row->file().get_name() == name)
                return row;
        return nullptr;
    };
    // False if there is no such row or if nothing happened in time.
    auto open = [&](const char* name) {
        C_Table_Row* found = row(name);
        return found != nullptr && step([&] { browser->slot_table_doubleclick(found); });
    };

    // The shares this account holds, with its rights.
    ASSERT_TRUE(step([&] { browser->home(); }));
    // A message would also have ended the step, so this tells a shown list from an error.
    ASSERT_TRUE(informed.isEmpty()) << informed.join('|').toStdString();
    EXPECT_EQ(names(), (QStringList{"open", "view"}));
    ASSERT_NE(row("view"), nullptr);
    EXPECT_EQ(row("open")->file().get_permission(), 1);
    EXPECT_EQ(row("view")->file().get_permission(), 2);

    // Walking in and out.
    ASSERT_TRUE(open("open"));
    // The order counts here: the folder comes before the file although its name sorts after it.
    EXPECT_EQ(names(), (QStringList{"sub", "big.bin"}));
    ASSERT_TRUE(open("sub"));
    EXPECT_EQ(names(), QStringList{"inner.txt"});
    ASSERT_TRUE(step([&] { browser->back(); }));
    EXPECT_EQ(browser->current_path, root + "/open");

    // A new folder where all rights are granted.
    ASSERT_TRUE(step([&] { browser->start_file_work(1, "made", (root + "/open").toStdString(), ""); }));
    EXPECT_TRUE(informed.isEmpty());
    // Looked for on the partner's disk and then in the table, so both the change and the refreshed
    // view are covered.
    EXPECT_TRUE(QFileInfo(root + "/open/made").isDir());
    EXPECT_TRUE(names().contains("made"));

    // Search below the folder shown, done by the partner.
    DK_SearchFile dialog(nullptr, 280, 130);
    dialog.build();
    dialog.edit()->setText("inner");
    dialog.check_box()->setChecked(false);
    browser->slot_backserachfile(&dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->showing_results; }, 60000));
    // The table takes the results on a later pass of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return names() == QStringList{"inner.txt"}; }, 60000));
    EXPECT_EQ(names(), QStringList{"inner.txt"});
    ASSERT_TRUE(step([&] { browser->back(); }));

    // Download: the file arrives whole.
    ASSERT_NE(row("big.bin"), nullptr);
    // downfile() takes no argument and works on the selection, so the row is clicked first.
    browser->table_widget()->slot_clickIDrow(row("big.bin")->id());
    browser->downfile();
    // Waits for any report, not for success: a failed transfer ends the wait at once and is caught
    // by the status check after it.
    ASSERT_TRUE(QTest::qWaitFor([] { return finished_status("down1") != -1; }, 120000));
    EXPECT_EQ(finished_status("down1"), 1);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(read_file(mine.path() + "/big.bin") == big);

    // Upload by dropping a file on the folder shown.
    const QByteArray up = random_bytes(1024 * 1024 + 3);
    ASSERT_TRUE(write_file(mine.path() + "/up.bin", up));
    // Leaving the search results has brought back the folder "open", so that is where the file
    // must arrive.
    browser->slot_move_file(mine.path() + "/up.bin");
    ASSERT_TRUE(QTest::qWaitFor([] { return finished_status("up1") != -1; }, 120000));
    EXPECT_EQ(finished_status("up1"), 1);
    EXPECT_TRUE(read_file(root + "/open/up.bin") == up);

    // Browse only: the partner refuses folder changes.
    ASSERT_TRUE(step([&] { browser->home(); }));
    ASSERT_TRUE(open("view"));
    EXPECT_FALSE(browser->writable);
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        // Emptied before the step takes its counts, so that exactly one message is expected for
        // each refusal.
        informed.clear();
        ASSERT_TRUE(step([&] {
            // Kind 1 tries to make the folder "made", kind 2 to turn a.txt into b.txt. The checks
            // after the loop confirm on disk that neither took place.
            browser->start_file_work(kind, kind == 1 ? "made" : "b.txt", (root + "/view").toStdString(),
                                     kind == 1 ? "" : "a.txt");
        }));
        EXPECT_EQ(informed, QStringList{"操作失败，请重新尝试！"});
    }
    EXPECT_FALSE(QFileInfo::exists(root + "/view/made"));
    EXPECT_TRUE(QFileInfo::exists(root + "/view/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/view/b.txt"));

    // Deleted while the pool and the locals captured by its hooks still exist.
    delete browser;
    // These hooks write to the local informed, so they are removed before it goes out of scope.
    sharing_prompt::set_hooks({}, {});
    set_prompt_responder({});
}

int main(int argc, char** argv)
{
    // Must come before the QApplication, which reads the variable when constructed. A platform
    // already set in the environment is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // _Exit does not flush the standard streams, so without this the last test results could be
    // lost when the output is buffered.
    std::fflush(stdout);
    // The connection library's threads (UDT's among them) may still run: leave without running the loaded
    // libraries' finalizers under them, as the program that answers does.
    std::_Exit(result);
}
