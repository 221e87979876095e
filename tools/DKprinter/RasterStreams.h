#pragma once
// The raster pages of a job as the print service hands them to a backend: one CUPS raster stream per document,
// the streams one after another on one input. libcups reads a single stream and reads ahead past its end, so a
// second document would be taken for a page of the first; here every stream is read in turn and counted.
// Streams of version 1, 2 (compressed, also PWG raster) and 3, in either byte order.

#include <cups/raster.h>

#include <cstddef>
#include <string>
#include <vector>

class RasterStreams {
public:
    explicit RasterStreams(int fd) : fd_(fd) {}

    // Whether four bytes, as they stand in the input, begin a stream this reads.
    static bool starts_stream(const unsigned char* four);

    enum class Next { page, end, bad };
    // The next page's header (in this machine's byte order), from the stream at hand or the next one; end once
    // the input ends between pages. Every row of the page before must have been read.
    Next next_page(cups_page_header2_t& header);
    // One row of the page of the last next_page(): its cupsBytesPerLine bytes. False when the input ends or
    // fails first.
    bool read_row(unsigned char* row);

    // The streams begun so far: the documents read.
    int streams() const { return streams_; }
    // Why the last call failed.
    const std::string& error() const { return error_; }

private:
    // Up to size bytes; fewer only at the end of the input. -1 on a failure.
    long read_some(unsigned char* data, std::size_t size);
    bool read_exact(unsigned char* data, std::size_t size);
    bool fail(const std::string& why);

    int fd_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(65536);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool input_ended_ = false;

    int streams_ = 0;
    bool compressed_ = false;
    bool swapped_ = false;
    std::size_t header_size_ = 0;

    unsigned bytes_per_line_ = 0;
    unsigned bytes_per_pixel_ = 0;
    unsigned clear_byte_ = 0;
    unsigned rows_left_ = 0;
    unsigned repeats_left_ = 0; // of the decoded line
    std::vector<unsigned char> line_;
    std::string error_;
};
