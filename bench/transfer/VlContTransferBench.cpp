// The transfer through VL_cont's exports: this program loads libVL_cont.so as the main program does and sends
// one 1 GiB file (DLL_FileSendorRecv, type 100) to tests/answering_client, which receives it through the same
// library in a process of its own on loopback; against it, raw UDT streams the same file from a file into a
// file with the same MSS (transfer_bench --serve-raw receives). Prints both throughputs of each round (in
// alternating order), then the resident memory and the peak of each job of both processes (sender: this one)
// at the 5th and 50th of 50 sequential jobs, the median ratio of the time the user waits (the job's fixed
// pauses included) and last the median of the per-round ratios without the pauses. A job holds three fixed
// pauses of 700 ms: the sender's before its end block, the receiver's after it and the receiver's before its
// report, which is where the job's time ends.
// vlcont_transfer_bench [MiB]

#include "AnsweringClient.h"
#include "UdtBlockChannel.h"
#include "VlContLibrary.h"

#include <fcntl.h>
#include <algorithm>
#include <fstream>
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
constexpr int kRounds = 6;
constexpr double kJobPauses = 2.1;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// This process's peak resident memory since the last call, which starts a new one.
long take_peak_kib()
{
    const long peak = status_kib("VmHWM:");
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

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
// failure; with_pauses gets the bytes per second of the whole wait.
double job_round(AnsweringClient& peer, const std::string& source, const std::string& target_dir, long long size,
                 const std::string& key, double* with_pauses = nullptr)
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
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    const double seconds = waited - kJobPauses;
    if (with_pauses)
        *with_pauses = static_cast<double>(size) / waited;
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
    std::vector<double> raws, jobs, ratios, waited_ratios;
    int job_no = 0;
    for (int round = 0; round < kRounds; ++round) {
        double raw = -1;
        double job = -1;
        double waited = -1;
        const std::string key = "Bench_" + std::to_string(job_no++);
        if (round % 2 == 0) {
            raw = raw_round(source, dir + "/raw.bin", size);
            job = job_round(peer, source, dir + "/share/in", size, key, &waited);
        } else {
            job = job_round(peer, source, dir + "/share/in", size, key, &waited);
            raw = raw_round(source, dir + "/raw.bin", size);
        }
        ::unlink((dir + "/share/in/source.bin").c_str());
        if (raw < 0 || job < 0) {
            std::printf("a round failed\n");
            return 1;
        }
        std::printf("round %d: raw %.1f MiB/s, VL_cont job %.1f MiB/s (%.1f MiB/s with its pauses), ratio %.3f\n",
                    round + 1, raw / 1048576.0, job / 1048576.0, waited / 1048576.0, job / raw);
        std::fflush(stdout);
        raws.push_back(raw);
        jobs.push_back(job);
        ratios.push_back(job / raw);
        waited_ratios.push_back(waited / raw);
    }
    std::printf("file of %lld bytes, UDT_MSS %d, loopback, two processes each\n", size, udtchannel::kMss);
    std::printf("raw UDT stream:     %8.1f MiB/s (median)\n", median(raws) / 1048576.0);
    std::printf("job through VL_cont:%8.1f MiB/s (median)\n", median(jobs) / 1048576.0);
    std::fflush(stdout);

    const long long small = 16LL * 1024 * 1024;
    const std::string small_source = dir + "/small.bin";
    make_file(small_source, small);
    std::printf("50 sequential jobs of 16 MiB through VL_cont:\n");
    take_peak_kib();
    peer.command("peak");
    peer.wait_line("@@ peak");
    for (int i = 0; i < 50; ++i) {
        if (job_round(peer, small_source, dir + "/share/in", small, "Mem_" + std::to_string(i)) < 0) {
            std::printf("  a job failed\n");
            break;
        }
        ::unlink((dir + "/share/in/small.bin").c_str());
        const long rss = status_kib("VmRSS:");
        const long peak = take_peak_kib();
        peer.command("rss");
        const std::string peer_rss = peer.wait_line("@@ rss").substr(7);
        peer.command("peak");
        const std::string peer_peak = peer.wait_line("@@ peak").substr(8);
        if (i == 4 || i == 49) {
            std::printf("  after job %d: sending process resident %ld KiB, peak %ld KiB; receiving process resident "
                        "%s KiB, peak %s KiB\n",
                        i + 1, rss, peak, peer_rss.c_str(), peer_peak.c_str());
            std::fflush(stdout);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    std::printf("median ratio with the pauses (the user's wait) %.3f\n", median(waited_ratios));
    std::printf("median ratio %.3f\n", median(ratios));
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
