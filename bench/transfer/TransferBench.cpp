// Sends one 1 GiB file between two processes on loopback twice per round: as a transfer job (header, data
// and end blocks, the receiver keeping its resume record) and as raw UDT streaming the same bytes from the
// file into a file, with the same MSS. Prints both throughputs of each round, then the resident memory and the
// peak of each job of both processes (sender: this one) at the 5th and 50th of 50 sequential jobs, and last the
// median of the per-round ratios. The job's fixed 700 ms pauses are no-ops here.
// The receiving side is this program started again with "--serve-raw", "--serve-jobs N" (binds
// VARBOLINTE_BIND, default 127.0.0.1).

#include "StringArchive.h"
#include "TransferMessages.h"
#include "UdtBlockChannel.h"
#include "VL_File_Transfer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// The children are spawned with this environment, so a VARBOLINTE_BIND set for the benchmark
// reaches them too.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The raw sender reads and sends 64 * 6112 = 391168 bytes at a time.
constexpr std::size_t kChunk = 64 * 6112;
// An even count, so each order of the two sides in bench() comes up three times.
constexpr int kRounds = 6;

std::string bind_address()
{
    const char* bind = std::getenv("VARBOLINTE_BIND");
    return bind ? bind : "127.0.0.1";
}

// Matches the field at the start of a line, so it must be given with its colon. atol skips the
// blanks after it and stops at the unit: "VmRSS:   5120 kB" gives 5120. Returns -1 if no line
// matches.
long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

long resident_kib()
{
    return status_kib("VmRSS:");
}

// The peak resident memory since the last reset, then a reset, so that each job's peak is its own.
long take_peak_kib()
{
    const long peak = status_kib("VmHWM:");
    // Writing 5 sets the kernel's peak back to the current resident size, not to zero, so it has
    // to follow the read above. The temporary stream is flushed and closed at the end of this
    // statement.
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

// Sorts its own copy, so the caller's order of rounds stays. An even count takes the mean of the
// two middle values: {3, 1, 2, 10} gives (2 + 3) / 2 = 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// User plus system time of all threads since the process started. It is cumulative, so the figures
// serve_jobs prints grow from job to job.
double cpu_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// In a child stdout is a pipe and therefore fully buffered. Without the flush the parent would
// wait in Child::next for a line still held here. The newline is what next() reads up to and
// strips.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// --- receiving processes --------------------------------------------------------------------------------

int serve_raw(const std::string& target, long long size)
{
    int port = 0;
    const UDTSOCKET listener = udtchannel::listen_on(bind_address(), 0, port);
    // Said only once the listener exists, because the parent connects as soon as it reads this
    // line.
    say("port " + std::to_string(port));
    const UDTSOCKET s = udtchannel::accept_within(listener, 30000);
    if (s == UDT::INVALID_SOCK)
        return 4;
    UdtBlockChannel channel(s);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(64 * 6144);
    long long got = 0;
    while (got < size) {
        // A receive may return fewer bytes than the buffer holds, so the loop counts them until
        // the whole size has arrived.
        const long n = channel.recv(buffer.data(), buffer.size(), 30000);
        if (n <= 0)
            return 5;
        if (::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n)
            return 6;
        got += n;
    }
    ::close(fd);
    // The parent stops its clock on this line, so it comes after the last byte has been written to
    // the file.
    say("done cpu " + std::to_string(cpu_seconds()));
    char byte;
    // The sender sends nothing after the file. This receive keeps the connection up until the
    // sender leaves or the timeout passes, and its result does not matter.
    channel.recv(&byte, 1, 30000);
    return 0;
}

int serve_jobs(const std::string& app, int jobs)
{
    int port = 0;
    const UDTSOCKET listener = udtchannel::listen_on(bind_address(), 0, port);
    std::mutex lock;
    std::condition_variable changed;
    // Counts jobs that are over, successful or not, and is never reset. The wait for job i is for
    // ended > i, so job 0 needs one report and job 4 needs five.
    int ended = 0;
    int failed = 0;
    // Declared after the lock, the condition and the counters that its reports capture by
    // reference, so it is destroyed before them on every return path.
    TransferEngine engine;
    engine.set_app_path(app);
    engine.set_pause([](int) {});
    TransferReports reports;
    reports.finished = [&](int status, int, std::string, std::string, std::string, std::string, int) {
        std::lock_guard<std::mutex> hold(lock);
        ++ended;
        failed += status == 1 ? 0 : 1;
        changed.notify_all();
    };
    // An error also counts as an ended job; otherwise the loop below would sit out its full 300
    // seconds.
    reports.error = [&](std::string, int) {
        std::lock_guard<std::mutex> hold(lock);
        ++ended;
        ++failed;
        changed.notify_all();
    };
    engine.set_reports(reports);
    say("port " + std::to_string(port));
    for (int i = 0; i < jobs; ++i) {
        const UDTSOCKET s = udtchannel::accept_within(listener, 30000);
        if (s == UDT::INVALID_SOCK)
            return 4;
        auto channel = std::make_shared<UdtBlockChannel>(s);
        char block[transfer::kMessageBlockSize];
        VL_File_Transfer_Data record;
        std::string key;
        // The first block is the type text that the sender's connector() sends on connecting; it
        // is read only to get past it. The second overwrites it and holds the job record and key.
        if (!recv_exact(*channel, block, sizeof block, 30000) || !recv_exact(*channel, block, sizeof block, 30000)
            || !transfer::parse_job_record(transfer::message_block_text(block), record, key))
            return 5;
        record.swap_sides();
        // This side hands in the channel it accepted, while the sender passes nullptr and relies
        // on its connector.
        engine.start_job(record, key, channel, false);
        std::unique_lock<std::mutex> hold(lock);
        // The predicate looks at the count, so a job that ended before this wait began is not
        // missed.
        if (!changed.wait_for(hold, std::chrono::seconds(300), [&] { return ended > i; }))
            return 7;
        // The reports take the same lock, so it is released before calling into the engine again.
        hold.unlock();
        engine.close_job(key);
        // Drops this function's share of the channel before the memory is measured.
        channel.reset();
        engine.wait_idle(std::chrono::seconds(30));
        // job_rounds() picks this line apart by its words, so "rss ", "peak " and " failed 0" must
        // keep their form. The failed count covers all jobs so far, so one failure marks every
        // later line as well.
        say("done " + std::to_string(i + 1) + " rss " + std::to_string(resident_kib()) + " peak "
            + std::to_string(take_peak_kib()) + " failed " + std::to_string(failed) + " cpu "
            + std::to_string(cpu_seconds()));
    }
    return 0;
}

// --- sending process ------------------------------------------------------------------------------------

class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int fds[2];
        // With no pipe, pid_ and out_ keep their initial values: next() returns an empty string
        // and the destructor does nothing.
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // posix_spawn wants a null-terminated array of mutable pointers. They point into args,
        // which outlives the call.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // The parent's copy of the write end must be closed next. While it stayed open, next()
        // would never see end of file after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The stream takes over the read end, and fclose in the destructor closes it.
        out_ = ::fdopen(fds[0], "r");
    }
    // Ends a child that is still waiting for a peer, then reaps it. One that has already exited
    // remains a zombie until this waitpid, so its pid is still its own.
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_)
            std::fclose(out_);
    }
    // The next line the child says (its engine's traces are skipped).
    std::string next(const char* prefix)
    {
        char line[4096];
        while (out_ && std::fgets(line, sizeof line, out_))
            if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) {
                std::string text(line);
                text.pop_back();
                return text;
            }
        // Empty means that the output ended or never began; callers take it as a failure.
        return std::string();
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

bool make_file(const std::string& path, long long size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 random(2026);
    std::vector<std::uint64_t> chunk(1 << 17);
    for (long long written = 0; written < size;) {
        for (auto& w : chunk)
            w = random();
        // A chunk is 131072 words of 8 bytes, 1 MiB. A size of 1.5 MiB is written as 1048576 and
        // then 524288 bytes.
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(size - written, chunk.size() * 8));
        if (std::fwrite(chunk.data(), 1, n, out) != n)
            return false;
        written += static_cast<long long>(n);
    }
    // Data still buffered is written here, so a full disk may only show in this result.
    return std::fclose(out) == 0;
}

double raw_round(const std::string& self, const std::string& source, const std::string& target, long long size)
{
    Child child({self, "--serve-raw", target, std::to_string(size)});
    const std::string port = child.next("port ");
    if (port.empty())
        return -1;
    // Starts once the child listens: its startup is not counted, but connecting is.
    const auto start = Clock::now();
    const UDTSOCKET s = udtchannel::connect_to("127.0.0.1", std::stoi(port.substr(5)));
    if (s == UDT::INVALID_SOCK)
        return -1;
    UdtBlockChannel channel(s);
    const int fd = ::open(source.c_str(), O_RDONLY);
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (!channel.send(buffer.data(), static_cast<std::size_t>(n), 30000))
            return -1;
    }
    ::close(fd);
    // Waiting for the receiver makes the time cover the bytes' arrival and writing, not just their
    // handover to UDT.
    const std::string done = child.next("done");
    if (done.empty())
        return -1;
    std::printf("  raw receiver: %s\n", done.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(target.c_str());
    return static_cast<double>(size) / seconds;
}

TransferConnector connector(int port)
{
    // The arguments naming the peer are ignored, as the only peer is the child on this port. A
    // null result tells the engine that connecting or sending the type block failed.
    return [port](const std::string&, const std::string&, const std::string& type_text)
               -> std::shared_ptr<BlockChannel> {
        const UDTSOCKET s = udtchannel::connect_to("127.0.0.1", port);
        if (s == UDT::INVALID_SOCK)
            return nullptr;
        auto channel = std::make_shared<UdtBlockChannel>(s);
        char block[transfer::kMessageBlockSize];
        transfer::fill_message_block(type_text, block);
        return channel->send(block, sizeof block, 30000) ? channel : nullptr;
    };
}

// Runs jobs sending source into target_dir; returns the bytes per second of the whole run, -1 on a failure.
double job_rounds(const std::string& self, const std::string& source, const std::string& target_dir,
                  const std::string& app, int jobs, long long size, bool print_memory)
{
    Child child({self, "--serve-jobs", app, std::to_string(jobs)});
    const std::string port = child.next("port ");
    if (port.empty())
        return -1;
    TransferEngine engine;
    engine.set_pause([](int) {});
    engine.set_connector(connector(std::stoi(port.substr(5))));
    const auto start = Clock::now();
    // Discards the peak left by earlier work, such as the previous rounds, so that the first job's
    // peak is its own.
    take_peak_kib();
    for (int i = 0; i < jobs; ++i) {
        const std::string key = "Bench_" + std::to_string(i);
        VL_File_Transfer_Data record;
        record.set_text3(source);
        record.set_text4(target_dir);
        record.set_type(100);
        engine.start_job(record, key, nullptr, false);
        // Holds the next job back until the receiver has finished and gone idle, which keeps the
        // jobs strictly sequential.
        const std::string done = child.next("done ");
        if (done.empty() || done.find(" failed 0") == std::string::npos)
            return -1;
        if (!print_memory)
            std::printf("  job receiver: %s\n", done.c_str());
        engine.close_job(key);
        if (!print_memory)
            continue;
        // Each job lands on a fresh name, as a new download does.
        ::unlink((target_dir + source.substr(source.rfind('/'))).c_str());
        engine.wait_idle(std::chrono::seconds(30));
        const long sender_rss = resident_kib();
        const long sender_peak = take_peak_kib();
        if (i == 4 || i == jobs - 1) {
            // Takes the text between a name and the next space: from "done 5 rss 20480 peak 30720
            // failed 0", "rss " gives 20480.
            const auto field = [&](const char* name) {
                const std::size_t at = done.find(name) + std::strlen(name);
                return done.substr(at, done.find(' ', at) - at);
            };
            say("  after job " + std::to_string(i + 1) + ": sending process resident "
                + std::to_string(sender_rss) + " KiB, peak " + std::to_string(sender_peak)
                + " KiB; receiving process resident " + field("rss ") + " KiB, peak " + field("peak ") + " KiB");
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    engine.wait_idle(std::chrono::seconds(30));
    return static_cast<double>(size) * jobs / seconds;
}

int bench(const std::string& self, long long size)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/vl_transfer_bench_XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    const std::string source = dir + "/source.bin";
    ::mkdir((dir + "/in").c_str(), 0755);
    ::mkdir((dir + "/app").c_str(), 0755);
    if (!make_file(source, size))
        return 1;
    udtchannel::ensure_started();
    std::vector<double> raws, jobs, ratios;
    for (int round = 0; round < kRounds; ++round) {
        // The order alternates, so that neither side always meets the other's dirty pages being written back.
        double raw = -1;
        double job = -1;
        if (round % 2 == 0) {
            raw = raw_round(self, source, dir + "/raw.bin", size);
            job = job_rounds(self, source, dir + "/in", dir + "/app/", 1, size, false);
        } else {
            job = job_rounds(self, source, dir + "/in", dir + "/app/", 1, size, false);
            raw = raw_round(self, source, dir + "/raw.bin", size);
        }
        ::unlink((dir + "/in/source.bin").c_str());
        if (raw < 0 || job < 0) {
            say("a round failed");
            return 1;
        }
        std::printf("round %d: raw %.1f MiB/s, job %.1f MiB/s, ratio %.3f\n", round + 1, raw / 1048576.0,
                    job / 1048576.0, job / raw);
        std::fflush(stdout);
        raws.push_back(raw);
        jobs.push_back(job);
        // 0.9 means that the job ran at 90% of the raw speed of the same round.
        ratios.push_back(job / raw);
    }
    std::printf("file of %lld bytes, UDT_MSS %d, loopback\n", size, udtchannel::kMss);
    std::printf("raw UDT stream:   %8.1f MiB/s (median)\n", median(raws) / 1048576.0);
    std::printf("transfer job:     %8.1f MiB/s (median)\n", median(jobs) / 1048576.0);
    std::fflush(stdout);

    const long long small = 16LL * 1024 * 1024;
    const std::string small_source = dir + "/small.bin";
    make_file(small_source, small);
    say("50 sequential jobs of 16 MiB:");
    const double rate = job_rounds(self, small_source, dir + "/in", dir + "/app/", 50, small, true);
    if (rate < 0)
        say("  a job failed");
    ::unlink(small_source.c_str());
    ::unlink((dir + "/in/small.bin").c_str());
    ::unlink(source.c_str());
    ::rmdir((dir + "/in").c_str());
    ::rmdir((dir + "/app/LOG_TEXT").c_str());
    ::rmdir((dir + "/app").c_str());
    ::rmdir(dir.c_str());
    std::printf("median ratio %.3f\n", median(ratios));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The child modes are checked before the size, since a child's first argument is not a number.
    if (argc >= 4 && std::strcmp(argv[1], "--serve-raw") == 0)
        return serve_raw(argv[2], std::atoll(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "--serve-jobs") == 0)
        return serve_jobs(argv[2], std::atoi(argv[3]));
    const long long mib = argc >= 2 ? std::atoll(argv[1]) : 1024;
    return bench(argv[0], mib * 1024 * 1024);
}
