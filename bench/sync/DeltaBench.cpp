// Signature, delta and patch of our format against rdiff (librsync) on the same files in one run: a random
// file and a copy with 100 scattered edits, and a text-like file and an edited copy (256 MiB each unless a
// size in MiB is given). rdiff runs with 2048-byte blocks and an 8-byte strong sum. Each figure is the best
// of five rounds, from the page cache; the patched outputs are checked against the new files.
// Prints MB/s per phase and the speed ratio ours / rdiff (at least 1.0 is the goal, and 50 MB/s for our
// slowest phase). The last line, "median ratio R", is the median over the rounds of both files of rdiff's
// time for the three phases / ours.

#include "storehouse/SyncDeltaFiles.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set once in main before the first call of at(). It is global because the steps timed in
// bench_pair are lambdas without captures that build their paths through at().
std::string folder;

std::string at(const std::string& name)
{
    return folder + "/" + name;
}

bool write_file(const std::string& path, const std::vector<char>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// The fixed seed gives the same bytes on every run. Only whole 8-byte words are filled, so up to
// seven bytes at the end would stay zero; sizes in whole MiB leave no such rest.
std::vector<char> noise_data(std::size_t size, unsigned seed)
{
    std::vector<char> data(size);
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(data.data() + i, &v, 8);
    }
    return data;
}

// Repeats a small vocabulary, with a random number after about one word in fifty, so the data is
// repetitive but not periodic. The last word may overshoot the size and is cut by the final
// resize.
std::vector<char> text_data(std::size_t size, unsigned seed)
{
    static const char* words[] = {"the ",   "store ", "house ", "keeps ", "every ",  "folder ", "in ",
                                  "step ",  "with ",  "its ",   "copy; ", "files ",  "change ", "and ",
                                  "travel ", "as ",   "deltas ", "of ",   "blocks. ", "\n"};
    std::vector<char> data;
    data.reserve(size);
    std::mt19937 rng(seed);
    while (data.size() < size) {
        // The 20 must stay equal to the number of entries in words.
        const char* w = words[rng() % 20];
        data.insert(data.end(), w, w + std::strlen(w));
        if (rng() % 50 == 0) {
            const std::string n = std::to_string(rng());
            data.insert(data.end(), n.begin(), n.end());
        }
    }
    data.resize(size);
    return data;
}

// 100 edits spread over the file: overwrites, insertions and deletions of up to 64 bytes.
std::vector<char> edited(const std::vector<char>& data, unsigned seed)
{
    std::vector<char> out = data;
    std::mt19937 rng(seed);
    for (int i = 0; i < 100; ++i) {
        // Edit i falls in the first half of the i-th hundredth, so edits stay spread out. For
        // 268435456 bytes a hundredth is 2684354, and edit 3 starts at 8053062 plus at most
        // 1342177. The size is read afresh each time because insertions and deletions change it.
        const std::size_t pos = (out.size() / 100) * static_cast<std::size_t>(i) + rng() % (out.size() / 200 + 1);
        const std::size_t n = 1 + rng() % 64;
        // Keeps overwrites and deletions inside the data. A very small file therefore gets fewer
        // edits, and an empty one none.
        if (pos + n >= out.size())
            continue;
        switch (i % 3) {
        case 0:
            for (std::size_t k = 0; k < n; ++k)
                out[pos + k] = static_cast<char>(rng());
            break;
        case 1:
            // An insertion or deletion shifts all that follows, so unchanged data no longer lies
            // at its old block offsets and the delta has to find it at arbitrary positions.
            out.insert(out.begin() + static_cast<long>(pos), n, 'E');
            break;
        default:
            out.erase(out.begin() + static_cast<long>(pos), out.begin() + static_cast<long>(pos + n));
        }
    }
    return out;
}

// Compares in 1 MiB pieces; a difference in length shows as unequal counts, and a read of zero
// bytes from both means the end. A file that does not open counts as empty, so callers check first
// that the patch step succeeded.
bool same_files(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

long long file_size(const std::string& path)
{
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : -1;
}

// Runs a command found through PATH and waits for it; true only for a normal exit with status 0.
// args must hold at least the program's name.
bool run(const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // Reached only when exec failed, for example because rdiff is not installed. _Exit keeps
        // the child from running the parent's exit handlers or flushing its copy of the buffered
        // output; 127 makes the parent return false.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int kRounds = 5;

// Seconds of the fastest round; negative when the step failed. times gets every round's seconds.
double best_of_rounds(const std::function<bool()>& step, std::vector<double>& times)
{
    double best = -1;
    times.clear();
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        // A failure leaves times shorter than kRounds, so callers must check the result before
        // indexing it.
        if (!step())
            return -1;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        times.push_back(s);
        if (best < 0 || s < best)
            best = s;
    }
    return best;
}

void warm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b(1 << 20);
    // The last, partial read sets the stream's fail state but still delivers bytes, hence the
    // second condition; the following read delivers none and ends the loop.
    while (in.read(b.data(), static_cast<std::streamsize>(b.size())) || in.gcount() > 0) {
    }
}

struct Phase {
    const char* name;
    double ours_mbs;
    double rdiff_mbs;
};

// Runs the three phases as a chain: signature of the old file, delta of the new file against it,
// patch of the old file with that delta. Each phase reads what the previous one left on disk, so
// the order matters. slowest and worst_ratio are running minima over both calls, and round_ratios
// is appended to; a failed pair changes none of them.
bool bench_pair(const char* title, const std::vector<char>& old_data, const std::vector<char>& new_data,
                double& slowest, double& worst_ratio, std::vector<double>& round_ratios)
{
    std::vector<double> t_sig, t_delta, t_patch, t_rsig, t_rdelta, t_rpatch;
    if (!write_file(at("old"), old_data) || !write_file(at("new"), new_data))
        return false;
    warm(at("old"));
    warm(at("new"));
    // MB here is a million bytes, so 256 MiB shows as 268 MB.
    const double mb_old = old_data.size() / 1e6;
    const double mb_new = new_data.size() / 1e6;
    const double s_sig = best_of_rounds([] { return syncfiles::make_signature(at("old"), at("sig"), 0) == 0; }, t_sig);
    const double s_delta =
        best_of_rounds([] { return syncfiles::make_delta(at("new"), at("sig"), at("delta"), 2) == 0; }, t_delta);
    const double s_patch =
        best_of_rounds([] { return syncfiles::apply_patch(at("old"), at("delta"), at("out")) == 0; }, t_patch);
    // Checks the output of the last round only, outside the timed steps.
    const bool ours_ok = s_patch > 0 && same_files(at("out"), at("new"));
    // The rdiff times include starting and ending a process, while our phases run inside this one.
    // The -f option lets each round overwrite the previous round's output.
    const double r_sig = best_of_rounds(
        [] { return run({"rdiff", "-f", "-b", "2048", "-S", "8", "signature", at("old"), at("rsig")}); }, t_rsig);
    const double r_delta =
        best_of_rounds([] { return run({"rdiff", "-f", "delta", at("rsig"), at("new"), at("rdelta")}); }, t_rdelta);
    const double r_patch =
        best_of_rounds([] { return run({"rdiff", "-f", "patch", at("old"), at("rdelta"), at("rout")}); }, t_rpatch);
    const bool rdiff_ok = r_patch > 0 && same_files(at("rout"), at("new"));
    std::printf("%s: %.0f MB old, %.0f MB new; delta ours %.2f MB, rdiff %.2f MB; patched output %s / %s\n", title,
                mb_old, mb_new, file_size(at("delta")) / 1e6, file_size(at("rdelta")) / 1e6,
                ours_ok ? "equal" : "DIFFERS", rdiff_ok ? "equal" : "DIFFERS");
    // Must come before the divisions and the indexing by round below, as a failed phase has
    // negative seconds and too few times.
    if (s_sig < 0 || s_delta < 0 || s_patch < 0 || r_sig < 0 || r_delta < 0 || r_patch < 0 || !ours_ok) {
        std::printf("  a step failed (is rdiff installed?)\n");
        return false;
    }
    // The signature's speed is counted on the old file, which it reads; delta and patch are
    // counted on the new file, which one reads and the other writes.
    const Phase phases[] = {{"signature", mb_old / s_sig, mb_old / r_sig},
                            {"delta", mb_new / s_delta, mb_new / r_delta},
                            {"patch", mb_new / s_patch, mb_new / r_patch}};
    for (const Phase& p : phases) {
        const double ratio = p.ours_mbs / p.rdiff_mbs;
        std::printf("  %-9s ours %8.1f MB/s   rdiff %8.1f MB/s   ratio %5.2f\n", p.name, p.ours_mbs, p.rdiff_mbs,
                    ratio);
        slowest = std::min(slowest, p.ours_mbs);
        worst_ratio = std::min(worst_ratio, ratio);
    }
    // Pairs rounds by index, although all rounds of one phase ran before the next phase began.
    // With 1 + 2 + 1 s for rdiff and 0.5 + 1 + 0.5 s for ours, the ratio is 2.0.
    for (int round = 0; round < kRounds; ++round)
        round_ratios.push_back((t_rsig[round] + t_rdelta[round] + t_rpatch[round])
                               / (t_sig[round] + t_delta[round] + t_patch[round]));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 256;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/delta_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    folder = pattern;
    const std::size_t size = mib << 20;
    // Starting values far above any real figure, so the first phase measured replaces them.
    double slowest = 1e18, worst_ratio = 1e18;
    std::vector<double> round_ratios;
    bool ok = true;
    {
        // The block frees this data before the text-like file is built, so the two large bases are
        // never in memory together.
        const std::vector<char> base = noise_data(size, 1);
        ok = bench_pair("random file, 100 scattered edits", base, edited(base, 2), slowest, worst_ratio, round_ratios) && ok;
    }
    {
        const std::vector<char> base = text_data(size, 3);
        // The call stands before "&& ok" so that this pair is measured even when the first one
        // failed.
        ok = bench_pair("text-like file, 100 scattered edits", base, edited(base, 4), slowest, worst_ratio, round_ratios) && ok;
    }
    // Lists each name given to at(); a file missing from this list would stay behind and make
    // rmdir fail. It runs before the check of ok, so a failed run is cleared away too.
    for (const char* name : {"old", "new", "sig", "delta", "out", "rsig", "rdelta", "rout"})
        std::remove(at(name).c_str());
    ::rmdir(folder.c_str());
    if (!ok)
        return 1;
    std::printf("slowest phase of ours %.1f MB/s (goal 50); lowest ratio ours/rdiff %.2f (goal 1.0)\n", slowest,
                worst_ratio);
    std::sort(round_ratios.begin(), round_ratios.end());
    // Not zero here, as both pairs succeeded: two pairs of five rounds give 10, and the median
    // averages entries 4 and 5. For an odd count both indexes would name the same entry.
    const std::size_t n = round_ratios.size();
    std::printf("median ratio %.3f\n", (round_ratios[(n - 1) / 2] + round_ratios[n / 2]) / 2);
    return 0;
}
