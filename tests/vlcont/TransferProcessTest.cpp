// Transfer jobs through the real libVL_cont.so in two processes: this test process opens the jobs, as the main
// program does, and tests/answering_client plays the other client's peer engine on another loopback address.

#include "AnsweringClient.h"
#include "TransferBlocks.h"
#include "TransferMessages.h"
#include "UdtBlockChannel.h"
#include "VlContLibrary.h"
#include "../support/OwnTempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

VlContLibrary& lib()
{
    static VlContLibrary l;
    return l;
}

// What this side's reports said, by key.
struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::vector<int>> finished; // statuses
    std::map<std::string, std::vector<int>> errors;   // codes
};

Reports& reports()
{
    // Never destroyed: a job thread of the library may still report while the process ends.
    static Reports* r = new Reports;
    return *r;
}

void on_finished(int status, int, const char*, const char*, const char*, const char* key, int)
{
    std::lock_guard<std::mutex> hold(reports().lock);
    reports().finished[key].push_back(status);
    reports().changed.notify_all();
}

void on_error(const char* key, int code)
{
    std::lock_guard<std::mutex> hold(reports().lock);
    reports().errors[key].push_back(code);
    reports().changed.notify_all();
}

// The statuses reported for key once there is at least one (empty when none came in time).
std::vector<int> wait_finished(const std::string& key, int timeout_ms = 90000)
{
    std::unique_lock<std::mutex> hold(reports().lock);
    reports().changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                               [&] { return !reports().finished[key].empty(); });
    return reports().finished[key];
}

std::vector<int> finished_of(const std::string& key)
{
    std::lock_guard<std::mutex> hold(reports().lock);
    return reports().finished[key];
}

class Folder {
public:
    Folder()
        : path_(make_temp_folder("vlxfer"))
    {
    }
    ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Every entry below folder, sorted, with each file's bytes: two trees with the same text are identical.
std::string tree_text(const std::string& folder, const std::string& prefix = "")
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) {
        const std::string path = folder + "/" + n;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode))
            out += prefix + n + "/\n" + tree_text(path, prefix + n + "/");
        else
            out += prefix + n + " " + std::to_string(st.st_size) + " " + std::to_string(std::hash<std::string>()(read_file(path))) + "\n";
    }
    return out;
}

void make_tree(const std::string& root)
{
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/sub").c_str(), 0700);
    ::mkdir((root + "/sub/deeper").c_str(), 0700);
    ::mkdir((root + "/empty").c_str(), 0700);
    ::mkdir((root + "/sub/empty too").c_str(), 0700);
    write_file(root + "/a.txt", 12000, 1);
    write_file(root + "/zero", 0, 2);
    write_file(root + "/sub/b.bin", 6112, 3);
    write_file(root + "/sub/deeper/c.bin", 2 * 6112, 4);
}

// The peer: an answering client whose share is share/, with its resume records in app/.
struct Peer {
    Folder share;
    Folder app;
    std::unique_ptr<AnsweringClient> client;

    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--root", share.path(), "--app", app.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        client.reset();
        client = std::make_unique<AnsweringClient>(args);
    }
};

void* open_job(bool resume, const Peer& peer, const std::string& own_path, const std::string& peer_path,
               bool folder, int type, const std::string& key)
{
    const std::string ip = peer.client->address();
    if (resume)
        return VL_EXPORT(lib(), DLL_Reconnect)("127.0.0.1", "@C++opener0", ip.c_str(), "@C++anyone0",
                                               own_path.c_str(), peer_path.c_str(), "t5", "t6", folder ? 1 : 0, 0,
                                               type, key.c_str(), nullptr);
    return VL_EXPORT(lib(), DLL_FileSendorRecv)("127.0.0.1", "@C++opener0", ip.c_str(), "@C++anyone0",
                                                own_path.c_str(), peer_path.c_str(), "t5", "t6", folder ? 1 : 0, 0,
                                                type, key.c_str(), nullptr, 7);
}

// This side's application folder (its resume records are below it); it lives as long as the library that was
// told of it, and goes with the tests' own temporary folder.
const Folder& own_app()
{
    static Folder folder;
    return folder;
}

class TransferProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VL_EXPORT(lib(), DLL_Set_All_CallBack)(&on_finished, nullptr, nullptr, &on_error);
        VL_EXPORT(lib(), DLL_SetAppPath)(own_app().path().c_str());
    }
};

} // namespace

// Sending (100) and receiving (200) openers against the mirrored answering types (1100 receives, 1200 sends),
// for a single file and for a tree with nested and empty folders.
TEST_F(TransferProcesses, FilesAndTreesMoveBothWays)
{
    Peer peer;
    peer.start();
    ASSERT_TRUE(peer.client->ready());
    Folder own;
    make_tree(own / "tree");
    write_file(own / "one.bin", 12000, 9);
    ::mkdir((peer.share / "in").c_str(), 0700);
    make_tree(peer.share / "out");
    write_file(peer.share / "two.bin", 6112, 10);
    ::mkdir((own / "got").c_str(), 0700);

    struct Case {
        const char* key;
        int type;
        bool folder;
        std::string own_path, peer_path, source, target;
    };
    const std::vector<Case> cases{
        {"send-file", 100, false, own / "one.bin", peer.share / "in", own / "one.bin", peer.share / "in/one.bin"},
        {"send-tree", 100, true, own / "tree", peer.share / "in", own / "tree", peer.share / "in/tree"},
        {"recv-file", 200, false, own / "got", peer.share / "two.bin", peer.share / "two.bin", own / "got/two.bin"},
        {"recv-tree", 200, true, own / "got", peer.share / "out", peer.share / "out", own / "got/out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_NE(open_job(false, peer, c.own_path, c.peer_path, c.folder, c.type, c.key), nullptr);
        const std::string answer_type = std::to_string(c.type + 1000);
        EXPECT_EQ(peer.client->wait_line("@@ finished", 60000), "@@ finished 1 " + answer_type + " " + c.key);
        EXPECT_EQ(wait_finished(c.key), std::vector<int>{1});
        if (c.folder)
            EXPECT_EQ(tree_text(c.target), tree_text(c.source));
        else
            EXPECT_EQ(read_file(c.target), read_file(c.source));
        // The library let go of the finished job before it reported.
        EXPECT_EQ(VL_EXPORT(lib(), DLL_Close_socket)(c.key), 1);
    }
    EXPECT_FALSE(tree_text(peer.share / "in/tree").empty());
    EXPECT_NE(tree_text(peer.share / "in/tree").find("empty/"), std::string::npos);
    // One report per job on either side, after all of them have ended.
    for (const auto& c : cases)
        EXPECT_EQ(finished_of(c.key), std::vector<int>{1}) << c.key;
    peer.client->command("quit");
    EXPECT_EQ(peer.client->wait_line("@@ finished"), "");
}

// A transfer broken mid-file is resumed under its key by DLL_Reconnect and ends byte-identical. The receiver's
// writes stop at a chosen byte: the answering process dies there, or its write fails and it closes the
// connection, or this process's own write fails while it receives from the answering sender.
TEST_F(TransferProcesses, CutMidFileResumesUnderTheSameKey)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "minutes under ThreadSanitizer; the same steps run in the other builds";
#endif
    enum class Cut { PeerDies, PeerWriteFails, OwnWriteFails };
    struct Case {
        const char* key;
        std::uint64_t limit;
        Cut cut;
    };
    const std::vector<Case> cases{{"cut-kill", 7000000, Cut::PeerDies},
                                  {"cut-close", 13000001, Cut::PeerWriteFails},
                                  {"cut-own", 9000000, Cut::OwnWriteFails}};
    const std::size_t size = 20 * 1000 * 1000 + 77;
    Folder own;
    write_file(own / "big.bin", size, 11);
    ::mkdir((own / "got").c_str(), 0700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const bool own_receives = c.cut == Cut::OwnWriteFails;
        const int type = own_receives ? 200 : 100;
        Peer peer;
        ::mkdir((peer.share / "in").c_str(), 0700);
        write_file(peer.share / "big.bin", size, 11);
        const std::string source = own_receives ? peer.share / "big.bin" : own / "big.bin";
        const std::string target = own_receives ? own / "got/big.bin" : peer.share / "in/big.bin";
        const std::string own_path = own_receives ? own / "got" : own / "big.bin";
        const std::string peer_path = own_receives ? peer.share / "big.bin" : peer.share / "in";
        std::vector<std::string> args;
        if (!own_receives)
            args = {"--fsize", std::to_string(c.limit)};
        if (c.cut == Cut::PeerWriteFails)
            args.push_back("--ignore-xfsz");
        peer.start(args);
        ASSERT_TRUE(peer.client->ready());

        rlimit unlimited {};
        ::getrlimit(RLIMIT_FSIZE, &unlimited);
        if (own_receives) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limited{c.limit, unlimited.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &limited);
        }
        ASSERT_NE(open_job(false, peer, own_path, peer_path, false, type, c.key), nullptr);
        // A peer that died is noticed by UDT only after many seconds: the user cancels the job instead.
        if (c.cut == Cut::PeerDies) {
            ASSERT_TRUE(peer.client->wait_exit(60000));
            VL_EXPORT(lib(), DLL_Close_socket)(c.key);
        }
        // The block stream has no acknowledgement of its own: a sender whose bytes all reached the peer's
        // socket before the peer's write failed cannot tell, and only the receiver knows the job failed.
        const std::vector<int> statuses = wait_finished(c.key);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        EXPECT_EQ(statuses.size(), 1u);
        if (own_receives) {
            EXPECT_EQ(statuses, std::vector<int>{0});
        }
        VL_EXPORT(lib(), DLL_Close_socket)(c.key);
        if (c.cut == Cut::PeerWriteFails) {
            EXPECT_EQ(peer.client->wait_line("@@ finished"), std::string("@@ finished 0 1100 ") + c.key);
        }
        if (!own_receives) {
            EXPECT_TRUE(exists(peer.app / (std::string("LOG_TEXT/") + c.key)));
        }
        EXPECT_LT(read_file(target).size(), size);

        if (c.cut != Cut::OwnWriteFails)
            peer.start(); // the same share and records, no size limit
        ASSERT_TRUE(peer.client->ready());
        {
            std::lock_guard<std::mutex> hold(reports().lock);
            reports().finished.erase(c.key);
        }
        ASSERT_NE(open_job(true, peer, own_path, peer_path, false, type, c.key), nullptr);
        const std::string resumed_end = "@@ finished 1 " + std::to_string(type + 1000) + " " + c.key;
        // A peer that kept running may still tell the end of its first job, whichever way it saw it end (it
        // may have been taken over by the resume first and tell nothing): the resumed job's line is looked for.
        EXPECT_EQ(peer.client->wait_line(c.cut == Cut::OwnWriteFails ? resumed_end : "@@ finished", 60000),
                  resumed_end);
        EXPECT_EQ(wait_finished(c.key), std::vector<int>{1});
        EXPECT_TRUE(read_file(target) == read_file(source));
        EXPECT_FALSE(exists(peer.app / (std::string("LOG_TEXT/") + c.key)));
        EXPECT_EQ(VL_EXPORT(lib(), DLL_Close_socket)(c.key), 1);
    }
}

namespace {
constexpr int kRawTimeoutMs = 30000;

// A raw UDT peer that opens a new job on the answering client: handshake, type block and job-record block.
class RawOpener {
public:
    RawOpener(const std::string& address, const VL_File_Transfer_Data& record, const std::string& key)
    {
        const UDTSOCKET s = udtchannel::connect_to(address, 9765);
        if (s == UDT::INVALID_SOCK)
            return;
        channel_ = std::make_unique<UdtBlockChannel>(s);
        char block[transfer::kMessageBlockSize];
        transfer::fill_message_block("@C++raw0", block);
        if (!channel_->send(block, sizeof block, kRawTimeoutMs)
            || !recv_exact(*channel_, block, sizeof block, kRawTimeoutMs)
            || transfer::message_block_text(block) != "duvrekok")
            return;
        transfer::fill_message_block(transfer::type_block_text(transfer::kNewJobType), block);
        if (!channel_->send(block, sizeof block, kRawTimeoutMs))
            return;
        transfer::fill_message_block(transfer::job_record_text(record, key), block);
        opened_ = channel_->send(block, sizeof block, kRawTimeoutMs);
    }
    bool opened() const { return opened_; }
    UdtBlockChannel& channel() { return *channel_; }

private:
    std::unique_ptr<UdtBlockChannel> channel_;
    bool opened_ = false;
};
} // namespace

// A raw peer's job is refused by the library whatever the answering side's check let through: a key that
// names a path, and a header whose name leaves the root; nothing lands outside the root.
TEST_F(TransferProcesses, HostileRawPeerIsRefused)
{
    Peer peer;
    peer.start();
    ASSERT_TRUE(peer.client->ready());
    ::mkdir((peer.share / "in").c_str(), 0700);
    VL_File_Transfer_Data record;
    record.set_text3("/elsewhere/x.bin");
    record.set_text4(peer.share / "in");
    record.set_type(100);
    {
        RawOpener opener(peer.client->address(), record, "../../x");
        ASSERT_TRUE(opener.opened()) << peer.client->recent_output();
        EXPECT_EQ(peer.client->wait_line("@@ error"), "@@ error 3 ../../x") << peer.client->recent_output();
    }
    {
        RawOpener opener(peer.client->address(), record, "H2");
        ASSERT_TRUE(opener.opened()) << peer.client->recent_output();
        ASSERT_EQ(peer.client->wait_line("@@ job 1100 H2"), "@@ job 1100 H2") << peer.client->recent_output();
        transfer::HeaderBlock header;
        header.size = 5;
        header.name = "../x";
        header.folder_path = peer.share / "in";
        char block[transfer::kBlockSize];
        ASSERT_TRUE(transfer::encode_header(header, block));
        opener.channel().send(block, sizeof block, kRawTimeoutMs);
        EXPECT_EQ(peer.client->wait_line("@@ finished"), "@@ finished 0 1100 H2") << peer.client->recent_output();
    }
    EXPECT_FALSE(exists(peer.share / "x"));
    EXPECT_EQ(tree_text(peer.share / "in"), "");
}

// A download resumed after its owner saved a new version of the file ends as "changed" on both sides: none of
// the new version is spliced onto the old part, and nothing is left to resume.
TEST_F(TransferProcesses, AResumeOfAChangedSourceFailsAsChanged)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "minutes under ThreadSanitizer; the same steps run in the other builds";
#endif
    const std::size_t size = 20 * 1000 * 1000 + 77;
    const std::string key = "changed-src";
    Folder own;
    ::mkdir((own / "got").c_str(), 0700);
    Peer peer;
    write_file(peer.share / "big.bin", size, 21);
    peer.start();
    ASSERT_TRUE(peer.client->ready());
    // This side's disk takes 9 MB of it: the job breaks with more than one saved batch on disk.
    rlimit unlimited {};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{9000000, unlimited.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
    ASSERT_NE(open_job(false, peer, own / "got", peer.share / "big.bin", false, 200, key), nullptr);
    const std::vector<int> first = wait_finished(key);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(first, std::vector<int>{0});
    // The sender may have had every byte acknowledged before this side's write failed.
    EXPECT_EQ(peer.client->wait_line("@@ finished", 60000).rfind("@@ finished ", 0), 0u);
    VL_EXPORT(lib(), DLL_Close_socket)(key.c_str());
    ASSERT_TRUE(exists(own_app() / ("LOG_TEXT/" + key)));

    write_file(peer.share / "big.bin", size, 22);
    {
        std::lock_guard<std::mutex> hold(reports().lock);
        reports().finished.erase(key);
    }
    ASSERT_NE(open_job(true, peer, own / "got", peer.share / "big.bin", false, 200, key), nullptr);
    EXPECT_EQ(wait_finished(key), std::vector<int>{2});
    EXPECT_EQ(peer.client->wait_line("@@ finished", 60000), "@@ finished 2 1200 " + key);
    EXPECT_EQ(tree_text(own / "got"), "");
    EXPECT_FALSE(exists(own_app() / ("LOG_TEXT/" + key)));
    VL_EXPORT(lib(), DLL_Close_socket)(key.c_str());
}

// A download into a full disk ends with its own status and keeps its resume record: once there is room again
// it resumes to the whole file.
TEST_F(TransferProcesses, AFullDiskIsToldApartFromABrokenLink)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "minutes under ThreadSanitizer; the same steps run in the other builds";
#endif
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small disk of its own needs root (a tmpfs)";
    Folder own;
    const std::string disk = own / "disk";
    ::mkdir(disk.c_str(), 0700);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=4m vltest '" + disk + "'").c_str()), 0);
    const std::size_t size = 6 * 1000 * 1000;
    const std::string key = "disk-full";
    Peer peer;
    write_file(peer.share / "big.bin", size, 23);
    peer.start();
    ASSERT_TRUE(peer.client->ready());
    ASSERT_NE(open_job(false, peer, disk, peer.share / "big.bin", false, 200, key), nullptr);
    EXPECT_EQ(wait_finished(key), std::vector<int>{3});
    VL_EXPORT(lib(), DLL_Close_socket)(key.c_str());
    EXPECT_TRUE(exists(own_app() / ("LOG_TEXT/" + key))) << "a full disk can be resumed";
    EXPECT_FALSE(exists(disk + "/big.bin"));

    ASSERT_EQ(std::system(("mount -o remount,size=16m '" + disk + "'").c_str()), 0);
    {
        std::lock_guard<std::mutex> hold(reports().lock);
        reports().finished.erase(key);
    }
    ASSERT_NE(open_job(true, peer, disk, peer.share / "big.bin", false, 200, key), nullptr);
    EXPECT_EQ(wait_finished(key), std::vector<int>{1});
    EXPECT_TRUE(read_file(disk + "/big.bin") == read_file(peer.share / "big.bin"));
    VL_EXPORT(lib(), DLL_Close_socket)(key.c_str());
    peer.client.reset();
    std::system(("umount '" + disk + "'").c_str());
}

// An owner who no longer shares the path closes the connection before sending anything: a new job and a resumed
// one both end refused, with no link error, and keep no resume record.
TEST_F(TransferProcesses, AJobTheOwnerClosesAtOnceEndsRefused)
{
    Folder own;
    ::mkdir((own / "got").c_str(), 0700);
    Folder elsewhere;
    write_file(elsewhere / "withdrawn.bin", 5000, 24);
    write_file(own / "got/withdrawn.bin", 0, 25);
    Peer peer;
    peer.start();
    ASSERT_TRUE(peer.client->ready());
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed" : "new");
        const std::string key = resume ? "refused-resume" : "refused-new";
        ASSERT_NE(open_job(resume, peer, own / "got", elsewhere / "withdrawn.bin", false, 200, key), nullptr);
        EXPECT_EQ(wait_finished(key), std::vector<int>{4}) << peer.client->recent_output();
        {
            std::lock_guard<std::mutex> hold(reports().lock);
            EXPECT_TRUE(reports().errors[key].empty()) << "a refusal is no broken link";
        }
        EXPECT_FALSE(exists(own_app() / ("LOG_TEXT/" + key)));
        VL_EXPORT(lib(), DLL_Close_socket)(key.c_str());
    }
    EXPECT_EQ(read_file(own / "got/withdrawn.bin"), "");
}
