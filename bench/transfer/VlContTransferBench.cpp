// The transfer through VL_cont's exports: this program loads libVL_cont.so as the main program does and sends
// one 1 GiB file (DLL_FileSendorRecv, type 100) to tests/answering_client, which receives it through the same
// library in a process of its own on loopback; against it, raw UDT streams the same file from a file into a
// file with the same MSS (transfer_bench --serve-raw receives). Prints both throughputs and their ratio (best
// of four rounds in alternating order), then the receiving process's resident memory across 50 sequential
// receive jobs. A job ends with fixed pauses (700 ms after the end block, 700 ms before its report), which
// are taken out of its time.
// vlcont_transfer_bench [MiB]

#include "AnsweringClient.h"
#include "UdtBlockChannel.h"
#include "VlContLibrary.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 4;
constexpr double kJobPauses = 1.4;

VlContLibrary& lib()
{
    static VlContLibrary l;
    return l;
}

std::mutex g_lock;
std::condition_variable g_changed;
int g_finished = 0;
int g_failed = 0;

void on_finished(int status, int, const char*, const char*, const char*, const char*, int)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_finished;
    g_failed += status == 1 ? 0 : 1;
    g_changed.notify_all();
}

void on_error(const char*, int)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_finished;
    ++g_failed;
    g_changed.notify_all();
}

bool make_file(const std::string& path, long long size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::mt19937_64 random(2026);
    std::vector<std::uint64_t> chunk(1 << 17);
    for (long long written = 0; written < size;) {
        for (auto& w : chunk)
            w = random();
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(size - written, chunk.size() * 8));
        if (std::fwrite(chunk.data(), 1, n, out) != n)
            return false;
        written += static_cast<long long>(n);
    }
    return std::fclose(out) == 0;
}

// transfer_bench --serve-raw, its output read line by line.
class RawReceiver {
public:
    RawReceiver(const std::string& target, long long size)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args{VL_TRANSFER_BENCH, "--serve-raw", target, std::to_string(size)};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VL_TRANSFER_BENCH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    ~RawReceiver()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_)
            std::fclose(out_);
    }
    std::string next(const char* prefix)
    {
        char line[4096];
        while (out_ && std::fgets(line, sizeof line, out_))
            if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) {
                std::string text(line);
                text.pop_back();
                return text;
            }
        return std::string();
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

double raw_round(const std::string& source, const std::string& target, long long size)
{
    RawReceiver child(target, size);
    const std::string port = child.next("port ");
    if (port.empty())
        return -1;
    const auto start = Clock::now();
    const UDTSOCKET s = udtchannel::connect_to("127.0.0.1", std::stoi(port.substr(5)));
    if (s == UDT::INVALID_SOCK)
        return -1;
    UdtBlockChannel channel(s);
    const int fd = ::open(source.c_str(), O_RDONLY);
    std::vector<char> buffer(64 * 6112);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (!channel.send(buffer.data(), static_cast<std::size_t>(n), 30000))
            return -1;
    }
    ::close(fd);
    if (child.next("done").empty())
        return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(target.c_str());
    return static_cast<double>(size) / seconds;
}

// One job through the exports to the answering client; bytes per second without the fixed pauses, -1 on a
// failure.
double job_round(AnsweringClient& peer, const std::string& source, const std::string& target_dir, long long size,
                 const std::string& key)
{
    int finished_before = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        finished_before = g_finished;
    }
    const auto start = Clock::now();
    if (VL_EXPORT(lib(), DLL_FileSendorRecv)("127.0.0.1", "@C++bench0", peer.address().c_str(), "@C++anyone0",
                                             source.c_str(), target_dir.c_str(), "", "", 0, 0, 100, key.c_str(),
                                             nullptr, 0)
        == nullptr)
        return -1;
    const std::string done = peer.wait_line("@@ finished", 600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - kJobPauses;
    {
        std::unique_lock<std::mutex> hold(g_lock);
        g_changed.wait_for(hold, std::chrono::seconds(60), [&] { return g_finished > finished_before; });
    }
    VL_EXPORT(lib(), DLL_Close_socket)(key.c_str());
    if (done != "@@ finished 1 1100 " + key)
        return -1;
    return static_cast<double>(size) / seconds;
}

int bench(long long size)
{
    char pattern[] = "/tmp/vl_vlcont_bench_XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    const std::string source = dir + "/source.bin";
    ::mkdir((dir + "/share").c_str(), 0755);
    ::mkdir((dir + "/share/in").c_str(), 0755);
    ::mkdir((dir + "/app").c_str(), 0755);
    ::mkdir((dir + "/own").c_str(), 0755);
    if (!make_file(source, size))
        return 1;
    udtchannel::ensure_started();
    VL_EXPORT(lib(), DLL_Set_All_CallBack)(&on_finished, nullptr, nullptr, &on_error);
    VL_EXPORT(lib(), DLL_SetAppPath)((dir + "/own").c_str());
    AnsweringClient peer({"--root", dir + "/share", "--app", dir + "/app"});
    if (!peer.ready()) {
        std::printf("the answering client did not start\n");
        return 1;
    }
    double best_raw = 0;
    double best_job = 0;
    int job_no = 0;
    for (int round = 0; round < kRounds; ++round) {
        double raw = -1;
        double job = -1;
        const std::string key = "Bench_" + std::to_string(job_no++);
        if (round % 2 == 0) {
            raw = raw_round(source, dir + "/raw.bin", size);
            job = job_round(peer, source, dir + "/share/in", size, key);
        } else {
            job = job_round(peer, source, dir + "/share/in", size, key);
            raw = raw_round(source, dir + "/raw.bin", size);
        }
        ::unlink((dir + "/share/in/source.bin").c_str());
        if (raw < 0 || job < 0) {
            std::printf("a round failed\n");
            return 1;
        }
        std::printf("round %d: raw %.1f MiB/s, VL_cont job %.1f MiB/s\n", round + 1, raw / 1048576.0,
                    job / 1048576.0);
        std::fflush(stdout);
        best_raw = std::max(best_raw, raw);
        best_job = std::max(best_job, job);
    }
    std::printf("file of %lld bytes, UDT_MSS %d, loopback, two processes each\n", size, udtchannel::kMss);
    std::printf("raw UDT stream:     %8.1f MiB/s\n", best_raw / 1048576.0);
    std::printf("job through VL_cont:%8.1f MiB/s\n", best_job / 1048576.0);
    std::printf("ratio job / raw:    %8.3f (goal >= 0.9)\n", best_job / best_raw);
    std::fflush(stdout);

    const long long small = 16LL * 1024 * 1024;
    const std::string small_source = dir + "/small.bin";
    make_file(small_source, small);
    std::printf("50 sequential receive jobs of 16 MiB through VL_cont:\n");
    for (int i = 0; i < 50; ++i) {
        if (job_round(peer, small_source, dir + "/share/in", small, "Mem_" + std::to_string(i)) < 0) {
            std::printf("  a job failed\n");
            break;
        }
        ::unlink((dir + "/share/in/small.bin").c_str());
        if (i == 0 || i == 9 || i == 24 || i == 49) {
            peer.command("rss");
            std::printf("  receiving process after job %d: resident %s KiB\n", i + 1,
                        peer.wait_line("@@ rss").substr(7).c_str());
            std::fflush(stdout);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc >= 2 ? std::atoll(argv[1]) : 1024;
    const int rc = bench(mib * 1024 * 1024);
    std::fflush(stdout);
    // Job threads of the library may still run: leave without running static destructors.
    std::_Exit(rc);
}
