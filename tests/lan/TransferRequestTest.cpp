/*
 * Checks how ClientAction answers transfer requests from other clients. Each test builds a request
 * archive, feeds it through serve() on a fake connection and then looks at three results: the
 * calls that would have gone to the transfer library, the entries in the transfer list of net, and
 * the log of the connection. The fixture shares one folder with two accounts of different rights
 * and keeps a private folder beside it, so a request can be granted or refused by path, account,
 * type or key. The library calls are replaced by recorders, so no file data moves.
 */
#include "../common/SettingsFixture.h"
#include "FakeConnection.h"

#include "archive/ArchiveFiles.h"
#include "peer/ClientAction.h"
#include "peer/ManageNetObj.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sstream>

namespace {

// The signed-in account on this side, which also owns the share; kFriend below is the requester
// unless a test names another.
const std::string kOwn = "me@example.com";
const std::string kFriend = "bob@example.com";

// No interfaces and a sleep that returns at once keep the real network and real waiting out of
// these tests.
ManageNetObj::Services quiet_lan_services()
{
    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    return services;
}

// Name, path and type text are stored in GBK. ASCII text has the same bytes in GBK and UTF-8, so
// an ASCII path given to job() through toStdString() still compares equal.
ShareFile share_of(const QString& path, const std::vector<FilePermission>& grants)
{
    ShareFile share;
    share.set_owner_email(kOwn);
    DK_Files entry;
    entry.set_name(to_gbk(QFileInfo(path).fileName()));
    entry.set_path(to_gbk(path));
    entry.set_type_text(to_gbk(QStringLiteral("文件夹")));
    entry.set_kind(3);
    share.set_file(entry);
    share.set_permissions(grants);
    return share;
}

std::string archive_of(const std::function<void(ArchiveOut&)>& fill)
{
    std::ostringstream stream;
    ArchiveOut archive(stream);
    fill(archive);
    return stream.str();
}

// The job as the requesting side's library writes it: its own address and account first.
VL_File_Transfer_Data job(int type, const std::string& here_path, const std::string& requester = kFriend)
{
    VL_File_Transfer_Data record;
    record.set_local_ip("10.0.0.2");
    record.set_local_instance("@C++3381|BBBB");
    record.set_peer_ip("10.0.0.1");
    record.set_peer_instance("@C++3381|AAAA");
    record.set_text3("/home/bob/Downloads");
    record.set_text4(here_path);
    record.set_text5(requester);
    record.set_text6(kOwn);
    record.set_type(type);
    return record;
}

// Writes tag, job and key in the order the reader takes them. The tag can be changed so that a
// test can send a request that is well formed but wrongly marked.
std::string request_text(const VL_File_Transfer_Data& record, const std::string& key, const std::string& tag = "duvrek")
{
    return archive_of([&](ArchiveOut& ar) {
        const std::string t = tag;
        const VL_File_Transfer_Data& r = record;
        const std::string k = key;
        ar << t << r << k;
    });
}

// What one library callback received. new_entry is 1 or 0 from send_or_recv and stays -1 for a
// resume, whose callback has no such argument.
struct Handoff {
    VL_File_Transfer_Data record;
    std::string key;
    int handle = 0;
    int new_entry = -1;
};

class TransferRequests : public DataFolderTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before home() and the data folder are used.
        DataFolderTest::SetUp();
        // The private folder lies beside the share and not in it, so a path such as
        // share/../private begins with the share's text but leads out of it.
        root = home() + "/disk";
        QDir().mkpath(root + "/share/sub");
        QDir().mkpath(root + "/private");
        QFile f(root + "/share/sub/big.bin");
        f.open(QIODevice::WriteOnly);
        f.write("data");
        f.close();
        net = std::make_unique<ManageNetObj>(quiet_lan_services());
        UserInformation_Model own;
        own.set_account(kOwn);
        own.set_state(1);
        net->set_my_user_info(own);
        net->set_signed_in(true);
        net->lock_share_file_list();
        // Right 2 lets kFriend browse and download only, while right 1 gives eve writing as well;
        // the tests of refusals and uploads depend on this difference.
        net->share_file_list() = {share_of(root + "/share", {FilePermission(kFriend, 2), FilePermission("eve", 1)})};
        net->unlock_share_file_list();
        // The requesters' connections come from their listed address.
        list_friend(*net, kFriend);
        list_friend(*net, "eve");
        engine = std::make_unique<ClientAction>(net.get(), nullptr, LanSetup::none());
        engine->set_trace([](const std::string&) {});
        TransferCalls calls;
        // Takes the place of the library's start call. The returned job_result decides whether the
        // engine sees a started job (1) or a failed one (0).
        calls.send_or_recv = [this](const VL_File_Transfer_Data& r, const std::string& k, int h, int n) {
            handoffs.push_back({r, k, h, n});
            return job_result;
        };
        calls.reconnect = [this](const VL_File_Transfer_Data& r, const std::string& k, int h) {
            resumes.push_back({r, k, h, -1});
        };
        engine->set_transfer_calls(calls);
    }

    // Serves one request block on a connection of the type; the log tells what happened to the connection.
    std::shared_ptr<FakeConnection::Log> serve(int type, const std::string& text)
    {
        auto connection = std::make_unique<FakeConnection>();
        connection->push_text(text);
        // Taken before the connection is moved into the engine, which then owns it and may destroy
        // it; the shared log stays readable after that.
        auto log = connection->log();
        // 3000 starts a transfer and 4000 resumes one; other numbers, such as the 2000 used below,
        // go to the file open handler.
        if (type == 3000)
            engine->serve_file_transfer(std::move(connection));
        else if (type == 4000)
            engine->serve_transfer_resume(std::move(connection));
        else
            engine->serve_file_open(std::move(connection));
        return log;
    }

    // Returns a copy made under the list lock, so tests can read the entries without holding it.
    std::vector<TransferRecord> entries()
    {
        net->lock_transfer_list();
        std::vector<TransferRecord> out(net->transfer_list().begin(), net->transfer_list().end());
        net->unlock_transfer_list();
        return out;
    }

    QString root;
    // Declared before the engine, which keeps a raw pointer to it, so that it is destroyed after
    // the engine.
    std::unique_ptr<ManageNetObj> net;
    std::unique_ptr<ClientAction> engine;
    std::vector<Handoff> handoffs;
    std::vector<Handoff> resumes;
    long long job_result = 1;
};

} // namespace

TEST_F(TransferRequests, AGrantedFileIsRecordedMirroredAndHandedToTheLibraryOnce)
{
    const std::string file = (root + "/share/sub/big.bin").toStdString();
    serve(3000, request_text(job(200, file), "job-1_A"));
    ASSERT_EQ(handoffs.size(), 1u);
    const Handoff& h = handoffs[0];
    EXPECT_EQ(h.key, "job-1_A");
    EXPECT_EQ(h.new_entry, 1);
    EXPECT_EQ(h.record.local_ip(), "10.0.0.1") << "this side's address first";
    EXPECT_EQ(h.record.local_instance(), "@C++3381|AAAA");
    EXPECT_EQ(h.record.peer_ip(), "10.0.0.2");
    EXPECT_EQ(h.record.text3(), file);
    EXPECT_EQ(h.record.text6(), kFriend);
    // The answering side's type is the requested one plus 1000: a download request of 200 is
    // carried out here as 1200, an upload of 100 as 1100.
    EXPECT_EQ(h.record.type(), 1200);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].state(), TransferRecord::Running);
    EXPECT_EQ(entries()[0].speed_text(), to_gbk(QStringLiteral("连接中")));
    // The new entry is also written to disk, not only kept in memory.
    EXPECT_TRUE(QFile::exists(data_folder + "translist.dk"));
    EXPECT_EQ(engine->transfer_count(), 1);

    // Repeating a request with the same key reaches the library again, but flagged 0, and the list
    // keeps its one entry.
    serve(3000, request_text(job(200, file), "job-1_A"));
    ASSERT_EQ(handoffs.size(), 2u);
    EXPECT_EQ(handoffs[1].new_entry, 0) << "a known key adds no second entry";
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(TransferRequests, RequestsOutsideTheGrantAreRefusedAndNothingIsSent)
{
    const std::string file = (root + "/share/sub/big.bin").toStdString();
    // Most cases change one thing in a request that would otherwise be granted. The two on browse
    // right name a file kFriend may download with type 200, so only the types 100 and 201 make
    // them fail; the long key has 65 characters.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"outside every share", request_text(job(200, (root + "/private").toStdString()), "k1")},
        {"climbing out", request_text(job(200, (root + "/share/../private").toStdString()), "k2")},
        {"an account without grant", request_text(job(200, file, "mallory@example.com"), "k3")},
        {"no requester", request_text(job(200, file, ""), "k4")},
        {"a key that is a path", request_text(job(200, file), "../x")},
        {"a key too long", request_text(job(200, file), std::string(65, 'k'))},
        {"an empty key", request_text(job(200, file), "")},
        {"writing with browse right", request_text(job(100, file), "k5")},
        {"opening for change with browse right", request_text(job(201, file), "k6")},
        {"a type no client sends", request_text(job(555, file), "k7")},
        {"another tag", request_text(job(200, file), "k8", "other")},
        {"plain words", "hello there"},
        {"an empty block", ""},
    };
    for (const Case& c : cases) {
        auto log = serve(3000, c.text);
        // A refusal shows itself to the peer only as a closed connection: closed exactly once,
        // with no bytes sent that would give a reason.
        EXPECT_EQ(log->closes, 1) << c.what;
        EXPECT_TRUE(log->sent.empty()) << c.what;
    }
    // Checked after the whole table, so one case that got through would show up here as a library
    // call, a list entry or a saved file.
    EXPECT_TRUE(handoffs.empty());
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(QFile::exists(data_folder + "translist.dk"));
}

TEST_F(TransferRequests, AllRightsAllowWritingIntoTheShare)
{
    const std::string folder = (root + "/share/sub").toStdString();
    // eve holds right 1, so type 100 is allowed, and the path may name the folder that is to
    // receive the data.
    serve(3000, request_text(job(100, folder, "eve"), "up-1"));
    ASSERT_EQ(handoffs.size(), 1u);
    EXPECT_EQ(handoffs[0].record.type(), 1100);
}

TEST_F(TransferRequests, AJobTheLibraryCouldNotStartIsStampedWithTheTime)
{
    // Makes the recorder report that the job did not start. The entry has been added by then and
    // stays in the list.
    job_result = 0;
    serve(3000, request_text(job(200, (root + "/share/sub/big.bin").toStdString()), "k"));
    ASSERT_EQ(entries().size(), 1u);
    // Only the length is compared, 19 characters, because the time itself differs from run to run.
    EXPECT_EQ(entries()[0].time_text().size(), std::string("yyyy/MM/dd hh:mm:ss").size());
}

TEST_F(TransferRequests, AResumeSetsItsEntryRunningOrAddsOne)
{
    const std::string file = (root + "/share/sub/big.bin").toStdString();
    serve(3000, request_text(job(200, file), "known"));
    net->lock_transfer_list();
    // Set away from Running by hand, so the Running state checked at the end can only come from
    // the resume.
    net->transfer_list().front().set_state(TransferRecord::Interrupted);
    net->unlock_transfer_list();
    serve(4000, request_text(job(200, file), "known"));
    // A key the list does not know is accepted as well and gets an entry of its own, provided the
    // path is within the grant; the next request fails on exactly that.
    serve(4000, request_text(job(200, file), "fresh"));
    serve(4000, request_text(job(200, (root + "/private").toStdString()), "denied"));
    ASSERT_EQ(resumes.size(), 2u);
    EXPECT_EQ(resumes[0].key, "known");
    EXPECT_EQ(resumes[0].record.type(), 1200);
    const std::vector<TransferRecord> list = entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].state(), TransferRecord::Running);
    EXPECT_EQ(list[1].key(), "fresh");
}

TEST_F(TransferRequests, AFileOpenRequestIsReadWholeAndAnsweredWithNothing)
{
    // A complete open request, tag first, with each field in the order the reader expects.
    const std::string open4 = archive_of([](ArchiveOut& ar) {
        const std::string tag = "duvrek", a = "a", b = "b", c = "c", d = "d";
        const int sub = 4, n = 7;
        const bool read_only = true;
        ar << tag << sub << a << b << c << n << d << read_only;
    });
    auto log = serve(2000, open4);
    EXPECT_TRUE(log->sent.empty());
    // Closed once with nothing sent and no transfer entry made: an open request leaves no trace in
    // the list.
    EXPECT_EQ(log->closes, 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(TransferRequests, TheJobGetsTheCanonicalPathTheCheckApprovedNotThePeersText)
{
    // A link inside the share to a folder outside it: "<link>/.." is the share to the lexical check, but the
    // kernel would take it as the parent of the link's target.
    ASSERT_TRUE(QFile::link(root + "/private", root + "/share/out"));
    // The expected path is made canonical too, so the comparison also holds when the test's home
    // folder itself lies behind a link.
    const QString share = QFileInfo(root + "/share").canonicalFilePath();
    struct Case {
        const char* what;
        int type;
        std::string requester;
        QString path;
        // The path the library must receive; an empty one means the request must be refused. The
        // link itself is refused because it resolves to the private folder, although its text lies
        // inside the share. Two levels up is outside even by its text.
        QString handed;
    } cases[] = {
        {"a download through the link", 200, kFriend, root + "/share/out/..", share},
        {"an upload through the link", 100, "eve", root + "/share/out/..", share},
        {"a download of a file through a doubled slash", 200, kFriend, root + "/share//sub/./big.bin",
         share + "/sub/big.bin"},
        {"the link itself", 200, kFriend, root + "/share/out", QString()},
        {"two levels up through the link", 200, kFriend, root + "/share/out/../..", QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new key for each case, used for both request types, so the resume meets the entry its
        // own transfer request made.
        const std::string key = "canon-" + std::to_string(++n);
        for (const int type : {3000, 4000}) {
            handoffs.clear();
            resumes.clear();
            serve(type, request_text(job(c.type, c.path.toStdString(), c.requester), key));
            const std::vector<Handoff>& got = type == 3000 ? handoffs : resumes;
            if (c.handed.isEmpty()) {
                EXPECT_TRUE(got.empty());
                // Leaves only this request type; the resume of the same refused path is still
                // tried.
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].record.text3(), to_gbk(c.handed));
        }
    }
    // The list must not keep the peer's spelling either, since a stored path through the link
    // could be followed later. text3 is this side's path after the swap.
    for (const TransferRecord& entry : entries())
        EXPECT_EQ(entry.get_transfer_data().text3().find("/out"), std::string::npos) << entry.key();
}

TEST_F(TransferRequests, PeersJobsAndUnfinishedEntriesAreCappedPerRequesterAndInAllBeforeAnEntryIsWritten)
{
    const std::string file = (root + "/share/sub/big.bin").toStdString();
    const int per_jobs = ClientAction::kMaxAnsweringJobsPerRequester;
    const int all_jobs = ClientAction::kMaxAnsweringJobs;
    const int per_open = ClientAction::kMaxUnfinishedPerRequester;
    const int all_open = ClientAction::kMaxUnfinished;
    // Each bound is tried one below and exactly at its limit, with the other counts at 0, so a
    // wrong result points to one bound.
    struct Case {
        const char* what;
        int running_mine, running_others, stopped_mine, stopped_others;
        bool served;
    } cases[] = {
        {"one job under the requester's bound", per_jobs - 1, 0, 0, 0, true},
        {"at the requester's job bound", per_jobs, 0, 0, 0, false},
        {"one job under the bound of all", 0, all_jobs - 1, 0, 0, true},
        {"at the job bound of all", 0, all_jobs, 0, 0, false},
        {"one entry under the requester's bound", 0, 0, per_open - 1, 0, true},
        {"at the requester's entry bound", 0, 0, per_open, 0, false},
        {"one entry under the bound of all", 0, 0, 0, all_open - 1, true},
        {"at the entry bound of all", 0, 0, 0, all_open, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::list<TransferRecord> list;
        int n = 0;
        // swap_sides puts the entry in the form an answered request has, with the requester where
        // the engine looks for it. The counter n runs on across calls, so keys do not repeat
        // within a case.
        auto add = [&](int count, const std::string& requester, int state) {
            for (int i = 0; i < count; ++i) {
                TransferRecord entry(true);
                VL_File_Transfer_Data data = job(200, file, requester);
                data.swap_sides();
                entry.set_transfer_data(data);
                entry.set_key("held-" + std::to_string(++n));
                entry.set_state(state);
                list.push_back(entry);
            }
        };
        add(c.running_mine, kFriend, TransferRecord::Running);
        // Under another account than kFriend, these jobs count towards the bound of all and not
        // towards the requester's own.
        add(c.running_others, "other" + std::to_string(n) + "@example.com", TransferRecord::Running);
        add(c.stopped_mine, kFriend, TransferRecord::Interrupted);
        // Spread over seven accounts, so that entry 8 belongs to someone1 again; this keeps each
        // account's share of the total small.
        for (int i = 0; i < c.stopped_others; ++i)
            add(1, "someone" + std::to_string(i % 7) + "@example.com", TransferRecord::Interrupted);
        // The user's own jobs and finished entries count for nothing.
        add(40, kFriend, TransferRecord::Done);
        TransferRecord own(true);
        // Not swapped, so it stands as a job this user asked for and must not count against the
        // peer.
        own.set_transfer_data(job(200, file));
        own.set_key("own-download");
        list.push_back(own);
        net->lock_transfer_list();
        // Replaces the whole list, so the entry "capped-new" from the case before is gone and the
        // key is unknown again.
        net->transfer_list() = list;
        net->unlock_transfer_list();
        handoffs.clear();
        resumes.clear();
        auto log = serve(3000, request_text(job(200, file), "capped-new"));
        EXPECT_EQ(handoffs.size(), c.served ? 1u : 0u);
        EXPECT_EQ(entries().size(), list.size() + (c.served ? 1u : 0u));
        // A served connection is not closed by the handler, while a refused one is closed once.
        EXPECT_EQ(log->closes, c.served ? 0 : 1);
        // In the first case the request above has just brought kFriend up to the job bound, yet
        // resuming that same key is served. In a refused case the key was not listed, and the
        // resume is refused by the same bound.
        serve(4000, request_text(job(200, file), "capped-new"));
        EXPECT_EQ(resumes.size(), c.served ? 1u : 0u);
    }
}
