// The backend's reading of a job's raster: documents one after another on one input, each its own stream as
// libcups writes it (plain, compressed, PWG in the other byte order), every page and row read back as written
// and the streams counted; an input that is not raster, or ends inside a page, is an error, not fewer pages.
#include "RasterStreams.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Page {
    unsigned width;
    unsigned height;
    bool colour;
};

// The pixel byte at x, y of a page: runs, literal stretches, white and repeated rows, so that every kind of
// compressed run occurs.
unsigned char pixel(const Page& page, unsigned x, unsigned y, unsigned document)
{
    if (y % 5 == 4)
        return 0xff;
    if (y % 5 == 1)
        return pixel(page, x, y - 1, document);
    return static_cast<unsigned char>(x < page.width / 2 ? (x * 7 + y * 3 + document) : (y + document) * 11);
}

cups_page_header2_t header_of(const Page& page)
{
    cups_page_header2_t header {};
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = page.colour ? 24 : 8;
    header.cupsBytesPerLine = page.width * (page.colour ? 3 : 1);
    header.cupsColorSpace = page.colour ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsNumColors = page.colour ? 3 : 1;
    header.HWResolution[0] = header.HWResolution[1] = 150;
    header.PageSize[0] = 96;
    header.PageSize[1] = 48;
    return header;
}

std::vector<unsigned char> row_of(const Page& page, unsigned y, unsigned document)
{
    std::vector<unsigned char> row(page.width * (page.colour ? 3 : 1));
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = pixel(page, static_cast<unsigned>(i), y, document);
    return row;
}

// Each document one stream of its pages, one after another in a file; its path.
std::string write_documents(const std::vector<std::vector<Page>>& documents, cups_mode_t mode)
{
    char path[] = "/tmp/vl_raster_streams.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    for (std::size_t d = 0; d < documents.size(); ++d) {
        cups_raster_t* raster = cupsRasterOpen(fd, mode);
        for (const Page& page : documents[d]) {
            cups_page_header2_t header = header_of(page);
            cupsRasterWriteHeader2(raster, &header);
            for (unsigned y = 0; y < page.height; ++y) {
                std::vector<unsigned char> row = row_of(page, y, static_cast<unsigned>(d));
                cupsRasterWritePixels(raster, row.data(), static_cast<unsigned>(row.size()));
            }
        }
        cupsRasterClose(raster);
    }
    ::close(fd);
    return path;
}

// The read end of a pipe that holds bytes and then ends; -1 when it cannot be made.
int input_of(const std::string& bytes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const bool written = ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fds[1]);
    if (!written) {
        ::close(fds[0]);
        return -1;
    }
    return fds[0];
}

} // namespace

TEST(RasterStreams, EveryDocumentAndPageIsReadBackInEveryFormat)
{
    const std::vector<std::vector<Page>> documents = {
        {{200, 20, false}, {131, 11, true}},
        {{57, 9, true}},
        {{300, 15, false}, {3, 7, false}},
    };
    const struct {
        const char* name;
        cups_mode_t mode;
    } formats[] = {
        {"plain", CUPS_RASTER_WRITE},
        {"compressed", CUPS_RASTER_WRITE_COMPRESSED},
        {"PWG", CUPS_RASTER_WRITE_PWG},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const std::string path = write_documents(documents, format.mode);
        ASSERT_FALSE(path.empty());
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        RasterStreams raster(::fileno(file));
        for (std::size_t d = 0; d < documents.size(); ++d) {
            for (const Page& page : documents[d]) {
                SCOPED_TRACE(testing::Message() << "document " << d << " page " << page.width);
                cups_page_header2_t header;
                ASSERT_EQ(raster.next_page(header), RasterStreams::Next::page) << raster.error();
                EXPECT_EQ(raster.streams(), static_cast<int>(d + 1));
                EXPECT_EQ(header.cupsWidth, page.width);
                EXPECT_EQ(header.cupsHeight, page.height);
                EXPECT_EQ(header.cupsBitsPerPixel, page.colour ? 24u : 8u);
                EXPECT_EQ(header.HWResolution[0], 150u);
                std::vector<unsigned char> row(header.cupsBytesPerLine);
                for (unsigned y = 0; y < page.height; ++y) {
                    ASSERT_TRUE(raster.read_row(row.data())) << raster.error();
                    ASSERT_EQ(row, row_of(page, y, static_cast<unsigned>(d))) << "row " << y;
                }
            }
        }
        cups_page_header2_t header;
        EXPECT_EQ(raster.next_page(header), RasterStreams::Next::end);
        EXPECT_EQ(raster.streams(), 3);
        std::fclose(file);
        ::unlink(path.c_str());
    }
}

TEST(RasterStreams, InputThatIsNotWholeRasterIsAnError)
{
    const std::string path = write_documents({{{200, 20, false}}}, CUPS_RASTER_WRITE_COMPRESSED);
    ASSERT_FALSE(path.empty());
    std::string whole;
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            whole.append(buffer, n);
        std::fclose(file);
        ::unlink(path.c_str());
    }
    const struct {
        const char* what;
        std::string bytes;
        int pages; // read whole before the error
        RasterStreams::Next last;
    } cases[] = {
        {"nothing at all", "", 0, RasterStreams::Next::end},
        {"a text document", "hello, printer\n", 0, RasterStreams::Next::bad},
        {"a stream cut inside its page", whole.substr(0, whole.size() - 10), 0, RasterStreams::Next::bad},
        {"a stream cut inside a header", whole.substr(0, 100), 0, RasterStreams::Next::bad},
        {"a whole stream and stray bytes", whole + "xy", 1, RasterStreams::Next::bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int input = input_of(c.bytes);
        ASSERT_GE(input, 0);
        RasterStreams raster(input);
        int pages = 0;
        RasterStreams::Next next;
        cups_page_header2_t header;
        bool rows = true;
        while ((next = raster.next_page(header)) == RasterStreams::Next::page) {
            std::vector<unsigned char> row(header.cupsBytesPerLine);
            for (unsigned y = 0; rows && y < header.cupsHeight; ++y)
                rows = raster.read_row(row.data());
            if (!rows)
                break;
            ++pages;
        }
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(rows ? next : RasterStreams::Next::bad, c.last);
        if (c.last == RasterStreams::Next::bad) {
            EXPECT_FALSE(raster.error().empty());
        }
        ::close(input);
    }
}

// What libcups's writer never writes but other writers may: a version 1 stream (its shorter header), and the
// compressed code that clears the rest of a line to white, which is 0xff where the colour space counts light
// and 0 where it counts ink.
TEST(RasterStreams, VersionOneStreamsAndClearedLinesReadAsLibcupsReadsThem)
{
    auto header_bytes = [](cups_cspace_t space, std::size_t size) {
        cups_page_header2_t header = header_of({4, 2, false});
        header.cupsColorSpace = space;
        return std::string(reinterpret_cast<const char*>(&header), size);
    };
    auto sync = [](uint32_t word) { return std::string(reinterpret_cast<const char*>(&word), 4); };
    // A line standing twice: one pixel 0x10 (a run of one), then cleared.
    const std::string cleared = std::string("\x01\x00\x10\x80", 4);
    const struct {
        const char* what;
        std::string bytes;
        std::vector<unsigned char> row; // both rows
    } cases[] = {
        {"version 1, plain", sync(CUPS_RASTER_SYNCv1) + header_bytes(CUPS_CSPACE_K, sizeof(cups_page_header_t))
                                 + "\x01\x02\x03\x04\x01\x02\x03\x04",
         {1, 2, 3, 4}},
        {"cleared in grey that counts light",
         sync(CUPS_RASTER_SYNCv2) + header_bytes(CUPS_CSPACE_SW, sizeof(cups_page_header2_t)) + cleared,
         {0x10, 0xff, 0xff, 0xff}},
        {"cleared in grey that counts ink",
         sync(CUPS_RASTER_SYNCv2) + header_bytes(CUPS_CSPACE_K, sizeof(cups_page_header2_t)) + cleared,
         {0x10, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int input = input_of(c.bytes);
        ASSERT_GE(input, 0);
        RasterStreams raster(input);
        cups_page_header2_t header;
        ASSERT_EQ(raster.next_page(header), RasterStreams::Next::page) << raster.error();
        std::vector<unsigned char> row(4);
        for (int y = 0; y < 2; ++y) {
            ASSERT_TRUE(raster.read_row(row.data())) << raster.error();
            EXPECT_EQ(row, c.row) << "row " << y;
        }
        EXPECT_EQ(raster.next_page(header), RasterStreams::Next::end);
        EXPECT_EQ(raster.streams(), 1);
        ::close(input);

        // libcups reads the same.
        const int again = input_of(c.bytes);
        ASSERT_GE(again, 0);
        cups_raster_t* cups = cupsRasterOpen(again, CUPS_RASTER_READ);
        ASSERT_NE(cups, nullptr);
        ASSERT_TRUE(cupsRasterReadHeader2(cups, &header));
        for (int y = 0; y < 2; ++y) {
            ASSERT_EQ(cupsRasterReadPixels(cups, row.data(), 4), 4u);
            EXPECT_EQ(row, c.row) << "libcups, row " << y;
        }
        cupsRasterClose(cups);
        ::close(again);
    }
}
