#include "AtomicFile.h"

#include "WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool write_file_atomically(const std::string& path, const std::string& bytes)
{
    std::string temp = path + ".tmpXXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return false;
    // mkstemp makes the file 0600 whatever the umask: these files hold the user's own data (a remembered
    // password among them), and the replaced file's wider mode is not carried over.
    const bool written = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool read_whole_file(const std::string& path, std::string& bytes, std::size_t max_bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        if (n > 0) {
            if (bytes.size() + n > max_bytes) {
                ok = false;
                break;
            }
            bytes.append(buffer, n);
        }
        if (n < sizeof buffer) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    return ok;
}
