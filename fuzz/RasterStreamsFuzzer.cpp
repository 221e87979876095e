// The raster streams a virtual printer's backend reads from its print service: any local user can send a queue
// raster as it is, so every page header and compressed line is the sender's. The input is handed over as a file
// descriptor, as the backend gets it; pages the backend would refuse for their size end the input here too.

#include "RasterStreams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Larger pages are refused by the backend before their rows are read.
constexpr uint64_t kMaxPageBytes = 4ull << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    for (size_t written = 0; written < size;) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    RasterStreams raster(fd);
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    while (raster.next_page(header) == RasterStreams::Next::page) {
        if (uint64_t(header.cupsBytesPerLine) * header.cupsHeight > kMaxPageBytes)
            break;
        row.resize(header.cupsBytesPerLine);
        bool ok = true;
        for (unsigned y = 0; ok && y < header.cupsHeight; ++y)
            ok = raster.read_row(row.data());
        if (!ok)
            break;
    }
    ::close(fd);
    return 0;
}
