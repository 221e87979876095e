// The per-share comment files: created empty, completed from the server, written back whole.
#include "../common/SettingsFixture.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/ShareCommentFiles.h"

#include <QFile>
#include <QFileInfo>
#include <memory>

namespace {

// Gives a whole file as bytes. A file that cannot be opened comes back as "<missing>", so a
// comparison fails with a readable text instead of matching an empty file.
std::string file_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

class CommentFiles : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        Chitchat_Manage::Options options;
        options.run_timer = false;
        options.desktop = QRect(0, 0, 1280, 800);
        // Stands in for the server. It notes its arguments as one line and hands back `reply` and
        // `result`, read at call time, so a test may change them between fetches. `a` and `b` are
        // joined without a separator: two zeros give "00".
        options.share_comments = [this](const std::string& email, const std::string& id, int a, int b, int c, int d,
                                        std::string& out) {
            asked.push_back(email + "|" + id + "|" + std::to_string(a) + std::to_string(b) + "|" + std::to_string(c)
                            + "|" + std::to_string(d));
            out = reply;
            return result;
        };
        options.nickname_of = [](const std::string& account) { return "nick-" + account; };
        manager = std::make_unique<Chitchat_Manage>(options);
    }

    std::unique_ptr<Chitchat_Manage> manager;
    std::string reply;
    int result = 0;
    std::vector<std::string> asked;
};

} // namespace

TEST_F(CommentFiles, FirstRefreshCreatesAnEmptyFileThenWritesTheServersCommentsBack)
{
    const QString path = share_comments::file_path("sid-1");
    std::list<Share_Comment_Data> list;
    // Starts at -1 so that the 0 expected below must have been written by the read.
    int highest = -1;
    ASSERT_TRUE(manager->read_share_comments(list, "sid-1", &highest));
    EXPECT_EQ(highest, 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(file_text(path), "22 serialization::archive 10 0 338100\n");

    // Piece 3 has five fields (the first four count), piece 4 too few (skipped); the last piece is the
    // empty text after the closing "#".
    reply = "1#2#5,hello,a@x.cn,2026-12-01 10:00,extra#6,short#7,world,b@x.cn,2026-12-02 11:00#";
    ASSERT_TRUE(manager->fetch_share_comments(list, "owner@x.cn", "sid-1", 0, 0, highest, 0));
    // The fourth field is the highest id already known, 0 for the file just created.
    EXPECT_EQ(asked, std::vector<std::string>{"owner@x.cn|sid-1|00|0|0"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().id(), 5);
    EXPECT_EQ(list.front().text(), "hello");
    EXPECT_EQ(list.front().author(), "nick-a@x.cn");
    EXPECT_EQ(list.front().time_text(), "2026-12-01 10:00");
    ASSERT_TRUE(manager->write_share_comments(list, "sid-1"));
    EXPECT_EQ(file_text(path), "22 serialization::archive 10 2 338100 0 0 0 5 5 hello 11 nick-a@x.cn 16 2026-12-01 10:00 "
                               "0 7 5 world 11 nick-b@x.cn 16 2026-12-02 11:00\n");

    // The next refresh keeps the file's order, asks only for newer comments and appends them.
    std::list<Share_Comment_Data> again;
    // Read into a new list, so ids 5 and 7 can only come from the file. The highest, 7, then goes
    // into the request, and the fetch adds id 8 behind them.
    ASSERT_TRUE(manager->read_share_comments(again, "sid-1", &highest));
    EXPECT_EQ(highest, 7);
    reply = "1#1#8,third,a@x.cn,t#";
    ASSERT_TRUE(manager->fetch_share_comments(again, "owner@x.cn", "sid-1", 0, 0, highest, 0));
    EXPECT_EQ(asked.back(), "owner@x.cn|sid-1|00|7|0");
    std::vector<int> ids;
    for (const auto& item : again)
        ids.push_back(item.id());
    EXPECT_EQ(ids, (std::vector<int>{5, 7, 8}));
}

TEST_F(CommentFiles, HighestIdIsTheLargestInTheFileNotTheLast)
{
    std::list<Share_Comment_Data> list;
    // The largest id stands in the middle, so taking either the first (4) or the last (2) would
    // fail.
    for (int id : {4, 9, 2}) {
        Share_Comment_Data item;
        item.set_id(id);
        list.push_back(item);
    }
    ASSERT_TRUE(manager->write_share_comments(list, "sid-2"));
    std::list<Share_Comment_Data> read;
    int highest = 0;
    ASSERT_TRUE(manager->read_share_comments(read, "sid-2", &highest));
    EXPECT_EQ(highest, 9);
    EXPECT_EQ(read.size(), 3u);
}

TEST_F(CommentFiles, AFailedOrEmptyServerReplyAddsNothing)
{
    struct Case {
        int result;
        std::string reply;
    };
    // The first reply holds a complete four-field comment, so only the result -1 can stop it. The
    // others come with result 0 but bring no comment.
    for (const Case& c : {Case{-1, "1#1#5,a,b,c#"}, Case{0, "1#0#"}, Case{0, ""}, Case{0, "-3#"}}) {
        result = c.result;
        reply = c.reply;
        // One item is there beforehand: a size still at 1 shows that a failed fetch neither adds
        // to the list nor clears it.
        std::list<Share_Comment_Data> list(1);
        EXPECT_FALSE(manager->fetch_share_comments(list, "o@x.cn", "sid-3", 0, 0, 0, 0)) << c.reply;
        EXPECT_EQ(list.size(), 1u) << c.reply;
    }
}

TEST_F(CommentFiles, ShareIdsThatAreNotPlainNamesNeverBecomeFiles)
{
    for (const std::string id : {"../escape", "a/b", "..", "", "x\\y", "sid 1"}) {
        // An empty path is how a refused id is reported; reading and writing must then fail too.
        EXPECT_TRUE(share_comments::file_path(id).isEmpty()) << id;
        std::list<Share_Comment_Data> list;
        // Starts at 5 to show that a refused read still resets the value to 0.
        int highest = 5;
        EXPECT_FALSE(manager->read_share_comments(list, id, &highest)) << id;
        EXPECT_EQ(highest, 0);
        EXPECT_FALSE(manager->write_share_comments(list, id)) << id;
    }
    // Where "../escape" and "a/b" would end up if they were simply joined to the LOG_TEXT folder.
    EXPECT_FALSE(QFileInfo::exists(data_folder + "escape"));
    EXPECT_FALSE(QFileInfo::exists(data_folder + "LOG_TEXT/a"));
    // Digits, letters, "-" and "_" are accepted, so the refusals above do not come from a check
    // that turns everything down.
    EXPECT_FALSE(share_comments::file_path("0f3a-B_9").isEmpty());
}

TEST_F(CommentFiles, AFileThatClaimsMoreCommentsThanItHoldsFailsKeepingWhatWasRead)
{
    const QString path = share_comments::file_path("sid-4");
    QFile file(path);
    // Opening a file does not create its folder, and no manager call has run yet in this test that
    // could have made it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The header claims 1000 comments but one follows. The read fails at the second and leaves the
    // first in the list.
    file.write("22 serialization::archive 10 1000 338100 0 0 0 5 2 hi 2 me 1 t\n");
    file.close();
    std::list<Share_Comment_Data> list;
    int highest = 0;
    EXPECT_FALSE(manager->read_share_comments(list, "sid-4", &highest));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().text(), "hi");

    // A count no file could hold is refused before anything is read.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Opening with WriteOnly cut the file to nothing, so only this header is left in it.
    file.write("22 serialization::archive 10 2000000000 338100\n");
    file.close();
    // The comment kept from the failed read must go first, or the empty check below would prove
    // nothing.
    list.clear();
    EXPECT_FALSE(manager->read_share_comments(list, "sid-4", &highest));
    EXPECT_TRUE(list.empty());
}
