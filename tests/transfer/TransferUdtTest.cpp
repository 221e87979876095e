/*
 * Moves files and folder trees both ways between an engine in this process and a child process,
 * over UDT on the loopback address, then compares the results on disk. PeerProcess starts the
 * child and reads its reports through a pipe; the first one carries the port, which udt_connector
 * needs before a job can connect. The jobs run one after another, each finished on both sides
 * before the next starts. The child is told the number of jobs at its start, and its exit status
 * is checked once they are done.
 */
#include "StringArchive.h"
#include "TransferFixture.h"
#include "TransferMessages.h"
#include "UdtBlockChannel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

// The answering side as a child process; its report lines are read from a pipe.
class PeerProcess {
public:
    PeerProcess(const std::string& app, int jobs)
    {
        // Without a pipe pid_ stays -1 and out_ null, so next() returns an empty text and the test
        // stops at its port check.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The reports come from the peer's stderr; its stdout is discarded.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string jobs_text = std::to_string(jobs);
        char* args[] = {const_cast<char*>(VL_TRANSFER_PEER), const_cast<char*>(app.c_str()),
                        const_cast<char*>(jobs_text.c_str()), nullptr};
        if (posix_spawn(&pid_, VL_TRANSFER_PEER, &actions, nullptr, args, environ) != 0)
            pid_ = -1;
        // The write end must be closed on this side too: while a copy stays open here, next()
        // would block instead of seeing the end of file when the peer ends.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }

    ~PeerProcess()
    {
        // pid_ is -1 after a failed spawn or a successful wait_exit(); kill() with -1 would signal
        // every process it may reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_)
            std::fclose(out_);
    }

    // The next report line without its prefix; empty when the peer has ended. Its reads are bounded by the
    // peer's own time limits, after which it exits.
    std::string next()
    {
        char line[4096];
        // Lines without the prefix are skipped.
        while (out_ && std::fgets(line, sizeof line, out_)) {
            if (std::strncmp(line, "PEER ", 5) == 0) {
                std::string text(line + 5);
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
                return text;
            }
        }
        return std::string();
    }

    // Blocks until the peer ends. A peer killed by a signal gives -1, and so does one never
    // started, since a status of -1 does not count as a normal exit.
    int wait_exit()
    {
        int status = -1;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

TransferConnector udt_connector(int port)
{
    return [port](const std::string&, const std::string&, const std::string& type_text)
               -> std::shared_ptr<BlockChannel> {
        const UDTSOCKET s = udtchannel::connect_to("127.0.0.1", port);
        if (s == UDT::INVALID_SOCK)
            return nullptr;
        auto channel = std::make_shared<UdtBlockChannel>(s);
        // The last block of the connection handshake names the job's message type.
        char block[transfer::kMessageBlockSize];
        transfer::fill_message_block(type_text, block);
        if (!channel->send(block, sizeof block, 20000))
            return nullptr;
        return channel;
    };
}

} // namespace

TEST(TransferUdt, FilesAndAFolderTreeMoveBetweenTwoProcesses)
{
    const std::string src = make_temp_dir("src");
    const std::string dst = make_temp_dir("dst");
    const std::string app = make_temp_dir("peerapp") + "/";
    write_file(src + "/small.bin", pattern_bytes(12000, 1));
    write_file(src + "/big.bin", pattern_bytes(9'000'000, 2));
    // Parents come before children, as mkdir makes one level at a time.
    for (const char* d : {"/Top", "/Top/empty", "/Top/a", "/Top/a/b"})
        ::mkdir((src + d).c_str(), 0755);
    // Exactly two data blocks of 6112 bytes, whereas small.bin ends 5888 bytes into its second.
    write_file(src + "/Top/a/b/x.bin", pattern_bytes(6112 * 2, 3));
    write_file(src + "/Top/one", "1");

    struct Job {
        int type;
        std::string here, there, key;
        bool folder;
    };
    // Type 100 copies from here to there, type 200 from there to here.
    const std::vector<Job> jobs = {
        {100, src + "/small.bin", dst, "Udt_1", false},
        {100, src + "/Top", dst, "Udt_2", true},
        {200, dst + "/in", src + "/big.bin", "Udt_3", false},
        {200, dst + "/in", src + "/Top", "Udt_4", true},
    };
    ::mkdir((dst + "/in").c_str(), 0755);

    PeerProcess peer(app, static_cast<int>(jobs.size()));
    const std::string port_line = peer.next();
    ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
    TransferEngine opener;
    RecordedReports reports;
    opener.set_reports(reports.reports());
    opener.set_pause([](int) {});
    opener.set_io_timeout_ms(30000);
    const std::string opener_app = make_temp_dir("openerapp") + "/";
    opener.set_app_path(opener_app);
    opener.set_connector(udt_connector(std::stoi(port_line.substr(5))));

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job& j = jobs[i];
        SCOPED_TRACE(j.key);
        opener.start_job(make_record(j.type, j.here, j.there, j.folder), j.key, nullptr, false);
        // Job i is done when report i exists: the first job, i = 0, waits for one report.
        ASSERT_TRUE(reports.wait([&](RecordedReports& r) { return r.finished.size() > i; }));
        EXPECT_EQ(reports.finished[i].status, 1);
        const std::string line = peer.next();
        // The peer reports the type plus 1000, so the first line begins "finished 1 1100 Udt_1";
        // whatever follows the key is not compared.
        EXPECT_EQ(line.rfind("finished 1 " + std::to_string(j.type + 1000) + " " + j.key, 0), 0u) << line;
        opener.close_job(j.key);
    }
    EXPECT_EQ(peer.wait_exit(), 0);
    ASSERT_TRUE(opener.wait_idle(std::chrono::seconds(60)));
    EXPECT_EQ(reports.finished.size(), jobs.size());
    EXPECT_TRUE(reports.errors.empty());
    EXPECT_TRUE(files_equal(src + "/small.bin", dst + "/small.bin"));
    EXPECT_TRUE(files_equal(src + "/big.bin", dst + "/in/big.bin"));
    // One tree was sent and the other fetched; the empty folder must exist in both, though no file
    // would have created it.
    for (const std::string& top : {dst + "/Top", dst + "/in/Top"}) {
        EXPECT_TRUE(files_equal(src + "/Top/a/b/x.bin", top + "/a/b/x.bin"));
        EXPECT_TRUE(files_equal(src + "/Top/one", top + "/one"));
        struct stat st {};
        EXPECT_EQ(::stat((top + "/empty").c_str(), &st), 0);
    }
    remove_tree(src);
    remove_tree(dst);
    remove_tree(app);
    remove_tree(opener_app);
}
