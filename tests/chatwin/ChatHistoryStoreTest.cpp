// The history store of a chat window from many threads at once: appends, merges, copies, saves in the foreground
// and in the background. Run under ThreadSanitizer as well.

#include "messaging/chat/ChatHistory.h"
#include "messaging/chat/ChatHistoryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

DK_Chitchat_MSG_Text numbered(int thread, int i)
{
    DK_Chitchat_MSG_Text line(std::to_string(thread) + " " + std::to_string(i), thread % 2 == 0);
    line.set_time_text("12:00:00");
    return line;
}

std::list<DK_Chitchat_MSG_Text> file_lines(const QString& path)
{
    std::list<DK_Chitchat_MSG_Text> lines;
    chat_history::load(path, lines);
    return lines;
}

bool same_text(const std::list<DK_Chitchat_MSG_Text>& a, const std::list<DK_Chitchat_MSG_Text>& b, size_t n)
{
    auto x = a.begin();
    auto y = b.begin();
    for (size_t i = 0; i < n; ++i, ++x, ++y)
        if (x->text() != y->text())
            return false;
    return true;
}

} // namespace

TEST(ChatHistoryStore, ThreadsAppendingMergingAndSavingLoseNoLineAndNeverWriteAnOlderCopyLast)
{
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 150;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString path = home.path() + QStringLiteral("/LOG_TEXT/pair");

    ChatHistoryStore store;
    ASSERT_TRUE(store.load(path));
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kPerWriter; ++i)
                store.append(numbered(t, i));
        });
    // The window's timer: merges, and now and then a background save.
    threads.emplace_back([&] {
        for (int n = 0; writing.load(); ++n) {
            store.merge();
            if (n % 7 == 0)
                store.save_in_background(path);
        }
    });
    // Closing windows save in the foreground: once save() returns, the file holds at least the lines it copied,
    // and every file written is a copy of the history at some moment, so a prefix of the one after it.
    threads.emplace_back([&] {
        while (writing.load()) {
            const size_t before = store.history().size();
            if (!store.save(path)) {
                ++failures;
                continue;
            }
            const std::list<DK_Chitchat_MSG_Text> written = file_lines(path);
            const std::list<DK_Chitchat_MSG_Text> now = store.history();
            if (written.size() < before || written.size() > now.size() || !same_text(written, now, written.size()))
                ++failures;
        }
    });
    // Readers of the lists, as the record pane and the tests take copies.
    threads.emplace_back([&] {
        while (writing.load()) {
            store.recent();
            store.history();
        }
    });

    for (int t = 0; t < kWriters; ++t)
        threads[t].join();
    writing.store(false);
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();
    store.merge();
    store.save_in_background(path);
    store.wait_for_saves();
    EXPECT_EQ(failures.load(), 0);

    // Every line once, each writer's lines in the order it appended them, and the file the same as the history.
    const std::list<DK_Chitchat_MSG_Text> history = store.history();
    EXPECT_TRUE(store.recent().empty());
    ASSERT_EQ(history.size(), static_cast<size_t>(kWriters * kPerWriter));
    std::map<int, int> next;
    for (const DK_Chitchat_MSG_Text& line : history) {
        const std::string text = line.text();
        const int thread = std::stoi(text.substr(0, text.find(' ')));
        const int i = std::stoi(text.substr(text.find(' ') + 1));
        EXPECT_EQ(i, next[thread]++) << text;
    }
    const std::list<DK_Chitchat_MSG_Text> written = file_lines(path);
    ASSERT_EQ(written.size(), history.size());
    EXPECT_TRUE(same_text(written, history, history.size()));
}

TEST(ChatHistoryStore, LoadingKeepsRecentLinesAndMakesAnEmptyFileForANewPair)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString path = home.path() + QStringLiteral("/LOG_TEXT/new");
    ChatHistoryStore store;
    store.append(numbered(0, 0));
    ASSERT_TRUE(store.load(path));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(store.history().empty());
    EXPECT_EQ(store.recent().size(), 1u);

    store.merge();
    store.append(numbered(0, 1));
    ASSERT_TRUE(store.save(path));
    // Only merged lines are saved: recent ones wait for the next merge.
    EXPECT_EQ(file_lines(path).size(), 1u);

    ChatHistoryStore reopened;
    ASSERT_TRUE(reopened.load(path));
    ASSERT_EQ(reopened.history().size(), 1u);
    EXPECT_EQ(reopened.history().front().text(), "0 0");
}

TEST(ChatHistoryStore, AFailedWriteIsReported)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A file where the folder should be: nothing can be written below it.
    QFile blocker(home.path() + QStringLiteral("/LOG_TEXT"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ChatHistoryStore store;
    store.append(numbered(0, 0));
    store.merge();
    EXPECT_FALSE(store.save(home.path() + QStringLiteral("/LOG_TEXT/pair")));
    store.save_in_background(home.path() + QStringLiteral("/LOG_TEXT/pair"));
    store.wait_for_saves();
    EXPECT_EQ(store.history().size(), 1u) << "the lines stay for the next save";
}
