// A friend's requests on the shared files, spoken over an in-memory connection to the real engine: listings,
// folder changes, search and the file-time check, against a real folder tree with a share in it.

#include "PeerRequests.h"
#include "FakeConnection.h"

#include "archive/ArchiveFiles.h"
#include "peer/ClientAction.h"
#include "peer/ManageNetObj.h"
#include "peer/ShareAccess.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utime.h>

namespace {

const std::string kOwner = "me@example.com";
const std::string kFriend = "friend@example.com";

// " <length> <bytes>": one string item of an archive.
std::string item(const std::string& text)
{
    // The length counts bytes, not characters: item("duvrek") is " 6 duvrek", while a GBK text
    // counts two bytes for each Chinese character.
    return " " + std::to_string(text.size()) + " " + text;
}

// Builds a share as the owner's list holds it, with name, path and type text in GBK like the paths
// in the requests. For the path "/" the name is empty, since fileName() finds nothing after the
// slash. The kind 3 set here comes back as the number before the right in a listed entry.
ShareFile share_of(const QString& path, const std::vector<FilePermission>& grants, const std::string& owner = kOwner)
{
    ShareFile share;
    share.set_owner_email(owner);
    DK_Files entry;
    entry.set_name(to_gbk(QFileInfo(path).fileName()));
    entry.set_path(to_gbk(path));
    entry.set_type_text(to_gbk(QStringLiteral("文件夹")));
    entry.set_kind(3);
    share.set_file(entry);
    share.set_permissions(grants);
    return share;
}

// Returns void because ASSERT_TRUE can be used only in a function without a result. An existing
// file is cut to the single byte.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

struct Reply {
    std::vector<std::string> blocks; // texts after the handshake answer
    int closes = 0;
};

// Each test gets a signed-in owner, one listed friend and a real folder tree. A test sets its
// shares, sends requests through exchange() or answer(), and then compares the reply texts and the
// files on disk.
class ShareOperations : public ::testing::Test {
protected:
    ShareOperations()
        : net(quiet_services())
        , engine(&net, nullptr)
    {
        // The account set here is the one a share's owner is compared with: a share_of() with
        // another owner is expected to stay invisible.
        net.set_signed_in(true);
        UserInformation_Model own;
        own.set_account(kOwner);
        net.set_my_user_info(own);
        engine.set_trace([](const std::string&) {});
        // The connections come from the friend's listed address.
        list_friend(net, kFriend);
    }

    void SetUp() override { make_tree(); }

    // A fresh tree for each case of a table: s (the share) with sub and a link out to outside, a neighbour
    // sharing its prefix, and x next to it.
    void make_tree()
    {
        ASSERT_TRUE(dir.isValid());
        // A new number for each tree: SetUp makes t1, and the first case of a table that calls
        // make_tree() works in t2. Since root changes, paths and shares built before the call
        // point into the old tree and must be built again.
        root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/t%1").arg(++trees);
        // Every folder gets the same two files so that one set of requests fits them all: the
        // table of paths renames a and deletes d.
        for (const char* folder : {"s", "s/sub", "shared", "x", "outside"}) {
            ASSERT_TRUE(QDir().mkpath(root + "/" + folder));
            touch(root + "/" + folder + "/a");
            touch(root + "/" + folder + "/d");
        }
        ASSERT_TRUE(QFile::link(root + "/outside", root + "/s/ln"));
    }

    // Replaces the whole list under its lock, so shares from an earlier case of a table do not
    // linger.
    void set_shares(const std::list<ShareFile>& shares)
    {
        net.lock_share_file_list();
        net.share_file_list() = shares;
        net.unlock_share_file_list();
    }

    // Plays one whole connection: the opening text of type 1000, then the requests in order. The
    // handler runs in this thread and returns when the conversation is over, so the log is
    // complete when it is read.
    Reply exchange(const std::vector<PeerBlock>& requests)
    {
        auto connection = std::make_unique<FakeConnection>();
        connection->push_text("22 serialization::archive 10 6 duvrek 1000");
        for (const PeerBlock& block : requests)
            connection->push(block);
        // Fetched before the move, because the engine owns the connection afterwards and the local
        // pointer is empty.
        auto log = connection->log();
        engine.connection_handler(std::move(connection));
        Reply reply;
        // The first text sent is the answer to the opening one and is skipped. The handshake must
        // therefore have been answered, even in tests that expect no reply to their requests.
        reply.blocks.assign(log->sent.begin() + 1, log->sent.end());
        reply.closes = log->closes;
        return reply;
    }

    // One request on a connection of its own. Element 0 is the head with the count or result, and
    // any further elements are entries.
    std::vector<std::string> answer(const PeerBlock& block) { return exchange({block}).blocks; }

    // Gives the path as the peer would send it, absolute and in GBK.
    std::string path(const QString& relative) const { return to_gbk(root + "/" + relative); }
    bool exists(const QString& relative) const { return QFileInfo::exists(root + "/" + relative); }

    QTemporaryDir dir;
    int trees = 0;
    QString root;
    // Declared before the engine, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so net outlives engine.
    ManageNetObj net;
    ClientAction engine;
};

// Uses EXPECT and not ASSERT because the function returns a value. A text that cannot be read
// fails the test, and the comparison that follows then sees an incomplete entry.
DK_Files entry_of(const std::string& text)
{
    DK_Files entry;
    EXPECT_TRUE(read_archive_text(text, [&](ArchiveIn& ar) { ar >> entry; })) << text;
    return entry;
}

// Start of every reply text. A head with the number 3 reads "22 serialization::archive 10 6 duvrek
// 3" in full, so tests can compare whole texts.
const std::string kHeader = "22 serialization::archive 10";

} // namespace

TEST_F(ShareOperations, ShareListShowsTheRequesterItsGrantsWithTheSmallerRight)
{
    // Three of the six shares should be listed. The first grants the friend both 2 and 1, and the
    // smaller number, which is the wider right, is expected. x is left out because the account
    // differs in case, outside because of its owner and gone because its path does not exist.
    set_shares({
        share_of(root + "/s", {FilePermission(kFriend, 2), FilePermission(kFriend, 1)}),
        share_of(root + "/shared", {FilePermission(" friend@example .com", 2)}),        // blanks are stripped
        share_of(root + "/x", {FilePermission("Friend@example.com", 1)}),               // case is kept
        share_of(root + "/outside", {FilePermission(kFriend, 1)}, "other@example.com"), // another account's
        share_of(root + "/s/sub", {FilePermission(kFriend, 2)}, " me@example.com"),     // owner blanks stripped
        share_of(root + "/gone", {FilePermission(kFriend, 1)}),                         // path no longer there
    });
    const std::vector<std::string> blocks = answer(request(1, std::string("10.0.0.9"), kFriend));
    // One head and three entries.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], kHeader + item("duvrek") + " 3");
    const std::vector<std::pair<QString, int>> expected = {{"s", 1}, {"shared", 2}, {"s/sub", 2}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const DK_Files entry = entry_of(blocks[i + 1]);
        EXPECT_EQ(entry.get_path(), path(expected[i].first));
        EXPECT_EQ(entry.get_right(), expected[i].second) << entry.get_path();
    }
    // Each entry is an archive of its own, class prefix included.
    const std::string folder_type = to_gbk(QStringLiteral("文件夹"));
    // After the prefix come name, path, type text and two empty texts, then kind 3 and right 1.
    // The right was not set by share_of(): the engine fills it in from the requester's grants.
    EXPECT_EQ(blocks[1], kHeader + " 0 0" + item("s") + item(path("s")) + item(folder_type) + item("") + item("") +
                             " 3 1");

    // An account without grants still gets an answer, with a count of 0, unlike the incomplete
    // request in the next test.
    EXPECT_EQ(answer(request(1, std::string("10.0.0.9"), std::string("stranger@example.com"))),
              std::vector<std::string>{kHeader + item("duvrek") + " 0"});
}

TEST_F(ShareOperations, ShareListWithAMissingArgumentClosesWithoutReply)
{
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 1)})});
    // The second request is valid and would be answered if the loop went on, so an empty reply
    // proves that the first one ended it.
    const Reply reply = exchange({request(1, std::string("10.0.0.9")), request(1, std::string("ip"), kFriend)});
    EXPECT_TRUE(reply.blocks.empty());
    EXPECT_EQ(reply.closes, 1);
}

namespace {

struct Outcome {
    std::string listing; // block 1 of the folder listing
    int found = 0;       // search results
    std::string file_time;
    int made = 0, renamed = 0, deleted = 0;
};

} // namespace

TEST_F(ShareOperations, EveryRequestReachesOnlyPathsInsideAnOwnShare)
{
    // How the folder is written in the request: absolute, absolute with backslashes, or without
    // root in front, as in "s/sub".
    enum Form { plain, backslashed, relative };
    struct Case {
        const char* name;
        QString share; // relative to root; "/" for a whole disk
        QString folder;
        Form form;
        bool granted;
    };
    const QString disk = QStringLiteral("/");
    const std::vector<Case> cases = {
        {"the share itself", "s", "s", plain, true},
        {"a folder inside", "s", "s/sub", plain, true},
        {"backslashes", "s", "s/sub", backslashed, true},
        {"a neighbour sharing the prefix", "s", "shared", plain, false},
        {"climbing out", "s", "s/../x", plain, false},
        {"a link out of the share", "s", "s/ln", plain, false},
        {"a relative path", "s", "s/sub", relative, false},
        {"below a whole disk", disk, "shared", plain, true},
        {"a link below a whole disk", disk, "s/ln", plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_tree();
        // Worked out after make_tree(), because root has just changed. A whole disk is shared as
        // "/" itself.
        const QString share_path = c.share == disk ? disk : root + "/" + c.share;
        set_shares({share_of(share_path, {FilePermission(kFriend, 1)})});
        std::string folder = c.form == relative ? to_gbk(c.folder) : path(c.folder);
        if (c.form == backslashed)
            std::replace(folder.begin(), folder.end(), '/', '\\');
        // The folder's true place on disk, for checking effects. The ".." is removed as text first
        // and links are followed after that: "s/../x" gives x and "s/ln" gives outside. It stays
        // empty for a relative path, which names no definite place.
        const QString real =
            c.form == relative ? QString() : QFileInfo(QDir::cleanPath(root + "/" + c.folder)).canonicalFilePath();

        Outcome got;
        got.listing = answer(request(2, folder, kFriend)).at(0);
        // The capital A has to find the file a, as the search ignores case. One is taken off for
        // the head.
        got.found = static_cast<int>(answer(request(101, std::string("A"), folder)).size()) - 1;
        // The sent time 1 differs from that of the file just created, so it counts as changed and
        // a granted fetch is answered with 1.
        got.file_time = answer(request(50005, kFriend, 200, folder + "/a", 1u)).at(0);
        // Sent last because they alter what the requests above look at: a becomes b, d is deleted
        // and the folder new is made. They go over one connection, so a refused change must not
        // end the loop.
        const Reply changes = exchange({request(11, std::string("new"), folder, std::string()),
                                        request(12, std::string("b"), folder, std::string("a")),
                                        request(13, std::string("d"), folder, std::string())});
        ASSERT_EQ(changes.blocks.size(), 3u);

        if (c.granted) {
            // Counted after the changes, yet equal to the number at the time of the listing: one
            // folder was added, one file deleted and one renamed. For s that is a, d, sub and ln
            // before, and b, new, sub and ln after.
            const int entries = static_cast<int>(QDir(real).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
            EXPECT_EQ(got.listing, kHeader + item("duvrek") + " " + std::to_string(entries) + " 1");
            // A lower bound only, because the search also enters subfolders: s has a match of its
            // own and another in sub.
            EXPECT_GE(got.found, 1);
            // Compares the text up to the granted flag and leaves out the time, which varies. The
            // 11 characters are the 9 of " 6 duvrek" and the 2 of " 1".
            EXPECT_EQ(got.file_time.substr(0, kHeader.size() + 11), kHeader + item("duvrek") + " 1");
            EXPECT_EQ(changes.blocks, std::vector<std::string>(3, kHeader + item("duvrek") + " 1"));
            EXPECT_TRUE(QFileInfo(real + "/new").isDir());
            EXPECT_TRUE(QFileInfo::exists(real + "/b"));
            EXPECT_FALSE(QFileInfo::exists(real + "/a"));
            EXPECT_FALSE(QFileInfo::exists(real + "/d"));
        } else {
            EXPECT_EQ(got.listing, kHeader + item("duvrek") + " 0 0");
            EXPECT_EQ(got.found, 0);
            EXPECT_EQ(got.file_time, kHeader + item("duvrek") + " 0 0");
            // Result 3 stands for a change that was not made, 1 for one that was.
            EXPECT_EQ(changes.blocks, std::vector<std::string>(3, kHeader + item("duvrek") + " 3"));
            // A relative path has no place on disk to look at, so there the replies alone decide.
            if (!real.isEmpty()) {
                EXPECT_FALSE(QFileInfo::exists(real + "/new"));
                EXPECT_TRUE(QFileInfo::exists(real + "/a"));
                EXPECT_TRUE(QFileInfo::exists(real + "/d"));
            }
        }
        // With the whole disk shared, outside lies inside the share and the case with the link
        // rightly renames its file a, so the check would not hold there.
        if (c.share != disk) {
            EXPECT_TRUE(exists("outside/a")) << "nothing outside the share changes through the link";
        }
    }
}

TEST_F(ShareOperations, ALinkToTheSystemFolderLeadsNowhere)
{
    // Only requests that read: the table above shows the changes with a link to a folder of the test's own.
    ASSERT_TRUE(QFile::link("/etc", root + "/s/etc"));
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 1)})});
    EXPECT_EQ(answer(request(2, path("s/etc"), kFriend)).at(0), kHeader + item("duvrek") + " 0 0");
    // The file passwd exists in /etc on Unix systems, so a search that followed the link would
    // have something to find and the count of 0 means something.
    EXPECT_EQ(answer(request(101, std::string("passwd"), path("s/etc"))).at(0), kHeader + item("duvrek") + " 0");
    EXPECT_EQ(answer(request(50005, kFriend, 200, path("s/etc/passwd"), 1u)).at(0), kHeader + item("duvrek") + " 0 0");
    // Listed as an entry of the share, the link is not entered by a search of the share either.
    EXPECT_EQ(answer(request(101, std::string("passwd"), path("s"))).at(0), kHeader + item("duvrek") + " 0");
}

TEST_F(ShareOperations, AnEntryWhoseRecordWouldNotFitABlockIsLeftOutNotCut)
{
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 1)})});
    // A folder whose path is long enough that a file with a long name still has a path under 1024 bytes, but
    // a record (name, path and texts) over it.
    QString deep = root + "/s";
    // Each step adds 61 characters, so the loop ends with a length of 860 to 920. With the slash
    // and the name of 100 characters the file's path has 961 to 1021, still under 1024, while path
    // and name together come to at least 1061.
    while (deep.size() < 860)
        deep += "/" + QString(60, 'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    touch(deep + "/" + QString(100, 'n'));
    touch(deep + "/b");
    ASSERT_LE(to_gbk(deep + "/" + QString(100, 'n')).size(), 1024u);

    const std::vector<std::string> blocks = answer(request(2, to_gbk(deep), kFriend));
    ASSERT_EQ(blocks.size(), 2u);
    // The head counts just the entry that is really sent. If it also counted the one left out, the
    // friend would wait for a block that never comes.
    EXPECT_EQ(blocks[0], kHeader + item("duvrek") + " 1 1");
    EXPECT_EQ(entry_of(blocks[1]).get_name(), "b");
}

TEST_F(ShareOperations, RightsDecideWithAndWithoutARequester)
{
    struct Case {
        const char* name;
        std::vector<FilePermission> grants;
        std::string owner;
        bool listed;  // sub-code 2 for kFriend
        bool changes; // sub-codes 11/12/13 (no requester: the account the connection shows)
        bool searched;
    };
    // Right 2 lets the friend list and search but not change anything, while right 1 allows all
    // three. A grant to another account or a share of another owner gives the friend nothing.
    const std::vector<Case> cases = {
        {"all rights to the friend", {FilePermission(kFriend, 1)}, kOwner, true, true, true},
        {"browse only", {FilePermission(kFriend, 2)}, kOwner, true, false, true},
        {"all rights to someone else", {FilePermission("third@example.com", 1)}, kOwner, false, false, false},
        {"no grants at all", {}, kOwner, false, false, false},
        {"another account's share", {FilePermission(kFriend, 1)}, "other@example.com", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_tree();
        set_shares({share_of(root + "/s", c.grants, c.owner)});
        const std::string listing = answer(request(2, path("s"), kFriend)).at(0);
        // The last number of the head is the granted flag: a refused listing ends in " 0 0", a
        // granted one in " 1" after its count.
        EXPECT_EQ(listing.back() == '1', c.listed) << listing;
        const std::string made = answer(request(11, std::string("new"), path("s"), std::string())).at(0);
        EXPECT_EQ(made, kHeader + item("duvrek") + (c.changes ? " 1" : " 3"));
        // More than the head alone means that something was found; the file a in the share is
        // there to match.
        EXPECT_EQ(answer(request(101, std::string("a"), path("s"))).size() > 1, c.searched);
    }
}

TEST_F(ShareOperations, FolderChangesAnswerTheirResultCodes)
{
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 1)})});
    // A tree with hidden entries and a link out of the share, to be deleted whole.
    ASSERT_TRUE(QDir().mkpath(root + "/s/tree/.hidden_dir/deep"));
    touch(root + "/s/tree/.hidden_file");
    touch(root + "/s/tree/.hidden_dir/deep/f");
    ASSERT_TRUE(QFile::link(root + "/outside", root + "/s/tree/link_out"));
    touch(root + "/s/target");

    const std::string s = path("s");
    struct Case {
        const char* name;
        PeerBlock block;
        int result;
    };
    // The rows run in order on one tree and some depend on that: the refused renames must leave a
    // in place for later rows, and d becomes c. Results are 1 for done, 2 for a name already taken
    // when making a folder, and 3 for anything refused or failed.
    const std::vector<Case> cases = {
        {"make: a file has the name", request(11, std::string("a"), s, std::string()), 2},
        {"make: a folder has the name", request(11, std::string("sub"), s, std::string()), 2},
        {"make: the parent is missing", request(11, std::string("n"), path("s/nope"), std::string()), 3},
        {"make: empty name", request(11, std::string(""), s, std::string()), 3},
        {"make: dot", request(11, std::string("."), s, std::string()), 3},
        {"make: dot dot", request(11, std::string(".."), s, std::string()), 3},
        {"make: slash", request(11, std::string("sub/n"), s, std::string()), 3},
        {"make: backslash", request(11, std::string("n\\m"), s, std::string()), 3},
        {"make: a new folder", request(11, to_gbk(QStringLiteral("新建文件夹")), s, std::string()), 1},
        {"rename onto an existing name", request(12, std::string("target"), s, std::string("a")), 3},
        {"rename a missing entry", request(12, std::string("y"), s, std::string("zz")), 3},
        {"rename to dot dot", request(12, std::string(".."), s, std::string("a")), 3},
        {"rename from a path", request(12, std::string("y"), root.toStdString(), std::string("s/a")), 3},
        {"rename the share itself", request(12, std::string("t"), root.toStdString(), std::string("s")), 3},
        {"rename a file", request(12, std::string("c"), s, std::string("d")), 1},
        {"delete a missing entry", request(13, std::string("zz"), s, std::string()), 3},
        {"delete dot", request(13, std::string("."), s, std::string()), 3},
        {"delete the share itself", request(13, std::string("s"), root.toStdString(), std::string()), 3},
        {"delete a tree with hidden entries", request(13, std::string("tree"), s, std::string()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole reply, so an additional block fails the case as well as a wrong
        // number.
        EXPECT_EQ(answer(c.block), std::vector<std::string>{kHeader + item("duvrek") + " " + std::to_string(c.result)});
    }
    EXPECT_TRUE(exists("s/a")) << "a rename onto an existing name keeps both";
    EXPECT_TRUE(exists("s/target"));
    // The name was sent in GBK and is looked up here as Unicode, so this also checks that the
    // engine converts it before it touches the disk.
    EXPECT_TRUE(QFileInfo(root + "/s/新建文件夹").isDir());
    EXPECT_TRUE(exists("s/c"));
    EXPECT_FALSE(exists("s/d"));
    EXPECT_FALSE(exists("s/tree"));
    EXPECT_TRUE(exists("outside/a")) << "the link in the tree is removed, not followed";
    EXPECT_TRUE(exists("s"));
}

TEST_F(ShareOperations, ARequestWithoutItsArgumentsClosesTheLoop)
{
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 1)})});
    for (int sub_code : {11, 12, 13, 101, 50005}) {
        SCOPED_TRACE(sub_code);
        // One argument is too few for each of these sub-codes. The valid listing behind it would
        // be answered if the connection were still being served.
        const Reply reply = exchange({request(sub_code, std::string("x")), request(2, path("s"), kFriend)});
        EXPECT_TRUE(reply.blocks.empty());
        EXPECT_EQ(reply.closes, 1);
    }
    // A folder listing without its arguments is answered as refused and the loop goes on.
    const Reply listing = exchange({request(2), request(1, std::string("ip"), kFriend)});
    // The refused listing takes one block, and the share list that follows takes a head and one
    // entry.
    ASSERT_EQ(listing.blocks.size(), 3u);
    EXPECT_EQ(listing.blocks[0], kHeader + item("duvrek") + " 0 0");
    EXPECT_EQ(listing.blocks[1], kHeader + item("duvrek") + " 1");
}

TEST_F(ShareOperations, SearchIsCaseBlindLevelByLevelAndFindsFolders)
{
    // Right 2 is enough to search.
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 2)})});
    // Four names should match abc: xabcx and ABC.txt in the share, in_abc.txt one level down and
    // abcd.md two levels down. The folders sub and deeper do not match but are still entered. The
    // hidden file is left out, and abc_outside lies behind the link ln, which is not followed.
    ASSERT_TRUE(QDir().mkpath(root + "/s/xabcx"));
    ASSERT_TRUE(QDir().mkpath(root + "/s/sub/deeper"));
    touch(root + "/s/ABC.txt");
    touch(root + "/s/other.txt");
    touch(root + "/s/.hidden_abc");
    touch(root + "/s/xabcx/in_abc.txt");
    touch(root + "/s/sub/deeper/abcd.md");
    touch(root + "/outside/abc_outside");

    const std::vector<std::string> blocks = answer(request(101, std::string("abc"), path("s")));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], kHeader + item("duvrek") + " 4");
    std::vector<std::string> names;
    for (std::size_t i = 1; i < blocks.size(); ++i)
        names.push_back(entry_of(blocks[i]).get_name());
    // Folders come first in a listing; deeper levels come after the level above.
    EXPECT_EQ(names, (std::vector<std::string>{"xabcx", "ABC.txt", "in_abc.txt", "abcd.md"}));

    EXPECT_EQ(answer(request(101, std::string("abc"), path("nowhere"))).at(0), kHeader + item("duvrek") + " 0");
}

TEST_F(ShareOperations, SearchStopsAtItsTimeAndEntryLimits)
{
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 2)})});
    ASSERT_TRUE(QDir().mkpath(root + "/s/many"));
    for (int i = 0; i < 40; ++i)
        touch(root + QString::asprintf("/s/many/f%02d", i));
    // A clock that moves one second at every look.
    std::int64_t now = 1000;
    // The clock refers to the local variable now, so it has to be replaced before that goes out of
    // scope; the engine belongs to the fixture and lives longer.
    engine.set_search_clock([&now] { return now++; });
    std::vector<std::string> blocks = answer(request(101, std::string(""), path("s/many")));
    // Of the 40 files 21 are reported, f00 to f20: reaching the time limit returns what was found
    // so far and does not drop it.
    EXPECT_EQ(blocks.at(0), kHeader + item("duvrek") + " 21") << "more than 20 seconds after the start it answers";
    EXPECT_EQ(entry_of(blocks.back()).get_name(), "f20");

    // A clock that stands still rules out the time limit, so what stops this search at 7 of 40
    // matches is the result limit.
    engine.set_search_clock([] { return std::int64_t(5); });
    PeerFileOps::SearchLimits limits;
    limits.max_results = 7;
    engine.set_search_limits(limits);
    blocks = answer(request(101, std::string("f"), path("s/many")));
    EXPECT_EQ(blocks.at(0), kHeader + item("duvrek") + " 7");
    // The head and seven entries, in step with the count.
    EXPECT_EQ(blocks.size(), 8u);
}

TEST_F(ShareOperations, FileTimeCheckTellsTheTimeAndWhetherTheDirectionIsGranted)
{
    constexpr unsigned kTime = 1386900000u;
    struct utimbuf times = {kTime, kTime};
    // Gives the file a known time, so that a request can send exactly the same one and be told
    // that nothing changed.
    ASSERT_EQ(::utime(QFile::encodeName(root + "/s/a").constData(), &times), 0);
    const std::string t = " " + std::to_string(kTime);
    // The largest unsigned 32-bit number, 2^32 - 1, is answered as the time of a file that does
    // not exist yet when the direction is send.
    const std::string none = " 4294967295";
    const std::string reader = "reader@example.com";
    // Two accounts with different rights on one share: fetching needs either right, sending needs
    // right 1.
    set_shares({share_of(root + "/s", {FilePermission(kFriend, 1), FilePermission(reader, 2)})});
    // The fixture lists only kFriend, so the second account has to be listed here before requests
    // name it.
    list_friend(net, reader);
    struct Case {
        const char* name;
        std::string account;
        int direction;
        std::string file;
        unsigned sent;
        std::string reply; // granted and time
    };
    // The first number says whether a transfer is due and permitted, the second is the file's
    // time. A browse-only send of a changed file gives 0 but still tells the time, while a request
    // that is refused or incomplete gives " 0 0" and reveals no time.
    const std::vector<Case> cases = {
        {"unchanged file", reader, 200, path("s/a"), kTime, " 0" + t},
        {"changed, browse right, fetch", reader, 200, path("s/a"), 5u, " 1" + t},
        {"changed, browse right, send", reader, 100, path("s/a"), 5u, " 0" + t},
        {"changed, all rights, send", kFriend, 100, path("s/a"), 5u, " 1" + t},
        {"missing file, send with all rights", kFriend, 100, path("s/new"), 5u, " 1" + none},
        {"missing file, send with browse right", reader, 100, path("s/new"), 5u, " 0" + none},
        {"missing file, fetch", kFriend, 200, path("s/new"), 5u, " 0 0"},
        {"sent time 0", kFriend, 200, path("s/a"), 0u, " 0 0"},
        {"empty account", "", 200, path("s/a"), 5u, " 0 0"},
        {"empty path", kFriend, 200, "", 5u, " 0 0"},
        {"no grant there", "stranger@example.com", 200, path("s/a"), 5u, " 0 0"},
        {"outside any share", kFriend, 200, path("shared/a"), 5u, " 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(request(50005, c.account, c.direction, c.file, c.sent)),
                  std::vector<std::string>{kHeader + item("duvrek") + c.reply});
    }
}

TEST(ShareAccess, ContainmentComparesWholeComponentsOfCleanPaths)
{
    using R = ShareAccess::Reach;
    EXPECT_TRUE(ShareAccess::lies_within("/tmp/s", "/tmp/s", R::at_or_below));
    // A path is at itself but not below itself. The difference lets a share be listed while
    // renaming or deleting the share folder is refused.
    EXPECT_FALSE(ShareAccess::lies_within("/tmp/s", "/tmp/s", R::below));
    EXPECT_TRUE(ShareAccess::lies_within("/tmp/s/a", "/tmp/s", R::below));
    // "/tmp/shared" starts with the text "/tmp/s", but its second component is another one, so a
    // plain comparison of prefixes would wrongly accept it.
    EXPECT_FALSE(ShareAccess::lies_within("/tmp/shared", "/tmp/s", R::at_or_below));
    // The root already ends in a slash, so it needs care: adding another before comparing would
    // look for "//" and find nothing below it.
    EXPECT_TRUE(ShareAccess::lies_within("/etc", "/", R::below));
    EXPECT_FALSE(ShareAccess::lies_within("/", "/", R::below));
    // The ".." is resolved as text, without looking at the disk. Links need a separate check on
    // the real path.
    EXPECT_EQ(ShareAccess::clean_peer_path("/tmp/s/sub/../a").toStdString(), "/tmp/s/a");
    EXPECT_EQ(ShareAccess::clean_peer_path("\\tmp\\s\\a").toStdString(), "/tmp/s/a");
    // An empty result means that the path is refused, here because it climbs above the root and
    // below because it starts with a drive and not with a slash.
    EXPECT_TRUE(ShareAccess::clean_peer_path("/../etc").isEmpty());
    EXPECT_TRUE(ShareAccess::clean_peer_path("D:/share").isEmpty());
    // A GBK character whose second byte is the byte of "\" is still a plain name.
    EXPECT_TRUE(ShareAccess::is_plain_name(to_gbk(QStringLiteral("乗车"))));
    // Confirms what the check above rests on: the second byte of this character really is a
    // backslash. Were it another byte, that check would pass without testing anything.
    EXPECT_EQ(to_gbk(QStringLiteral("乗")).at(1), '\\');
}
