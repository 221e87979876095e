/*
 * Reads CUPS raster documents that follow one another on one descriptor, page by page and row by
 * row. At each page border next_page takes four bytes and tells from them whether a new stream,
 * another page or the end has come; it then stores the sizes and the compression that read_row
 * works from. All input passes through read_some and its one buffer, so bytes read ahead are kept
 * for the next stream. Every row must be taken before the next page is asked for, and a failed
 * call leaves its reason in error_.
 */
#include "RasterStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

// Limits for sizes that the sender's header claims; the first also caps the memory line_ grows to.
constexpr unsigned kMaxBytesPerLine = 16u << 20;
constexpr unsigned kMaxRows = 0x00ffffff;

// 0x11223344 becomes 0x44332211.
uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

// A header field of an enumeration's type as the word it holds, read and written without taking it for one of
// the enumeration's values.
template <class Field>
uint32_t word_at(const Field* field)
{
    static_assert(sizeof(Field) == sizeof(uint32_t), "a header field is a word");
    uint32_t word;
    std::memcpy(&word, field, sizeof word);
    return word;
}
template <class Field>
void set_word(Field* field, uint32_t word)
{
    std::memcpy(field, &word, sizeof word);
}
// Works for enumerations numbered from 0 without gaps: one comparison finds a word that names no
// value.
template <class Field>
void keep_within(Field* field, uint32_t last)
{
    if (word_at(field) > last)
        set_word(field, 0);
}

// The word is compared in this machine's byte order, so a REVSYNC value means that the sender's
// order is the other one.
bool is_sync(uint32_t word)
{
    switch (word) {
    case CUPS_RASTER_SYNC:
    case CUPS_RASTER_REVSYNC:
    case CUPS_RASTER_SYNCv1:
    case CUPS_RASTER_REVSYNCv1:
    case CUPS_RASTER_SYNCv2:
    case CUPS_RASTER_REVSYNCv2:
        return true;
    default:
        return false;
    }
}

} // namespace

bool RasterStreams::starts_stream(const unsigned char* four)
{
    uint32_t word = 0;
    std::memcpy(&word, four, sizeof word);
    return is_sync(word);
}

// Collects across as many reads as it takes, since a pipe may deliver a few bytes at a time, and
// refills the buffer only once it is used up. A read failure gives -1 even when some bytes were
// already copied.
long RasterStreams::read_some(unsigned char* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        if (begin_ == end_) {
            if (input_ended_)
                break;
            ssize_t n;
            do
                n = ::read(fd_, buffer_.data(), buffer_.size());
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return -1;
            if (n == 0) {
                // Remembered so that later calls return at once without reading the descriptor
                // again.
                input_ended_ = true;
                break;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t take = std::min(size - got, end_ - begin_);
        std::memcpy(data + got, buffer_.data() + begin_, take);
        begin_ += take;
        got += take;
    }
    return static_cast<long>(got);
}

// For places where the format promises more bytes: a short read is an error here, not an end.
bool RasterStreams::read_exact(unsigned char* data, std::size_t size)
{
    const long got = read_some(data, size);
    if (got < 0)
        return fail(std::string("the pages cannot be read: ") + std::strerror(errno));
    if (static_cast<std::size_t>(got) < size)
        return fail("the pages end early");
    return true;
}

bool RasterStreams::fail(const std::string& why)
{
    error_ = why;
    return false;
}

RasterStreams::Next RasterStreams::next_page(cups_page_header2_t& header)
{
    // Unread rows would be taken for a header. A row that failed stays counted, so after such a
    // failure this keeps answering bad.
    if (rows_left_ != 0) {
        fail("a page was not read whole");
        return Next::bad;
    }
    // A page starts with its header, or a document with its sync word.
    unsigned char first[4];
    const long got = read_some(first, sizeof first);
    if (got < 0) {
        fail(std::string("the pages cannot be read: ") + std::strerror(errno));
        return Next::bad;
    }
    // No byte at all at a page border is the regular end; one to three bytes are a broken header.
    if (got == 0)
        return Next::end;
    if (got < 4) {
        fail("the pages end early");
        return Next::bad;
    }
    uint32_t sync = 0;
    std::memcpy(&sync, first, sizeof sync);
    // The version 1 header is the shorter one; the fields it lacks then read as 0.
    std::memset(&header, 0, sizeof header);
    auto* bytes = reinterpret_cast<unsigned char*>(&header);
    std::size_t have = 0;
    if (is_sync(sync)) {
        ++streams_;
        // The sync word stands once per stream, so these three settings stay in force for its
        // later pages.
        compressed_ = sync == CUPS_RASTER_SYNCv2 || sync == CUPS_RASTER_REVSYNCv2;
        swapped_ = sync == CUPS_RASTER_REVSYNC || sync == CUPS_RASTER_REVSYNCv1 || sync == CUPS_RASTER_REVSYNCv2;
        header_size_ = sync == CUPS_RASTER_SYNCv1 || sync == CUPS_RASTER_REVSYNCv1 ? sizeof(cups_page_header_t)
                                                                                     : sizeof(cups_page_header2_t);
    } else if (streams_ == 0) {
        fail("the pages are not CUPS raster");
        return Next::bad;
    } else {
        // The next page of the same document: these are its header's first bytes.
        std::memcpy(bytes, first, sizeof first);
        have = sizeof first;
    }
    if (!read_exact(bytes + have, header_size_ - have))
        return Next::bad;
    if (swapped_) {
        // Every field from AdvanceDistance on is a 32-bit word but the last three names.
        auto* word = reinterpret_cast<unsigned char*>(&header.AdvanceDistance);
        for (int i = 0; i < 81; ++i, word += 4) {
            uint32_t v;
            std::memcpy(&v, word, 4);
            v = swap32(v);
            std::memcpy(word, &v, 4);
        }
    }
    // Where the header has enumerations the sender's words stand: each is read as a word and made one of them
    // before the header is used. A colour order or space that names none is refused; a flag counts as set
    // whatever its word; any other field reads as its first value.
    const uint32_t order = word_at(&header.cupsColorOrder);
    // Has to follow the swap: the limits hold for words in this machine's order.
    if (order > CUPS_ORDER_PLANAR || word_at(&header.cupsColorSpace) > CUPS_CSPACE_DEVICEF) {
        fail("a page's header is not sound");
        return Next::bad;
    }
    for (cups_bool_t* flag : {&header.Collate, &header.Duplex, &header.InsertSheet, &header.ManualFeed,
                              &header.MirrorPrint, &header.NegativePrint, &header.OutputFaceUp, &header.Separations,
                              &header.TraySwitch, &header.Tumble})
        set_word(flag, word_at(flag) != 0 ? 1 : 0);
    keep_within(&header.AdvanceMedia, CUPS_ADVANCE_PAGE);
    keep_within(&header.CutMedia, CUPS_CUT_PAGE);
    keep_within(&header.Jog, CUPS_JOG_SET);
    keep_within(&header.LeadingEdge, CUPS_EDGE_LEFT);
    keep_within(&header.Orientation, CUPS_ORIENT_270);
    bytes_per_line_ = header.cupsBytesPerLine;
    // Bits rounded up to bytes: 24 bits give 3, 1 bit gives 1. When colours are not interleaved, a
    // unit in the line is a single colour's value.
    bytes_per_pixel_ = order == CUPS_ORDER_CHUNKED ? (header.cupsBitsPerPixel + 7) / 8
                                                   : (header.cupsBitsPerColor + 7) / 8;
    // Planar pages send each colour as its own set of rows: height 100 with 4 colours is 400 rows.
    // The product is made in 64 bits so that it cannot wrap past the limit check.
    const uint64_t rows = order == CUPS_ORDER_PLANAR ? uint64_t(header.cupsHeight) * header.cupsNumColors
                                                     : header.cupsHeight;
    // The zero test on bytes_per_pixel_ must stand before the division. Whole pixels per line keep
    // the runs in read_row aligned, and no height may be 0 because rows_left_ of 0 marks a
    // finished page.
    if (bytes_per_line_ == 0 || bytes_per_line_ > kMaxBytesPerLine || bytes_per_pixel_ == 0
        || bytes_per_pixel_ > 30 || bytes_per_line_ % bytes_per_pixel_ != 0 || header.cupsHeight == 0
        || header.cupsHeight > kMaxRows || rows > kMaxRows) {
        rows_left_ = 0;
        fail("a page's header is not sound");
        return Next::bad;
    }
    rows_left_ = static_cast<unsigned>(rows);
    // "Clear to the end of the line" means white: 0xff where the colour space counts light, else 0.
    switch (header.cupsColorSpace) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_ADOBERGB:
        clear_byte_ = 0xff;
        break;
    default:
        clear_byte_ = 0;
        break;
    }
    // A last line may claim more repeats than its page had rows; they must not leak into this
    // page.
    repeats_left_ = 0;
    return Next::page;
}

// The caller's row must hold bytes_per_line_ bytes. Uncompressed rows go straight into it;
// compressed ones are decoded into line_, which is copied out until its repeats are used up.
bool RasterStreams::read_row(unsigned char* row)
{
    if (rows_left_ == 0)
        return fail("the page has no more rows");
    if (!compressed_) {
        if (!read_exact(row, bytes_per_line_))
            return false;
        --rows_left_;
        return true;
    }
    if (repeats_left_ == 0) {
        // A line: how often it stands, then runs of repeated pixels and of literal ones.
        line_.resize(bytes_per_line_);
        unsigned char count = 0;
        if (!read_exact(&count, 1))
            return false;
        // The byte holds the repeats less one: 0 is one row, 3 is four.
        repeats_left_ = count + 1u;
        std::size_t at = 0;
        while (at < bytes_per_line_) {
            if (!read_exact(&count, 1))
                return false;
            const std::size_t left = bytes_per_line_ - at;
            // Tested before the bit mask below, which 128 would match too.
            if (count == 128) {
                std::memset(line_.data() + at, static_cast<int>(clear_byte_), left);
                at = bytes_per_line_;
            } else if (count & 128) {
                // 129 to 255 announce literal pixels: 254 means 257 - 254 = 3, so 9 bytes at 3
                // bytes each. The cap at left keeps a run inside line_.
                const std::size_t take = std::min<std::size_t>((257u - count) * bytes_per_pixel_, left);
                if (!read_exact(line_.data() + at, take))
                    return false;
                at += take;
            } else {
                // 0 to 127 announce one pixel repeated: 4 means five copies, of which only the
                // first is in the input.
                const std::size_t take = std::min<std::size_t>((count + 1u) * bytes_per_pixel_, left);
                if (take < bytes_per_pixel_)
                    break;
                if (!read_exact(line_.data() + at, bytes_per_pixel_))
                    return false;
                // Each byte is copied from one pixel back, so the order must run forwards: it
                // reads bytes this loop has just written.
                for (std::size_t i = bytes_per_pixel_; i < take; ++i)
                    line_[at + i] = line_[at + i - bytes_per_pixel_];
                at += take;
            }
        }
    }
    std::memcpy(row, line_.data(), bytes_per_line_);
    --repeats_left_;
    --rows_left_;
    return true;
}
