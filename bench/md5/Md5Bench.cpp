// Digests one 256 MiB file with Md5 and with md5sum in the same run and prints the ratio of the speeds.
// Md5 digests bytes in memory (it has no file interface), so its main figure is the digest of the file's
// bytes already loaded; the figure with the file mapped into memory inside the timing is printed too.
// md5sum reads the file from the page cache (it is read once before anything is timed). Each speed is the
// best of five rounds; the last line, "median ratio R", is the median over the rounds of md5sum's time / Md5's
// time (bytes in memory).

#include "Md5.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFileSize = 256u << 20;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

bool make_file(const std::string& path)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    std::mt19937_64 random(12345);
    std::vector<uint64_t> chunk(1 << 17);
    for (std::size_t written = 0; written < kFileSize; written += chunk.size() * 8) {
        for (uint64_t& word : chunk)
            word = random();
        if (std::fwrite(chunk.data(), 8, chunk.size(), out) != chunk.size()) {
            std::fclose(out);
            return false;
        }
    }
    return std::fclose(out) == 0;
}

// Our digest of the whole file, mapped into memory as the callers hold their bytes.
std::string our_digest(const std::string& path, double& seconds)
{
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::string();
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > 0x7FFFFFFF) {
        ::close(fd);
        return std::string();
    }
    void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED)
        return std::string();
    Md5 md5;
    md5.digest(data, static_cast<int32_t>(st.st_size));
    ::munmap(data, static_cast<std::size_t>(st.st_size));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return md5.to_hex();
}

// Our digest of the file's bytes already in memory.
std::string our_digest_in_memory(const std::vector<char>& bytes, double& seconds)
{
    const auto start = Clock::now();
    Md5 md5;
    md5.digest(bytes.data(), static_cast<int32_t>(bytes.size()));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return md5.to_hex();
}

bool load_file(const std::string& path, std::vector<char>& bytes)
{
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    bytes.clear();
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && bytes.size() < 0x7FFFFFFF)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    return bytes.size() <= 0x7FFFFFFF;
}

std::string md5sum_digest(const std::string& path, double& seconds)
{
    const auto start = Clock::now();
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    char line[256] = {0};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!got || status != 0)
        return std::string();
    return std::string(line, strnlen(line, 32));
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    bool made = false;
    if (argc > 1) {
        path = argv[1];
    } else {
        char name[] = "/tmp/md5benchXXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::perror("mkstemp");
            return 1;
        }
        ::close(fd);
        path = name;
        made = true;
        if (!make_file(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ::unlink(path.c_str());
            return 1;
        }
    }

    std::vector<char> bytes;
    const bool loaded = load_file(path, bytes); // also brings the file into the page cache
    double ours = 1e9, mapped = 1e9, theirs = 1e9;
    std::string our_hex, mapped_hex, their_hex;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds && loaded; ++round) {
        double s = 0;
        our_hex = our_digest_in_memory(bytes, s);
        const double round_ours = s;
        ours = std::min(ours, s);
        mapped_hex = our_digest(path, s);
        mapped = std::min(mapped, s);
        their_hex = md5sum_digest(path, s);
        theirs = std::min(theirs, s);
        ratios.push_back(s / round_ours);
    }
    if (made)
        ::unlink(path.c_str());

    if (our_hex.empty() || their_hex.empty() || our_hex != their_hex || mapped_hex != their_hex) {
        std::fprintf(stderr, "digests differ or failed: ours %s, md5sum %s\n", our_hex.c_str(), their_hex.c_str());
        return 1;
    }
    struct stat st;
    const double mib = made ? kFileSize / 1048576.0 : (::stat(path.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0);
    std::printf("digest %s\n", our_hex.c_str());
    std::printf("Md5 (bytes in memory)   %8.1f MiB/s (%.3f s)\n", mib / ours, ours);
    std::printf("Md5 (file mapped)       %8.1f MiB/s (%.3f s)\n", mib / mapped, mapped);
    std::printf("md5sum (file)           %8.1f MiB/s (%.3f s)\n", mib / theirs, theirs);
    std::printf("ratio %.2f (Md5 speed / md5sum speed); with the mapping %.2f\n", theirs / ours, theirs / mapped);
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio %.3f\n", ratios[ratios.size() / 2]);
    return 0;
}
