// Transfer jobs through the real libVL_cont.so in two processes: this test process opens the jobs, as the main
// program does, and tests/answering_client plays the other client's peer engine on another loopback address.

#include "AnsweringClient.h"
#include "TransferBlocks.h"
#include "TransferMessages.h"
#include "UdtBlockChannel.h"
#include "VlContLibrary.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
    static Reports r;
    return r;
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
    {
        char name[] = "/tmp/vlxferXXXXXX";
        path_ = ::mkdtemp(name);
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

class TransferProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VL_EXPORT(lib(), DLL_Set_All_CallBack)(&on_finished, nullptr, nullptr, &on_error);
        static Folder own_app;
        VL_EXPORT(lib(), DLL_SetAppPath)(own_app.path().c_str());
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
        EXPECT_EQ(VL_EXPORT(lib(), DLL_Close_socket)(c.key), 0);
    }
    EXPECT_FALSE(tree_text(peer.share / "in/tree").empty());
    EXPECT_NE(tree_text(peer.share / "in/tree").find("empty/"), std::string::npos);
    // One report per job on either side, after all of them have ended.
    for (const auto& c : cases)
        EXPECT_EQ(finished_of(c.key), std::vector<int>{1}) << c.key;
    peer.client->command("quit");
    EXPECT_EQ(peer.client->wait_line("@@ finished"), "");
}

// A transfer broken mid-file is resumed under its key by DLL_Reconnect and ends byte-identical: once the
// answering process dies at a write, once its write fails and it closes the connection.
TEST_F(TransferProcesses, CutMidFileResumesUnderTheSameKey)
{
    struct Cut {
        const char* key;
        std::string limit;
        bool process_survives;
    };
    const std::vector<Cut> cuts{{"cut-kill", "7000000", false}, {"cut-close", "13000001", true}};
    Folder own;
    write_file(own / "big.bin", 20 * 1000 * 1000 + 77, 11);
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.key);
        Peer peer;
        ::mkdir((peer.share / "in").c_str(), 0700);
        std::vector<std::string> limit{"--fsize", cut.limit};
        if (cut.process_survives)
            limit.push_back("--ignore-xfsz");
        peer.start(limit);
        ASSERT_TRUE(peer.client->ready());
        ASSERT_NE(open_job(false, peer, own / "big.bin", peer.share / "in", false, 100, cut.key), nullptr);
        // A peer that died is noticed by UDT only after many seconds: the user cancels the job instead.
        if (!cut.process_survives) {
            ASSERT_TRUE(peer.client->wait_exit(60000));
            VL_EXPORT(lib(), DLL_Close_socket)(cut.key);
        }
        // The block stream has no acknowledgement of its own: a sender whose bytes all reached the peer's
        // socket before the peer's write failed cannot tell, and only the receiver knows the job failed.
        EXPECT_EQ(wait_finished(cut.key).size(), 1u);
        VL_EXPORT(lib(), DLL_Close_socket)(cut.key);
        if (cut.process_survives) {
            EXPECT_EQ(peer.client->wait_line("@@ finished"), std::string("@@ finished 0 1100 ") + cut.key);
        }
        EXPECT_TRUE(exists(peer.app / (std::string("LOG_TEXT/") + cut.key)));
        EXPECT_LT(read_file(peer.share / "in/big.bin").size(), 20u * 1000 * 1000);

        peer.start(); // the same share and records, no size limit
        ASSERT_TRUE(peer.client->ready());
        {
            std::lock_guard<std::mutex> hold(reports().lock);
            reports().finished.erase(cut.key);
        }
        ASSERT_NE(open_job(true, peer, own / "big.bin", peer.share / "in", false, 100, cut.key), nullptr);
        EXPECT_EQ(peer.client->wait_line("@@ finished", 60000), std::string("@@ finished 1 1100 ") + cut.key);
        EXPECT_EQ(wait_finished(cut.key), std::vector<int>{1});
        EXPECT_TRUE(read_file(peer.share / "in/big.bin") == read_file(own / "big.bin"));
        EXPECT_FALSE(exists(peer.app / (std::string("LOG_TEXT/") + cut.key)));
        EXPECT_EQ(VL_EXPORT(lib(), DLL_Close_socket)(cut.key), 0);
    }
}

namespace {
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
        if (!channel_->send(block, sizeof block, 10000) || !recv_exact(*channel_, block, sizeof block, 10000)
            || transfer::message_block_text(block) != "duvrekok")
            return;
        transfer::fill_message_block(transfer::type_block_text(transfer::kNewJobType), block);
        if (!channel_->send(block, sizeof block, 10000))
            return;
        transfer::fill_message_block(transfer::job_record_text(record, key), block);
        opened_ = channel_->send(block, sizeof block, 10000);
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
        ASSERT_TRUE(opener.opened());
        EXPECT_EQ(peer.client->wait_line("@@ error"), "@@ error 3 ../../x");
    }
    {
        RawOpener opener(peer.client->address(), record, "H2");
        ASSERT_TRUE(opener.opened());
        ASSERT_EQ(peer.client->wait_line("@@ job"), "@@ job 1100 H2");
        transfer::HeaderBlock header;
        header.size = 5;
        header.name = "../x";
        header.folder_path = peer.share / "in";
        char block[transfer::kBlockSize];
        ASSERT_TRUE(transfer::encode_header(header, block));
        opener.channel().send(block, sizeof block, 10000);
        EXPECT_EQ(peer.client->wait_line("@@ finished", 30000), "@@ finished 0 1100 H2");
    }
    EXPECT_FALSE(exists(peer.share / "x"));
    EXPECT_EQ(tree_text(peer.share / "in"), "");
}
