#include "printing/BmpToEmf.h"

#include "ByteOrder.h"

#include "qt/LocalCodePage.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <uemf.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Without a resolution in the file the picture is taken at the screen's 96 dots per inch.
constexpr int kDefaultDotsPerMeter = 3780;
// A page at 600 dpi on A3 has 70 million pixels; a header claiming far more is not a page.
constexpr quint64 kMaxPixels = 256u << 20;
// One record holds the whole picture; its size is a 32-bit count, kept well below the limit.
constexpr quint64 kMaxBitsBytes = 0x7F000000u;
// Header fields that are only known once all records are there.
constexpr int kHeaderBytesOffset = 48;
constexpr int kHeaderRecordsOffset = 52;
constexpr int kHeaderHandlesOffset = 56;

// libUEMF allocates records with malloc; they are ours to free.
struct Record {
    char* data = nullptr;
    ~Record() { std::free(data); }
    uint32_t size() const { return reinterpret_cast<const U_EMR*>(data)->nSize; }
};

// The picture as DIB rows, bottom row first, each padded to 32 bits, with the colour table of indexed pictures.
struct DibBits {
    int bit_count = 24;
    std::vector<U_RGBQUAD> colours;
    std::vector<char> bits;
};

bool make_dib(const QImage& source, DibBits& dib)
{
    QImage image;
    if (source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Mono ||
        source.format() == QImage::Format_MonoLSB) {
        image = source.format() == QImage::Format_MonoLSB ? source.convertToFormat(QImage::Format_Mono) : source;
        dib.bit_count = image.depth();
        for (QRgb colour : image.colorTable())
            dib.colours.push_back(rgbquad_set(uint8_t(qRed(colour)), uint8_t(qGreen(colour)), uint8_t(qBlue(colour)), 0));
        if (dib.colours.empty() || dib.colours.size() > (std::size_t(1) << dib.bit_count))
            return false;
    } else {
        // A page is paper: what is transparent prints as white.
        QImage flat(source.size(), QImage::Format_RGB888);
        flat.fill(Qt::white);
        {
            QPainter painter(&flat);
            painter.drawImage(0, 0, source);
        }
        image = flat;
        dib.bit_count = 24;
    }
    const quint64 width = quint64(image.width());
    const quint64 row_bytes = ((width * quint64(dib.bit_count) + 31) / 32) * 4;
    const quint64 total = row_bytes * quint64(image.height());
    if (total == 0 || total > kMaxBitsBytes)
        return false;
    dib.bits.assign(std::size_t(total), 0);
    const std::size_t used = std::size_t((width * quint64(dib.bit_count) + 7) / 8);
    for (int y = 0; y < image.height(); ++y) {
        char* row = dib.bits.data() + std::size_t(row_bytes) * std::size_t(image.height() - 1 - y);
        const uchar* line = image.constScanLine(y);
        if (dib.bit_count == 24) {
            // QImage keeps red first, a DIB blue first.
            for (quint64 x = 0; x < width; ++x) {
                row[3 * x] = char(line[3 * x + 2]);
                row[3 * x + 1] = char(line[3 * x + 1]);
                row[3 * x + 2] = char(line[3 * x]);
            }
        } else {
            std::memcpy(row, line, used);
        }
    }
    return true;
}

// Whether the file holds all the pixel data its headers announce. Qt's reader turns a cut bitmap into a
// picture whose missing rows are blank, which would print as a page with nothing on it.
bool bitmap_is_whole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(38);
    if (head.size() < 26 || !head.startsWith("BM"))
        return false;
    const quint64 file_size = quint64(file.size());
    const quint64 offset = get_le32(head.constData() + 10);
    const uint32_t header_size = get_le32(head.constData() + 14);
    quint64 width = 0;
    quint64 height = 0;
    quint64 bits = 0;
    uint32_t compression = 0;
    uint32_t image_size = 0;
    if (header_size == 12) {
        width = get_le16(head.constData() + 18);
        height = get_le16(head.constData() + 20);
        bits = get_le16(head.constData() + 24);
    } else if (header_size >= 40 && head.size() >= 38) {
        const int32_t signed_height = int32_t(get_le32(head.constData() + 22));
        width = get_le32(head.constData() + 18);
        height = quint64(signed_height < 0 ? -int64_t(signed_height) : int64_t(signed_height));
        bits = get_le16(head.constData() + 28);
        compression = get_le32(head.constData() + 30);
        image_size = get_le32(head.constData() + 34);
    } else {
        return false;
    }
    if (width == 0 || height == 0 || width * height > kMaxPixels)
        return false;
    const bool uncompressed = compression == 0 || compression == 3;
    const quint64 needed = uncompressed ? ((width * bits + 31) / 32) * 4 * height : image_size;
    return offset + needed <= file_size;
}

} // namespace

QByteArray emf_from_image(const QImage& picture)
{
    if (picture.isNull())
        return {};
    DibBits dib;
    if (!make_dib(picture, dib))
        return {};

    const int width = picture.width();
    const int height = picture.height();
    const int dpm_x = picture.dotsPerMeterX() > 0 ? picture.dotsPerMeterX() : kDefaultDotsPerMeter;
    const int dpm_y = picture.dotsPerMeterY() > 0 ? picture.dotsPerMeterY() : kDefaultDotsPerMeter;

    const U_RECTL bounds = rectl_set(point32_set(0, 0), point32_set(width - 1, height - 1));
    // The frame is in hundredths of a millimetre, inclusive, at the picture's own resolution.
    const auto hundredths = [](int pixels, int dpm) {
        return int32_t(std::max<double>(0.0, std::llround(pixels * 100000.0 / dpm) - 1.0));
    };
    const U_RECTL frame =
        rectl_set(point32_set(0, 0), point32_set(hundredths(width, dpm_x), hundredths(height, dpm_y)));
    // The reference device is one square metre at the picture's resolution, so that readers turning pixels
    // into millimetres get the resolution exactly.
    Record header {U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr, sizel_set(dpm_x, dpm_y),
                                   sizel_set(1000, 1000), 0)};

    const U_BITMAPINFOHEADER info_header =
        bitmapinfoheader_set(width, height, 1, uint16_t(dib.bit_count), U_BI_RGB, uint32_t(dib.bits.size()), dpm_x,
                             dpm_y, uint32_t(dib.colours.size()), 0);
    PU_BITMAPINFO info = bitmapinfo_set(info_header, dib.colours.empty() ? nullptr : dib.colours.data());
    Record picture_record {U_EMRSTRETCHDIBITS_set(bounds, point32_set(0, 0), point32_set(width, height),
                                                  point32_set(0, 0), point32_set(width, height),
                                                  U_DIB_RGB_COLORS, U_SRCCOPY, info,
                                                  uint32_t(dib.bits.size()), dib.bits.data())};
    std::free(info);

    EMFTRACK track {};
    Record end {U_EMREOF_set(0, nullptr, &track)};
    if (!header.data || !picture_record.data || !end.data)
        return {};

    const quint64 total = quint64(header.size()) + picture_record.size() + end.size();
    if (total > std::numeric_limits<int>::max())
        return {};
    QByteArray bytes;
    bytes.reserve(int(total));
    bytes.append(header.data, int(header.size()));
    bytes.append(picture_record.data, int(picture_record.size()));
    bytes.append(end.data, int(end.size()));
    put_le32(bytes.data() + kHeaderBytesOffset, uint32_t(total));
    put_le32(bytes.data() + kHeaderRecordsOffset, 3);
    // Handle 0 is the metafile itself; no other object is made.
    bytes[kHeaderHandlesOffset] = 1;
    bytes[kHeaderHandlesOffset + 1] = 0;
    return bytes;
}

int convert_bmp_to_emf(const std::string& bmp_path, const std::string& emf_path)
{
    bool bmp_ok = false;
    bool emf_ok = false;
    const QString bmp = QString::fromStdString(local_to_utf8(bmp_path, &bmp_ok));
    const QString emf = QString::fromStdString(local_to_utf8(emf_path, &emf_ok));
    if (!bmp_ok || !emf_ok || bmp.isEmpty() || emf.isEmpty())
        return 0;

    // Only a whole bitmap file, whatever its name says otherwise.
    if (!bitmap_is_whole(bmp))
        return 0;
    QImageReader reader(bmp, "bmp");
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    const QByteArray bytes = emf_from_image(picture);
    if (bytes.isEmpty())
        return 0;

    QSaveFile file(emf);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return 0;
    }
    return file.commit() ? 1 : 0;
}
