// A sync folder of many files against the store test peer (testpeers) on loopback, through the real VL_cont:
// the first full run, a run with nothing changed, a run after 100 of the 256 KiB files were edited in place by
// a few bytes, and a run after 100 files were deleted. Each phase is measured against `rsync -a --delete` to an
// rsync daemon on loopback doing the same (ratio = rsync's time / ours; the median of the four ratios comes
// last). The first run is also measured against the same bytes as one stream over raw UDT (this program started
// again with --serve-raw receives). sync_bench [files] [rounds]

#include "PeerProcess.h"
#include "UdtBlockChannel.h"

#include "storehouse/StoreSyncClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Builds a folder of random files, then times the sync client and rsync over the same states of
// it: full, unchanged, edited and with files removed. The phases must run in this order, because
// each starts from what the one before left in the store's tree and in the daemon's target. The
// run lambda in main drives the client through counting wrappers around the library's calls, then
// reads the store's record file to learn how many requests of each kind the run caused. The rsync
// daemon, the store peer and the raw UDT receiver are child processes, and their standard output,
// exit status or /proc entries supply the rest of the figures.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Written into the store's seed and given to the client as well, so both sides must use this one
// value.
const std::string kPeerId = "STORE-PEER-BENCH";
const std::string kOwner = "bench@example.com";
// Also the number of files the edit phase changes, one in each subfolder, and the least number of
// files main accepts.
constexpr int kFolders = 100;
// The largest file size; raw_round relies on it to take each file in with a single read.
constexpr qint64 kBig = 256 * 1024;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor seconds a process and its reaped children used so far ("self" or a pid); 0 when unknown.
double cpu_seconds(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so
    // counting fields is only reliable after the last closing one.
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    // What follows the name starts at field 3, so eleven fields (3 to 13) are skipped and the next
    // four read are 14 to 17: own user and system time, then those of the reaped children. All are
    // in clock ticks; 250 ticks at 100 a second give 2.5 s.
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double utime = 0, stime = 0, cutime = 0, cstime = 0;
    fields >> utime >> stime >> cutime >> cstime;
    return (utime + stime + cutime + cstime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The pid of this program's child running program (its name as the kernel keeps it); empty when none.
std::string child_named(const std::string& program)
{
    // The kernel lists children under the thread that started them, so the lists of all threads
    // are searched, not only the main one's.
    QDirIterator tasks("/proc/self/task", QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        std::ifstream children(tasks.next().toStdString() + "/children");
        std::string pid;
        while (children >> pid) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == program)
                return pid;
        }
    }
    return std::string();
}

std::string bind_address()
{
    // An empty variable counts as unset here.
    const char* bind = std::getenv("VARBOLINTE_BIND");
    return bind && *bind ? bind : "127.0.0.1";
}

// This same program started again, with its standard output readable line by line through a pipe.
// The object owns both the process and the read end, and ends them in its destructor. When the
// pipe or the spawn fails, next() returns an empty string.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        // The pointers borrow from args, which stays alive through the spawn; the list must end
        // with a null pointer.
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent gave up its copy of the write end just before, so reading reaches end of file
        // once the child is gone; otherwise next() would wait forever on a dead child.
        out_ = ::fdopen(fds[0], "r");
    }
    ~Child()
    {
        // Waiting after the signal reaps the process, which also moves its processor time into
        // this program's child totals before the next run takes its starting value.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_)
            std::fclose(out_);
    }
    // Blocks until a line with the prefix arrives and drops the lines before it; empty when the
    // child closes its output first. The whole line comes back without its newline, prefix
    // included, so "port 40123" still needs its first five characters skipped.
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

// The receiving end of the reference: one stream of size bytes into target.
int serve_raw(const std::string& target, long long size)
{
    // Port 0 is asked for, and the port really in use comes back through the reference; the parent
    // learns it from the printed line.
    int port = 0;
    const UDTSOCKET listener = udtchannel::listen_on(bind_address(), 0, port);
    std::printf("port %d\n", port);
    // Standard output is a pipe here and so fully buffered; without the flush the parent would
    // wait for a line that never left this process.
    std::fflush(stdout);
    const UDTSOCKET s = udtchannel::accept_within(listener, 30000);
    if (s == UDT::INVALID_SOCK)
        return 4;
    UdtBlockChannel channel(s);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buffer(64 * 6144);
    long long got = 0;
    // The stream carries no end mark, so the size from the command line alone decides when it is
    // complete. A timeout, a closed connection or a short write ends the process without "done",
    // which the parent reads as a failed round.
    while (got < size) {
        const long n = channel.recv(buffer.data(), buffer.size(), 30000);
        if (n <= 0 || ::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n)
            return 5;
        got += n;
    }
    ::close(fd);
    std::printf("done\n");
    std::fflush(stdout);
    char byte;
    // Holds the connection open until the parent has seen "done", stopped its clock and sent its
    // one closing byte.
    channel.recv(&byte, 1, 30000);
    return 0;
}

// Seconds to stream the files, in order, as one stream over raw UDT.
double raw_round(const std::string& work, const std::vector<QString>& files, long long size)
{
    Child child({"sync_bench", "--serve-raw", work + "/raw.bin", std::to_string(size)});
    const std::string port = child.next("port ");
    if (port.empty())
        return -1;
    udtchannel::ensure_started();
    const UDTSOCKET s = udtchannel::connect_to(bind_address(), std::atoi(port.c_str() + 5));
    if (s == UDT::INVALID_SOCK)
        return -1;
    UdtBlockChannel channel(s);
    const auto start = Clock::now();
    std::vector<char> buffer(kBig);
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const qint64 n = f.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n > 0 && !channel.send(buffer.data(), static_cast<std::size_t>(n), 30000))
            return -1;
    }
    // send() returning does not show that the data arrived; the receiver prints "done" only after
    // it has written all the bytes.
    const bool done = child.next("done") == "done";
    const double elapsed = seconds_since(start);
    channel.send("x", 1, 1000);
    QFile::remove(QString::fromStdString(work + "/raw.bin"));
    return done ? elapsed : -1;
}

// An rsync daemon on loopback serving one writable module, "bench", from a folder of its own.
class RsyncDaemon {
public:
    RsyncDaemon(const std::string& work, const std::string& address)
        : address_(address)
        , target_(work + "/rsync")
    {
        ::mkdir(target_.c_str(), 0700);
        // A free port: bound once, then handed to the daemon.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so the kernel picks a free one and getsockname reports which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t length = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(fd);
            return;
        }
        port_ = ntohs(a.sin_port);
        ::close(fd);
        const std::string config = work + "/rsyncd.conf";
        // The daemon writes as the bench's own user (as root it would take "nobody").
        std::ofstream(config) << "use chroot = no\nuid = " << ::getuid() << "\ngid = " << ::getgid()
                              << "\nlog file = " << work << "/rsyncd.log\npid file = " << work
                              << "/rsyncd.pid\n[bench]\npath = " << target_ << "\nread only = no\n";
        const std::vector<std::string> args = {"rsync", "--daemon", "--no-detach", "--config=" + config,
                                               "--address=" + address, "--port=" + std::to_string(port_)};
        std::vector<char*> argv;
        for (const auto& s : args)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "rsync", nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        // Ready once it accepts a connection (at most 10 s).
        for (int i = 0; i < 1000 && !ready_; ++i) {
            const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            a.sin_port = htons(static_cast<uint16_t>(port_));
            ready_ = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(probe);
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RsyncDaemon()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    // Puts the daemon's target back to an empty folder, so the next sync has to transfer
    // everything. The folder is made again at once because the module's path must exist.
    void empty() const
    {
        QDir(QString::fromStdString(target_)).removeRecursively();
        ::mkdir(target_.c_str(), 0700);
    }
    // Seconds for `rsync -a --delete folder/ rsync://.../bench/`; negative when it failed. cpu: the
    // processor seconds of the client and of the daemon's side (its children, once it reaped them).
    double sync(const QString& folder, double* cpu = nullptr) const
    {
        // The trailing slash makes rsync copy the contents of the folder; without it the folder
        // itself would appear inside the module.
        const std::string source = folder.toStdString() + "/";
        const std::string url = "rsync://" + address_ + ":" + std::to_string(port_) + "/bench/";
        const std::vector<std::string> args = {"rsync", "-a", "--delete", source, url};
        std::vector<char*> argv;
        for (const auto& s : args)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        const std::string daemon = std::to_string(pid_);
        const double daemon_before = cpu_seconds(daemon);
        const auto start = Clock::now();
        pid_t pid = -1;
        int status = 0;
        rusage used {};
        // wait4 reports the usage of this one client, where the totals for all children would mix
        // in other processes. On failure the function leaves *cpu untouched.
        if (posix_spawnp(&pid, "rsync", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::wait4(pid, &status, 0, &used) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        // Taken before the wait for the daemon's figures below, so that wait never counts as
        // transfer time.
        const double elapsed = seconds_since(start);
        if (cpu) {
            // The daemon's child may end a moment after the client.
            double daemon_used = 0;
            // A child's time shows up in the daemon's totals only after it is reaped, so this
            // polls until they grow, for about 200 ms at most. Work too short to fill a clock tick
            // still reads as 0.
            for (int i = 0; i < 100 && (daemon_used = cpu_seconds(daemon) - daemon_before) <= 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            *cpu = used.ru_utime.tv_sec + used.ru_utime.tv_usec / 1e6 + used.ru_stime.tv_sec +
                   used.ru_stime.tv_usec / 1e6 + daemon_used;
        }
        return elapsed;
    }

private:
    std::string address_;
    std::string target_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Bytes passed through the wrapped library calls during one run; run() sets both to zero before it
// starts the client. They are atomic, so the wrappers may add to them from any thread.
struct Counted {
    std::atomic<long long> sent{0};
    std::atomic<long long> received{0};
};

// Looks up the four entry points and wraps them as the client's call table, turning their return
// value 1 into true. The wrappers keep a reference to counted and raw pointers into the library,
// so both must outlive every client that uses the table.
StoreLinkCalls library_calls(void* library, Counted& counted)
{
    using Connect = void* (*)(const char*, const char*, const char*);
    using Send = int (*)(void*, const char*, int);
    using Recv = int (*)(void*, char*, int, int*);
    using Close = bool (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(library, "DLL_Cont_connect"));
    auto send = reinterpret_cast<Send>(::dlsym(library, "DLL_Cont_send"));
    auto recv = reinterpret_cast<Recv>(::dlsym(library, "DLL_Cont_recv"));
    auto close = reinterpret_cast<Close>(::dlsym(library, "DLL_Cont_close"));
    StoreLinkCalls calls;
    calls.connect = [connect](const std::string& ips, const std::string& id, const std::string& first) {
        return static_cast<VL_ContHandle>(connect(ips.c_str(), id.c_str(), first.c_str()));
    };
    calls.send = [send, &counted](VL_ContHandle h, const char* data, int length) {
        // Counted before the call, so a send that fails is included; received bytes are added only
        // after a successful call.
        counted.sent += length;
        return send(h, data, length) == 1;
    };
    calls.recv = [recv, &counted](VL_ContHandle h, char* buffer, int length, int* received) {
        const bool ok = recv(h, buffer, length, received) == 1;
        if (ok)
            counted.received += *received;
        return ok;
    };
    calls.close = [close](VL_ContHandle h) { close(h); };
    return calls;
}

// Counts the lines from index `from` on that start with the prefix; a negative index means the
// start. A file that cannot be opened gives 0 and leaves *total as it was, so callers set it to 0
// first.
int count_lines(const QString& record, int from, const char* prefix, int* total = nullptr)
{
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The piece after the last newline counts too: "a\nb\n" gives 3. The next line to be written
    // will have index total - 1, here 2, and that is why callers start from their earlier total
    // less one.
    if (total)
        *total = lines.size();
    int n = 0;
    for (int i = std::max(0, from); i < lines.size(); ++i)
        n += lines[i].startsWith(prefix) ? 1 : 0;
    return n;
}

// The sizes the lines with the prefix name ("size=N") from line `from` on.
long long sizes_named(const QString& record, int from, const char* prefix)
{
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    long long total = 0;
    for (int i = std::max(0, from); i < lines.size(); ++i) {
        if (!lines[i].startsWith(prefix))
            continue;
        // The leading space keeps a longer word ending in "size=" from matching, and the six
        // characters are skipped to reach the number: " size=120 x" adds 120. Lines without the
        // field add nothing.
        const int at = lines[i].indexOf(" size=");
        if (at >= 0)
            total += lines[i].mid(at + 6).split(' ').value(0).toLongLong();
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // Handled before anything else, so the receiving child never builds a folder or starts peers
    // of its own.
    if (argc >= 4 && std::strcmp(argv[1], "--serve-raw") == 0)
        return serve_raw(argv[2], std::atoll(argv[3]));
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 100, so that every subfolder gets its
    // 256 KiB file and the delete phase has 100 files to remove.
    const int file_count = argc > 1 ? std::max(kFolders, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // Placed in the environment rather than a variable, so the child processes inherit it too.
    if (!std::getenv("VARBOLINTE_BIND"))
        ::setenv("VARBOLINTE_BIND", "127.0.0.1", 1);

    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps the folders of benches running at the same time apart.
    const std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/sync_bench-" + std::to_string(::getpid());
    const QString W = QString::fromStdString(work);
    const QString local = W + "/local";
    const QString tree = W + "/tree";
    const QString record = W + "/record";
    QDir().mkpath(local);
    QDir().mkpath(W + "/cache");

    // The folder: sizes spread evenly on a log scale from 1 KiB to 256 KiB; the first file of each subfolder
    // is 256 KiB.
    std::mt19937_64 random(52);
    std::vector<QString> files;
    long long total = 0;
    std::vector<char> buffer(kBig);
    for (int i = 0; i < file_count; ++i) {
        const int folder = i % kFolders;
        // The first 100 files go one to each subfolder, which gives each its big one. For the
        // others, a draw of 0.5 gives 1024 * 256^0.5 = 16384 bytes, so half of them are below 16
        // KiB.
        const qint64 size = i < kFolders ? kBig
                                         : static_cast<qint64>(1024.0 * std::pow(256.0, std::uniform_real_distribution<>(0, 1)(random)));
        for (qint64 j = 0; j < size; j += 8) {
            const std::uint64_t v = random();
            // The last piece may be shorter than eight bytes: for 1027 bytes the step at 1024
            // copies three.
            std::memcpy(buffer.data() + j, &v, static_cast<std::size_t>(std::min<qint64>(8, size - j)));
        }
        // File 205 becomes d005/f00205.bin. The zero padding makes the order by name the order by
        // number, for numbers up to 99999, which the edit phase needs after the sort.
        const QString path = local + QString("/d%1/f%2.bin").arg(folder, 3, 10, QChar('0')).arg(i, 5, 10, QChar('0'));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(buffer.data(), size) != size) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        files.push_back(path);
        total += size;
    }
    std::sort(files.begin(), files.end());
    std::printf("folder: %d files in %d subfolders, %.1f MiB\n", file_count, kFolders, total / 1048576.0);

    {
        std::ofstream(work + "/seed.json")
            << R"({"accounts": [{"email": ")" << kOwner << R"(", "password_md5": "pw"}],
                  "store_houses": [{"id": "H", "path": "Store", "size": "1TB", "owner": ")" << kOwner
            << R"(", "machine_key": "", "text": "", "kind": 1, "followers": {},
                     "store": {"peer_id": ")" << kPeerId << R"(", "tree": ")" << tree.toStdString() << R"("}}]})";
    }
    testpeers::PeerProcess peers(TESTPEERS_PROGRAM, work + "/seed.json", {"--store-record", record.toStdString()});
    if (!peers.running()) {
        std::fprintf(stderr, "testpeers did not start\n");
        return 1;
    }
    const std::string& a = peers.address();
    const std::string store = a.substr(0, a.rfind('.')) + "." + std::to_string(std::atoi(a.c_str() + a.rfind('.') + 1) + 1);
    // RTLD_LOCAL keeps the library's symbols from being used to resolve those of other libraries;
    // its functions are reached through dlsym alone.
    void* library = ::dlopen(VL_PROGRAM_DIR "/libVL_cont.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        return 1;
    }
    Counted counted;
    StoreSyncClient::Options options;
    options.calls = library_calls(library, counted);
    options.cache_folder = W + "/cache";

    // Processor seconds of the last run: this program (the client and its connection library) and the store.
    const std::string store_pid = child_named("testpeers");
    double ours_cpu = 0;
    // One timed pass of a new client over the folder. The results are filled in even when the pass
    // fails, and the return value tells whether it succeeded.
    auto run = [&](const char* name, double* seconds, long long* sent, long long* received, int* uploads, int* deltas) {
        // "self" includes reaped children, but no child is reaped between this reading and the
        // closing one, so rsync and the raw receiver do not leak into the difference.
        const double cpu_before = cpu_seconds("self") + cpu_seconds(store_pid);
        int before = 0;
        // The empty prefix matches every line; only the total matters, as the mark where this
        // run's part of the record begins.
        count_lines(record, 0, "", &before);
        StoreSyncClient client(kOwner, store, kPeerId, options);
        client.set_sync_folders({{"bench", local}});
        counted.sent = 0;
        counted.received = 0;
        const auto start = Clock::now();
        const int result = client.startSyncWork(true);
        *seconds = seconds_since(start);
        // Read before the record is parsed below, so that parsing is not charged to the client.
        ours_cpu = cpu_seconds("self") + cpu_seconds(store_pid) - cpu_before;
        *sent = counted.sent;
        *received = counted.received;
        // The store writes its record as it goes; the last line ("closed") may follow the run.
        *uploads = count_lines(record, before - 1, "50002");
        *deltas = count_lines(record, before - 1, "50007");
        if (result != 1)
            std::fprintf(stderr, "%s: the run failed (%d)\n", name, result);
        return result == 1;
    };

    RsyncDaemon rsync(work, bind_address());
    if (!rsync.ready()) {
        std::fprintf(stderr, "the rsync daemon did not start (is rsync installed?)\n");
        return 1;
    }
    double rsync_cpu = 0;
    // Prints one phase and returns its ratio: 2 s for ours against 3 s for rsync gives 1.5, so
    // above 1 means ours was faster. The goal is only printed, not enforced. Callers pass
    // rsync.sync() as an argument, so rsync_cpu is already up to date when the body prints it.
    auto against = [&](const char* phase, double ours, double theirs, double goal) {
        std::printf("%-10s ours %.2f s, rsync daemon %.2f s, ratio %.3f (goal >= %.1f); processor ours %.2f s, "
                    "rsync %.2f s\n",
                    phase, ours, theirs, theirs / ours, goal, ours_cpu, rsync_cpu);
        std::fflush(stdout);
        return theirs / ours;
    };

    std::vector<double> first_ratios;
    double first = 0;
    long long first_sent = 0, received = 0;
    int uploads = 0, deltas = 0;
    // Both targets are emptied before each round, so each first run transfers everything. The last
    // round leaves them full, which the unchanged phase depends on.
    for (int r = 0; r < rounds; ++r) {
        QDir(tree).removeRecursively();
        rsync.empty();
        const double raw = raw_round(work, files, total);
        const double theirs = rsync.sync(local, &rsync_cpu);
        if (!run("first", &first, &first_sent, &received, &uploads, &deltas) || raw <= 0 || theirs <= 0) {
            std::fprintf(stderr, "round %d failed\n", r + 1);
            return 1;
        }
        first_ratios.push_back(theirs / first);
        std::printf("round %d: first run %.2f s (%.0f files/s, %.1f MiB/s), raw UDT %.2f s (%.1f MiB/s, ratio %.3f), "
                    "rsync daemon %.2f s (ratio %.3f); processor ours %.2f s, rsync %.2f s\n",
                    r + 1, first, file_count / first, total / 1048576.0 / first, raw, total / 1048576.0 / raw,
                    raw / first, theirs, theirs / first, ours_cpu, rsync_cpu);
        std::fflush(stdout);
    }
    // The time, bytes and uploads here are those of the last round; only the ratio below is taken
    // over all of them.
    std::printf("first run:     %.2f s, %.0f files/s, %lld bytes sent (%d uploads)\n", first, file_count / first,
                first_sent, uploads);
    std::vector<double> ratios;
    std::sort(first_ratios.begin(), first_ratios.end());
    // Three rounds give index 1, the true middle; an even number takes the upper of the two middle
    // values.
    ratios.push_back(first_ratios[first_ratios.size() / 2]);
    std::printf("%-10s ratio %.3f, the middle of %d rounds (goal >= 0.5)\n", "first", ratios.back(), rounds);

    double unchanged = 0;
    long long sent = 0;
    run("unchanged", &unchanged, &sent, &received, &uploads, &deltas);
    std::printf("unchanged run: %.2f s, %lld bytes sent, %d uploads, %d deltas\n", unchanged, sent, uploads, deltas);
    ratios.push_back(against("unchanged", unchanged, rsync.sync(local, &rsync_cpu), 1.0));

    // 100 of the 256 KiB files: a few bytes changed in place, the time moved on.
    long long edited = 0;
    for (int i = 0; i < kFolders; ++i) {
        // With 10000 files the step is 100, so the picks are entries 0, 100, 200 and so on, the
        // first file of each subfolder. This fits exactly when the number of files is a multiple
        // of 100; otherwise the size test below passes over the picks that are not 256 KiB.
        QFile f(files[static_cast<std::size_t>(i) * (files.size() / kFolders)]);
        // The sorted list begins each subfolder with its 256 KiB file (the lowest number).
        if (f.size() != kBig || !f.open(QIODevice::ReadWrite))
            continue;
        // The two edits touch two of the file's 128 blocks of 2048 bytes: offsets 1000 to 1102 lie
        // in block 0, and 200000 lies in block 97.
        f.seek(1000 + i);
        f.write("edit");
        f.seek(200000);
        f.write("more");
        // The edits leave the size as it was, and rsync's default check compares only size and
        // modification time, so the time has to differ for the file to be looked at.
        f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
        edited += f.size();
    }
    double edit = 0;
    int edit_from = 0;
    // The same mark run() takes for itself, kept here because the delta sizes are read from the
    // record after the run.
    count_lines(record, 0, "", &edit_from);
    run("edit", &edit, &sent, &received, &uploads, &deltas);
    // What went for the edits: the store's signatures (fixed 2048-byte blocks, 40 bytes a block after an 8-byte
    // head) and the deltas (their sizes as announced).
    const long long delta_bytes = sizes_named(record, edit_from - 1, "50007");
    // A 256 KiB file has 128 blocks, so its signature is 8 + 40 * 128 = 5128 bytes. For 100 deltas
    // that is 512800 bytes, about 0.0196 of the 26214400 edited.
    const long long signature_bytes = deltas * (8 + 40 * (kBig / 2048));
    std::printf("edit run:      %.2f s, %d deltas: signatures %lld + deltas %lld bytes = %.4f of the %lld edited "
                "bytes; on the wire %lld sent + %lld received (%.4f)\n",
                edit, deltas, signature_bytes, delta_bytes, double(signature_bytes + delta_bytes) / double(edited),
                edited, sent, received, double(sent + received) / double(edited));
    ratios.push_back(against("edited", edit, rsync.sync(local, &rsync_cpu), 0.7));

    // Taken from the end of the sorted list: with 10000 files these are exactly the files of the
    // last subfolder, d099.
    for (int i = 0; i < 100; ++i)
        QFile::remove(files[files.size() - 1 - static_cast<std::size_t>(i)]);
    double removal = 0;
    run("delete", &removal, &sent, &received, &uploads, &deltas);
    // Counted from the start of the record, so requests from earlier phases are included, as the
    // printed "in all" says.
    int deletes = count_lines(record, 0, "50004");
    std::printf("delete run:    %.2f s, %lld bytes sent, %d delete requests in all\n", removal, sent, deletes);
    ratios.push_back(against("deleted", removal, rsync.sync(local, &rsync_cpu), 1.0));

    QDir(W).removeRecursively();
    // The median of the four phases' ratios (the mean of the middle two).
    std::sort(ratios.begin(), ratios.end());
    // Exactly four ratios were added, one for each phase, so after sorting the middle two are at 1
    // and 2: 0.6, 0.9, 1.1 and 1.4 give 1.0.
    std::printf("median ratio %.3f\n", (ratios[1] + ratios[2]) / 2);
    return 0;
}
