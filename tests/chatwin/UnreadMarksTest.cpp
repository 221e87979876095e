// The kept unread marks: what one instance writes the next one reads (as after a restart), reading clears them,
// and a file hands back no more than a file of ours can hold. With the chat manager: a friend's quick lines cost
// one write of the file, and a mark kept over a restart opens on its lines.

#include "../common/SettingsFixture.h"
#include "ChatTestSupport.h"

#include "archive/ArchiveFiles.h"
#include "messaging/chat/ChatHistory.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "messaging/chat/UnreadMarks.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class UnreadMarksTest : public DataFolderTest {
protected:
    UnreadMarks reopened() const
    {
        UnreadMarks marks;
        marks.open(path);
        return marks;
    }
    void write_entries(int count, const std::vector<std::pair<std::string, int>>& entries) const
    {
        ASSERT_TRUE(write_archive_file(QFile::encodeName(path).toStdString(), [&](ArchiveOut& ar) {
            int n = count;
            ar << n;
            for (const auto& entry : entries) {
                std::string account = entry.first;
                int lines = entry.second;
                ar << account << lines;
            }
        }));
    }

    QString path;
};

// The signed-in user's chat manager over the test's data folder, friends whose windows are hidden until opened,
// what the next run reads from the marks' file, and that file's writes as the kernel reports them.
class UnreadMarksBed : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        path = UnreadMarks::file_path(me.account());
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        ASSERT_GE(inotify_add_watch(watch_, QFile::encodeName(data_folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE),
                  0);
        start();
    }
    void TearDown() override
    {
        manager.reset();
        ::close(watch_);
        DataFolderTest::TearDown();
    }

    // A run of the program: its manager, signed in as me.
    void start()
    {
        Chitchat_Manage::Options options;
        options.run_timer = false;
        options.send = [](const dk_Chitchat_MSG&) {};
        options.play_message_sound = [] {};
        options.desktop = QRect(0, 0, 1280, 800);
        options.find_friend = [this](const std::string& key, UserInformation_Model& own, UserInformation_Model& peer) {
            for (const UserInformation_Model& f : {wang, li}) {
                if (f.account() + f.instance_id() == key) {
                    own = me;
                    peer = f;
                    return true;
                }
            }
            return false;
        };
        manager = std::make_unique<Chitchat_Manage>(options);
        manager->load_unread_marks(me.account());
    }
    // The user quits (the chat windows close as at a sign-out) and starts the program again.
    void quit_and_start()
    {
        manager->close_all_windows();
        manager.reset();
        start();
    }

    void line_from(const UserInformation_Model& sender, const QString& text)
    {
        dk_Chitchat_MSG m;
        m.set_kind(dk_Chitchat_MSG::ChatText);
        m.set_text(to_gbk(text));
        m.set_sender_nickname(sender.nickname());
        m.set_time_text("10:00:00");
        m.set_sender_key(sender.account() + sender.instance_id());
        m.set_sender_instance_id(sender.instance_id());
        manager->message_arrived(m);
    }
    DK_Chitchat_From* window_of(const UserInformation_Model& peer)
    {
        return manager->find_chat_window(peer.account() + peer.instance_id());
    }

    // The count the next run would read.
    int stored(const UserInformation_Model& peer) const
    {
        UnreadMarks marks;
        marks.open(path);
        return marks.count(peer.account());
    }
    // The marks' file written whole (renamed into place) since the last call.
    int writes()
    {
        const QByteArray name = QFileInfo(path).fileName().toUtf8();
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name == event->name)
                    ++writes_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        const int seen = writes_;
        writes_ = 0;
        return seen;
    }

    UserInformation_Model me = chat_user(QStringLiteral("me@x.cn"), QStringLiteral("我"), "INST-ME");
    UserInformation_Model wang = chat_user(QStringLiteral("wang@x.cn"), QStringLiteral("老王"), "INST-W");
    UserInformation_Model li = chat_user(QStringLiteral("li@x.cn"), QStringLiteral("小李"), "INST-L");
    std::unique_ptr<Chitchat_Manage> manager;
    QString path;

private:
    int watch_ = -1;
    int writes_ = 0;
};

} // namespace

TEST_F(UnreadMarksTest, MarksOutliveTheInstanceUntilRead)
{
    path = UnreadMarks::file_path("me@x.cn");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_NE(path, UnreadMarks::file_path("other@x.cn")) << "each user keeps her own marks";
    {
        UnreadMarks marks;
        marks.open(path);
        EXPECT_EQ(marks.total(), 0);
        EXPECT_TRUE(marks.add("wang@x.cn"));
        EXPECT_TRUE(marks.add("wang@x.cn"));
        EXPECT_TRUE(marks.add("li@x.cn"));
        // No quit saves them: the instance is simply dropped, as a killed process is.
    }
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0) << "only the user reads her marks";
    UnreadMarks after = reopened();
    EXPECT_EQ(after.count("wang@x.cn"), 2);
    EXPECT_EQ(after.count("li@x.cn"), 1);
    EXPECT_EQ(after.total(), 3);

    EXPECT_TRUE(after.clear("wang@x.cn"));
    EXPECT_FALSE(after.clear("wang@x.cn")) << "nothing left to clear";
    UnreadMarks next = reopened();
    EXPECT_EQ(next.count("wang@x.cn"), 0);
    EXPECT_EQ(next.count("li@x.cn"), 1);
    EXPECT_TRUE(next.clear("li@x.cn"));
    EXPECT_EQ(reopened().total(), 0);
}

TEST_F(UnreadMarksTest, AFileHandsBackOnlyWhatIsBounded)
{
    path = data_folder + QStringLiteral("unread_test.dk");
    const std::string long_account(UnreadMarks::kMaxAccountBytes + 1, 'a');
    std::vector<std::pair<std::string, int>> entries = {
        {"", 3}, {long_account, 3}, {"zero@x.cn", 0}, {"minus@x.cn", -5}, {"huge@x.cn", 2000000000}};
    for (std::size_t i = 0; i < UnreadMarks::kMaxEntries + 20; ++i)
        entries.push_back({"f" + std::to_string(i) + "@x.cn", 1});
    // The count claims far more entries than the file holds.
    write_entries(100000000, entries);

    UnreadMarks marks = reopened();
    EXPECT_EQ(marks.count(""), 0);
    EXPECT_EQ(marks.count(long_account), 0);
    EXPECT_EQ(marks.count("zero@x.cn"), 0);
    EXPECT_EQ(marks.count("minus@x.cn"), 0);
    EXPECT_EQ(marks.count("huge@x.cn"), UnreadMarks::kMaxLines);
    EXPECT_LE(marks.all().size(), UnreadMarks::kMaxEntries);
    EXPECT_FALSE(marks.add(long_account));
    EXPECT_FALSE(marks.add("", 1));
    marks.add("huge@x.cn", 5);
    EXPECT_EQ(marks.count("huge@x.cn"), UnreadMarks::kMaxLines);
}

TEST_F(UnreadMarksTest, ADamagedOrMissingFileMarksNothingAndIsWrittenAnew)
{
    path = data_folder + QStringLiteral("unread_test.dk");
    for (const QByteArray& text : {QByteArray(), QByteArray("not an archive at all"), QByteArray("\x01\x02")}) {
        SCOPED_TRACE(text.toStdString());
        QFile::remove(path);
        if (!text.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        UnreadMarks marks = reopened();
        EXPECT_EQ(marks.total(), 0);
        EXPECT_TRUE(marks.add("wang@x.cn"));
        EXPECT_EQ(reopened().count("wang@x.cn"), 1);
    }
    // Without a data folder the marks stay in memory.
    data_folder.clear();
    EXPECT_TRUE(UnreadMarks::file_path("me@x.cn").isEmpty());
    UnreadMarks memory;
    memory.open(QString());
    EXPECT_TRUE(memory.add("wang@x.cn"));
    EXPECT_EQ(memory.count("wang@x.cn"), 1);
}

TEST_F(UnreadMarksBed, AFriendsQuickLinesWriteTheMarksOnceAndNoneAtTheCap)
{
    ASSERT_FALSE(path.isEmpty());
    // Lines arriving together, as from a friend who types quickly: the window thread writes nothing per line.
    for (int i = 0; i < 50; ++i)
        line_from(wang, QStringLiteral("第%1行").arg(i));
    ASSERT_NE(window_of(wang), nullptr);
    EXPECT_TRUE(window_of(wang)->held_hidden());
    EXPECT_EQ(manager->unread_marks().count(wang.account()), 50);
    EXPECT_EQ(writes(), 0) << "no write per line";
    // A moment later the file holds them all, written once.
    ASSERT_TRUE(wait_until([&] { return stored(wang) == 50; }));
    EXPECT_EQ(writes(), 1);

    // A count at its cap changes nothing on disk, whatever arrives.
    manager->close_all_windows();
    {
        UnreadMarks marks;
        marks.open(path);
        ASSERT_TRUE(marks.add(li.account(), UnreadMarks::kMaxLines));
    }
    manager.reset();
    start();
    writes();
    for (int i = 0; i < 20; ++i)
        line_from(li, QStringLiteral("满了"));
    EXPECT_FALSE(manager->unread_marks().unsaved());
    manager->flush_unread_marks();
    EXPECT_EQ(writes(), 0) << "a count at its cap is not written again";
    EXPECT_EQ(stored(li), UnreadMarks::kMaxLines);

    // Sign-out and quit write at once what waits, without the event loop.
    line_from(wang, QStringLiteral("签退前"));
    manager->close_all_windows();
    EXPECT_EQ(stored(wang), 51);
    line_from(wang, QStringLiteral("退出前"));
    manager.reset();
    EXPECT_EQ(stored(wang), 52);
}

TEST_F(UnreadMarksBed, AChatWhoseMarkSurvivedARestartOpensOnItsLines)
{
    // What the first run kept: an answered line, then two unread ones.
    line_from(wang, QStringLiteral("早上好"));
    manager->show_chat_window(window_of(wang));
    window_of(wang)->send_text(QStringLiteral("早"));
    window_of(wang)->showClose();
    manager->slot_delfromtomain(window_of(wang));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    line_from(wang, QStringLiteral("在吗"));
    line_from(wang, QStringLiteral("有空看一下报告"));
    const QString record = chat_history::file_path(from_gbk(wang.account()), from_gbk(me.account()));

    for (const bool line_first : {false, true}) {
        SCOPED_TRACE(line_first ? "a new line arrives first" : "the user opens the chat");
        quit_and_start();
        ASSERT_EQ(stored(wang), 2);
        ASSERT_EQ(manager->unread_marks().count(wang.account()), 2);
        QFile record_file(record);
        ASSERT_TRUE(record_file.open(QIODevice::ReadOnly));
        const QByteArray record_bytes = record_file.readAll();
        record_file.close();

        if (line_first) {
            line_from(wang, QStringLiteral("新的一行"));
            ASSERT_NE(window_of(wang), nullptr);
            EXPECT_EQ(window_of(wang)->unread_count(), 3) << "the popup counts the kept lines too";
            manager->show_chat_window(window_of(wang));
        } else {
            manager->slot_addfromtomain(me, wang, false, false);
        }
        DK_Chitchat_From* chat = window_of(wang);
        ASSERT_NE(chat, nullptr);
        const QString pane = chat->message_view()->toPlainText();
        EXPECT_TRUE(pane.contains(QStringLiteral("在吗"))) << pane.toStdString();
        EXPECT_TRUE(pane.contains(QStringLiteral("有空看一下报告"))) << pane.toStdString();
        EXPECT_LT(pane.indexOf(QStringLiteral("在吗")), pane.indexOf(QStringLiteral("有空看一下报告")));
        EXPECT_FALSE(pane.contains(QStringLiteral("早上好"))) << "a line the user answered was read";
        EXPECT_EQ(pane.contains(QStringLiteral("新的一行")), line_first);
        if (line_first) {
            EXPECT_LT(pane.indexOf(QStringLiteral("有空看一下报告")), pane.indexOf(QStringLiteral("新的一行")));
        }

        // Read: the mark goes, and the record is as it was.
        EXPECT_EQ(manager->unread_marks().count(wang.account()), 0);
        manager->flush_unread_marks();
        EXPECT_EQ(stored(wang), 0);
        ASSERT_TRUE(record_file.open(QIODevice::ReadOnly));
        EXPECT_EQ(record_file.readAll(), record_bytes);
        record_file.close();

        // For the next round the two lines are unread again, as the first run left them.
        manager->close_all_windows();
        {
            UnreadMarks marks;
            marks.open(path);
            marks.add(wang.account(), 2);
        }
    }
}
