// Bitmap pages recorded into metafiles: what libUEMF reads back must be the picture, pixel for pixel.
#include "printing/BmpToEmf.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <uemf.h>
#include <uemf_safe.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The low byte goes first, as bitmap files keep numbers whatever the machine's own order: 24
// becomes 18 00.
void put16(std::string& s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}
// Builds the number from its last byte down. The cast to uint8_t keeps a byte such as 0xEA from
// being sign-extended. The range is not checked here, so callers make sure that four bytes follow
// the offset.
uint32_t get32(const QByteArray& b, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(b[at + i]);
    return v;
}

// A bitmap file written by hand (not by Qt, which reads it): 24-bit, or 8-bit or 1-bit with a palette; bottom-up unless
// top_down. pixel(x, y) counts y from the top.
std::string bmp_file(int width, int height, int bits, const std::vector<Rgb>& palette, bool top_down,
                     const std::function<int(int, int)>& pixel)
{
    // Rows are rounded up to whole groups of four bytes. Five 24-bit pixels are 120 bits, (120 +
    // 31) / 32 = 4 groups or 16 bytes, the last one padding; at 8 bits the row takes 8 bytes, at 1
    // bit 4.
    const int row = ((width * bits + 31) / 32) * 4;
    const uint32_t table = uint32_t(palette.size()) * 4;
    // Pixels begin after the 14-byte file header, the 40-byte info header and four bytes per
    // palette entry: at 54 without a palette, at 1078 with 256 colours.
    const uint32_t offset = 14 + 40 + table;
    std::string s = "BM";
    put32(s, offset + uint32_t(row * height));
    put32(s, 0);
    put32(s, offset);
    put32(s, 40);
    put32(s, uint32_t(width));
    // A negative height marks rows stored from the top; -3 is written as FD FF FF FF. The size
    // fields keep using the positive height.
    put32(s, uint32_t(top_down ? -height : height));
    put16(s, 1);
    put16(s, uint16_t(bits));
    // Compression 0 means plain pixels. This field lies at byte 30, the width at 18 and the height
    // at 22; the giant picture further down patches these places, so the field order here must
    // hold.
    put32(s, 0);
    put32(s, uint32_t(row * height));
    put32(s, 11811); // 300 dpi
    put32(s, 11811);
    put32(s, uint32_t(palette.size()));
    put32(s, 0);
    for (const Rgb& c : palette) {
        s += char(c.b);
        s += char(c.g);
        s += char(c.r);
        s += char(0);
    }
    for (int i = 0; i < height; ++i) {
        // i counts rows in file order and y from the top: with three rows stored bottom-up, i = 0
        // asks for y = 2.
        const int y = top_down ? i : height - 1 - i;
        std::string line(std::size_t(row), '\0');
        for (int x = 0; x < width; ++x) {
            const int v = pixel(x, y);
            if (bits == 1) {
                // The leftmost pixel takes the top bit: x = 0 shifts by 7, x = 4 by 3. The value
                // must be 0 or 1, or it would spill into its neighbours.
                line[std::size_t(x / 8)] = char(line[std::size_t(x / 8)] | (v << (7 - x % 8)));
            } else if (bits == 8) {
                line[std::size_t(x)] = char(v);
            } else {
                line[std::size_t(3 * x)] = char(v & 0xFF);
                line[std::size_t(3 * x + 1)] = char((v >> 8) & 0xFF);
                line[std::size_t(3 * x + 2)] = char((v >> 16) & 0xFF);
            }
        }
        s += line;
    }
    return s;
}

bool write_file(const QString& path, const std::string& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

struct ReadBack {
    std::vector<uint32_t> types;
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // top row first
    std::string first_dib_row;
    int bit_count = 0;
};

// Walks the records the way a reader does, with libUEMF's own checks, and decodes the picture with libUEMF.
ReadBack read_emf(const QByteArray& bytes)
{
    ReadBack back;
    int at = 0;
    while (at + 8 <= bytes.size()) {
        const char* record = bytes.constData() + at;
        const uint32_t type = get32(bytes, at);
        const uint32_t size = get32(bytes, at + 4);
        EXPECT_GE(size, 8u);
        EXPECT_LE(at + int64_t(size), bytes.size());
        // The expectations above record a failure but do not stop the walk, so this does. A size
        // of 0 would hold the loop on one record forever, and a size past the end would let the
        // reads below leave the buffer.
        if (size < 8 || at + int64_t(size) > bytes.size())
            break;
        EXPECT_TRUE(U_emf_record_safe(record)) << "record " << type;
        back.types.push_back(type);
        if (type == U_EMR_STRETCHDIBITS) {
            const auto* dib = reinterpret_cast<const U_EMRSTRETCHDIBITS*>(record);
            EXPECT_EQ(dib->dwRop, uint32_t(U_SRCCOPY));
            // Offsets inside a record count from the record's own start, not from the start of the
            // metafile.
            back.bit_count = reinterpret_cast<const U_BITMAPINFOHEADER*>(record + dib->offBmiSrc)->biBitCount;
            const char* px = nullptr;
            const U_RGBQUAD* ct = nullptr;
            uint32_t colours = 0, w = 0, h = 0, colortype = 0, invert = 0;
            // px and ct are set to places inside the record, so they are not freed and are good
            // only as long as bytes lives. The result is the compression kind, expected to be
            // plain.
            EXPECT_EQ(get_DIB_params(record, dib->offBitsSrc, dib->offBmiSrc, &px, &ct, &colours, &w, &h,
                                     &colortype, &invert),
                      U_BI_RGB);
            // The target is as large as the source in pixels, so the picture is drawn one to one.
            EXPECT_EQ(dib->cDest.x, int32_t(w));
            EXPECT_EQ(dib->cDest.y, int32_t(h));
            char* rgba = nullptr;
            // Allocates rgba with four bytes per pixel, which this function must free. A colour
            // count above 0 makes it look pixels up in the table.
            EXPECT_EQ(DIB_to_RGBA(px, ct, int(colours), &rgba, int(w), int(h), colortype, colours > 0, invert), 0);
            back.width = int(w);
            back.height = int(h);
            back.first_dib_row = std::string(px, std::size_t(((w * 24 + 31) / 32) * 4));
            // libUEMF hands the rows over bottom row first, as the metafile keeps them.
            for (uint32_t y = 0; rgba && y < h; ++y) {
                const char* line = rgba + std::size_t(4) * w * (h - 1 - y);
                for (uint32_t x = 0; x < w; ++x)
                    back.pixels.push_back({uint8_t(line[4 * x]), uint8_t(line[4 * x + 1]), uint8_t(line[4 * x + 2])});
            }
            std::free(rgba);
        }
        at += int(size);
    }
    // Fails when the walk broke off early or when stray bytes follow the last whole record.
    EXPECT_EQ(at, bytes.size());
    return back;
}

// Red depends on the column alone and green on the row alone, and neither wraps at 5 x 3, so a
// swapped channel or a flipped row shows. Pixel (4, 2) is 163, 145, 158.
Rgb colour_at(int x, int y)
{
    return {uint8_t(40 * x + 3), uint8_t(70 * y + 5), uint8_t((x * 31 + y * 17) & 0xFF)};
}

} // namespace

TEST(BmpToEmf, PicturesComeBackWithTheirSizeAndPixels)
{
    // Widths that need row padding in both the bitmap and the metafile.
    constexpr int kWidth = 5;
    constexpr int kHeight = 3;
    std::vector<Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    // Pixel (4, 2) gives 350 & 0xFF = 94, which the palette turns into 94, 161, 146. No two
    // entries share a colour, so a wrong index cannot pass.
    const auto index_at = [](int x, int y) { return (x * 37 + y * 101) & 0xFF; };
    const auto packed = [](int x, int y) {
        const Rgb c = colour_at(x, y);
        return int(c.b) | int(c.g) << 8 | int(c.r) << 16;
    };
    const std::vector<Rgb> mono = {{0, 0, 0}, {255, 255, 255}};
    const auto ink = [](int x, int y) { return (x + y) % 3 == 0 ? 0 : 1; };
    struct Case {
        const char* name;
        std::string bmp;
        std::function<Rgb(int, int)> expected;
        int bit_count; // what the metafile keeps
    };
    const std::vector<Case> cases = {
        {"24-bit", bmp_file(kWidth, kHeight, 24, {}, false, packed), colour_at, 24},
        {"8-bit palette", bmp_file(kWidth, kHeight, 8, palette, false, index_at),
         [&](int x, int y) { return palette[std::size_t(index_at(x, y))]; }, 8},
        {"top-down", bmp_file(kWidth, kHeight, 24, {}, true, packed), colour_at, 24},
        {"top-down 8-bit", bmp_file(kWidth, kHeight, 8, palette, true, index_at),
         [&](int x, int y) { return palette[std::size_t(index_at(x, y))]; }, 8},
        {"1-bit", bmp_file(kWidth, kHeight, 1, mono, false, ink),
         [&](int x, int y) { return mono[std::size_t(ink(x, y))]; }, 1},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bmp = dir.filePath("page.bmp");
        const QString emf = dir.filePath("page.emf");
        // The cases share one file name; removing the last result keeps it from passing for this
        // one's.
        QFile::remove(emf);
        ASSERT_TRUE(write_file(bmp, c.bmp));
        ASSERT_EQ(convert_bmp_to_emf(bmp.toStdString(), emf.toStdString()), 1);

        QFile file(emf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The header a reader checks first: signature, total size, record count, bounds in pixels.
        ASSERT_GE(bytes.size(), 108);
        EXPECT_EQ(get32(bytes, 0), 1u);
        EXPECT_EQ(bytes.mid(40, 4), QByteArray(" EMF"));
        EXPECT_EQ(get32(bytes, 48), uint32_t(bytes.size()));
        EXPECT_EQ(get32(bytes, 52), 3u);
        // The bounds include their last pixel, so a width of 5 runs from 0 to 4.
        EXPECT_EQ(get32(bytes, 16), uint32_t(kWidth - 1));
        EXPECT_EQ(get32(bytes, 20), uint32_t(kHeight - 1));
        // 300 dpi: five pixels are 0.42 mm.
        EXPECT_EQ(get32(bytes, 32), 41u);
        // The closing record is 20 bytes long and starts with its type, 14.
        EXPECT_EQ(get32(bytes, bytes.size() - 20), 14u);

        const ReadBack back = read_emf(bytes);
        EXPECT_EQ(back.types, (std::vector<uint32_t> {U_EMR_HEADER, U_EMR_STRETCHDIBITS, U_EMR_EOF}));
        ASSERT_EQ(back.width, kWidth);
        ASSERT_EQ(back.height, kHeight);
        EXPECT_EQ(back.bit_count, c.bit_count);
        ASSERT_EQ(back.pixels.size(), std::size_t(kWidth * kHeight));
        if (std::string(c.name) == "24-bit") {
            // Read without libUEMF: the stored bitmap starts with the bottom row, blue first.
            const Rgb bottom_left = colour_at(0, kHeight - 1);
            // The bottom-left colour is 3, 145, 34, so the stored bytes are 34, 145, 3.
            EXPECT_EQ(back.first_dib_row.substr(0, 3),
                      std::string({char(bottom_left.b), char(bottom_left.g), char(bottom_left.r)}));
        }
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                EXPECT_TRUE(back.pixels[std::size_t(y * kWidth + x)] == c.expected(x, y)) << x << "," << y;
    }
}

TEST(BmpToEmf, AnUnreadablePictureFailsAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 54 bytes of headers and four rows of 12 make 102 bytes; the cut at 60 leaves both headers
    // and six bytes of pixels.
    const std::string good = bmp_file(4, 4, 24, {}, false, [](int, int) { return 0x123456; });
    // A compressed picture whose header claims 60000 x 60000 pixels in a few bytes.
    std::string giant = bmp_file(4, 4, 8, {{0, 0, 0}, {255, 255, 255}}, false, [](int, int) { return 1; });
    // 60000 is 0xEA60. The explicit length of 8 is needed because the zero bytes would otherwise
    // end the string.
    giant.replace(18, 8, std::string("\x60\xea\x00\x00\x60\xea\x00\x00", 8));
    // Sets compression 1, run-length coding for 8-bit pixels, and a data size of 16 bytes.
    giant.replace(30, 8, std::string("\x01\x00\x00\x00\x10\x00\x00\x00", 8));
    struct Case {
        const char* name;
        std::string bytes; // empty name: no file at all
        // Decides whether the file is written at all: "missing" and "empty" both have no bytes and
        // differ only here.
        bool present;
    };
    const Case cases[] = {
        {"missing", "", false},
        {"empty", "", true},
        {"not a bitmap", "hello, this is text", true},
        {"cut short", good.substr(0, 60), true},
        {"giant", giant, true},
        // A picture file of another kind named .bmp is not a bitmap.
        {"png named bmp", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bmp = dir.filePath("page.bmp");
        const QString emf = dir.filePath("page.emf");
        QFile::remove(bmp);
        QFile::remove(emf);
        if (c.present) {
            ASSERT_TRUE(write_file(bmp, c.bytes));
        }
        EXPECT_EQ(convert_bmp_to_emf(bmp.toStdString(), emf.toStdString()), 0);
        EXPECT_FALSE(QFile::exists(emf));
        // Looks for any name containing "emf", hidden ones too, so a leftover under a temporary
        // name of that kind is also caught.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("emf").size(), 0);
    }
    // A folder that cannot hold the metafile fails the same way.
    ASSERT_TRUE(write_file(dir.filePath("page.bmp"), good));
    ASSERT_TRUE(write_file(dir.filePath("plain"), "x"));
    EXPECT_EQ(convert_bmp_to_emf(dir.filePath("page.bmp").toStdString(), dir.filePath("plain/page.emf").toStdString()),
              0);
}
