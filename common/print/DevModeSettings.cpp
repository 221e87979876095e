/*
 * Translates printer settings both ways between PageSettings and the bytes of a DEVMODEW record.
 * Each row of kRules pairs a reading function with a storing one, so page_settings() and
 * from_page_settings() walk the same table in opposite directions. Reading starts from default
 * PageSettings and lets a row change only what its field value supports, so an unrecognised value
 * leaves the queue's own setting in force. Storing starts from a zeroed record and skips rows that
 * return no fields. Reading goes by the field values alone and does not consult dmFields, which
 * the storing side fills.
 */
#include "print/DevModeSettings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Sizes are in millimetres, in the direction the number implies: 3 and 4 are the same sheet
// turned, 279.4 x 431.8 and 431.8 x 279.4.
struct Paper {
    int id;
    double width;
    double height;
};

const Paper kPapers[] = {
    {1, 215.9, 279.4},  {2, 215.9, 279.4},  {3, 279.4, 431.8}, {4, 431.8, 279.4}, {5, 215.9, 355.6},
    {6, 139.7, 215.9},  {7, 184.15, 266.7}, {8, 297, 420},     {9, 210, 297},     {10, 210, 297},
    {11, 148, 210},     {12, 257, 364},     {13, 182, 257},    {14, 215.9, 330.2}, {15, 215, 275},
    {20, 104.8, 241.3}, {27, 110, 220},     {28, 162, 229},    {66, 420, 594},    {70, 105, 148},
};

// Windows' "user-defined" paper numbers: the size is in dmPaperWidth and dmPaperLength (tenths of a mm).
bool custom_paper(int paper)
{
    // Both numbers send the reader to the width and length fields. 0 is also what a blank record
    // holds, so the reader takes a size from there only when both dimensions are positive. Storing
    // uses 256.
    return paper == 0 || paper == 256;
}

using Apply = void (*)(const DevModeSettings& record, int value, PageSettings& out);
// The other direction: the fields a rule writes for the settings (field, value); none when the setting is the
// queue's own.
using Fields = std::vector<std::pair<DevModeSettings::Offset, int16_t>>;
using Store = Fields (*)(const PageSettings& settings);

// One setting's mapping. apply gets the value at offset and also the whole record, since paper
// needs two further fields. store may return several fields, and flag goes into dmFields only when
// it returns at least one.
struct Rule {
    DevModeSettings::Offset offset;
    Apply apply;
    Store store;
    uint32_t flag; // the dmFields bit of the field
};

// The Windows paper number of a size, within half a millimetre either way round; 0 when none.
int paper_number(double width, double height)
{
    for (const Paper& entry : kPapers) {
        if (entry.id == 2 || entry.id == 10)
            continue; // second names of Letter and A4
        // The tolerance absorbs rounding: 216 x 279 differs from Letter by 0.1 and 0.4 and yields
        // 1. A difference of exactly 0.5 is no match.
        if (std::fabs(entry.width - width) < 0.5 && std::fabs(entry.height - height) < 0.5)
            return entry.id;
    }
    return 0;
}

// The cap comes before the cast, so a length beyond 3276.7 mm is stored as 32767 instead of
// wrapping to a negative number. Rounding makes 215.9 mm 2159 even if the product falls just below
// it.
int16_t tenths(double mm)
{
    return static_cast<int16_t>(std::lround(std::min(mm * 10.0, 32767.0)));
}

// The one table from the sender's settings to the queue's. Fields not listed (scale, paper source, TrueType
// option, the display fields) have no counterpart on a CUPS queue.
const Rule kRules[] = {
    {DevModeSettings::dmOrientation,
     [](const DevModeSettings&, int value, PageSettings& out) {
         if (value == 1)
             out.orientation = PageSettings::Orientation::portrait;
         else if (value == 2)
             out.orientation = PageSettings::Orientation::landscape;
     },
     [](const PageSettings& in) -> Fields {
         if (in.orientation == PageSettings::Orientation::printer)
             return {};
         return {{DevModeSettings::dmOrientation,
                  int16_t(in.orientation == PageSettings::Orientation::landscape ? 2 : 1)}};
     },
     0x1},
    {DevModeSettings::dmPaperSize,
     [](const DevModeSettings& record, int value, PageSettings& out) {
         double width = 0;
         double height = 0;
         // A listed number wins over the dimension fields. For 256 with dmPaperWidth 1000 and
         // dmPaperLength 1500 the result is 100 x 150 mm; with either at 0 or below, or with an
         // unknown number, both sizes stay unset.
         if (windows_paper_size(value, width, height)) {
             out.paper_width_mm = width;
             out.paper_height_mm = height;
         } else if (custom_paper(value)) {
             const int w = record.field(DevModeSettings::dmPaperWidth);
             const int h = record.field(DevModeSettings::dmPaperLength);
             if (w > 0 && h > 0) {
                 out.paper_width_mm = w / 10.0;
                 out.paper_height_mm = h / 10.0;
             }
         }
     },
     [](const PageSettings& in) -> Fields {
         if (in.paper_width_mm <= 0 || in.paper_height_mm <= 0)
             return {};
         // A listed size goes out as its number alone, 210 x 297 as 9. Other sizes take 256 plus
         // both dimensions, 100 x 150 as 1000 and 1500 tenths.
         const int number = paper_number(in.paper_width_mm, in.paper_height_mm);
         if (number != 0)
             return {{DevModeSettings::dmPaperSize, int16_t(number)}};
         return {{DevModeSettings::dmPaperSize, int16_t(256)},
                 {DevModeSettings::dmPaperWidth, tenths(in.paper_width_mm)},
                 {DevModeSettings::dmPaperLength, tenths(in.paper_height_mm)}};
     },
     0x2 | 0x4 | 0x8},
    {DevModeSettings::dmCopies,
     [](const DevModeSettings&, int value, PageSettings& out) {
         // Zero, negative and oversized counts leave copies at 0, the queue's own.
         if (value > 0 && value <= DevModeSettings::kMaxCopies)
             out.copies = value;
     },
     [](const PageSettings& in) -> Fields {
         if (in.copies <= 0 || in.copies > DevModeSettings::kMaxCopies)
             return {};
         return {{DevModeSettings::dmCopies, int16_t(in.copies)}};
     },
     0x100},
    {DevModeSettings::dmPrintQuality,
     [](const DevModeSettings&, int value, PageSettings& out) {
         // Negative values are quality grades, not resolutions.
         if (value > 0)
             out.resolution_dpi = value;
     },
     [](const PageSettings& in) -> Fields {
         // The upper limit is what an int16_t field holds. The one resolution goes into both axis
         // fields, while reading takes it from dmPrintQuality.
         if (in.resolution_dpi <= 0 || in.resolution_dpi > 32767)
             return {};
         return {{DevModeSettings::dmPrintQuality, int16_t(in.resolution_dpi)},
                 {DevModeSettings::dmYResolution, int16_t(in.resolution_dpi)}};
     },
     0x400 | 0x2000},
    {DevModeSettings::dmColor,
     [](const DevModeSettings&, int value, PageSettings& out) {
         if (value == 1)
             out.colour = PageSettings::Colour::grayscale;
         else if (value == 2)
             out.colour = PageSettings::Colour::colour;
     },
     [](const PageSettings& in) -> Fields {
         if (in.colour == PageSettings::Colour::printer)
             return {};
         return {{DevModeSettings::dmColor, int16_t(in.colour == PageSettings::Colour::colour ? 2 : 1)}};
     },
     0x800},
    {DevModeSettings::dmDuplex,
     [](const DevModeSettings&, int value, PageSettings& out) {
         // Numbers outside 1 to 3 keep Duplex::printer.
         if (value == 1)
             out.duplex = PageSettings::Duplex::none;
         else if (value == 2)
             out.duplex = PageSettings::Duplex::long_edge;
         else if (value == 3)
             out.duplex = PageSettings::Duplex::short_edge;
     },
     [](const PageSettings& in) -> Fields {
         switch (in.duplex) {
         case PageSettings::Duplex::none:
             return {{DevModeSettings::dmDuplex, 1}};
         case PageSettings::Duplex::long_edge:
             return {{DevModeSettings::dmDuplex, 2}};
         case PageSettings::Duplex::short_edge:
             return {{DevModeSettings::dmDuplex, 3}};
         default:
             return {};
         }
     },
     0x1000},
    {DevModeSettings::dmCollate,
     [](const DevModeSettings&, int value, PageSettings& out) {
         // 0 is also what a record that never set the field holds.
         if (value == 1)
             out.collate = 1;
     },
     [](const PageSettings& in) -> Fields {
         if (in.collate < 0)
             return {};
         // Off is stored as 0, so only its dmFields bit tells it from a field left alone.
         return {{DevModeSettings::dmCollate, int16_t(in.collate == 1 ? 1 : 0)}};
     },
     0x8000},
};

} // namespace

bool windows_paper_size(int paper, double& width_mm, double& height_mm)
{
    for (const Paper& entry : kPapers) {
        if (entry.id == paper) {
            width_mm = entry.width;
            height_mm = entry.height;
            return true;
        }
    }
    return false;
}

// Only the fixed part is kept: a 300-byte record is trimmed to 220. A shorter one stays as it is,
// present() turns false and its fields read as 0.
DevModeSettings::DevModeSettings(std::string bytes)
    : bytes_(std::move(bytes))
{
    if (bytes_.size() > kSize)
        bytes_.resize(kSize);
}

int16_t DevModeSettings::field(Offset offset) const
{
    if (!present() || offset + 2 > bytes_.size())
        return 0;
    // Without the unsigned char casts a byte from 0x80 up could be sign-extended and spoil the OR.
    // Bytes 58 02 (hex) give 0x0258, which is 600; FC FF gives 65532, which the last cast turns
    // into -4.
    const auto low = static_cast<unsigned char>(bytes_[offset]);
    const auto high = static_cast<unsigned char>(bytes_[offset + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

PageSettings DevModeSettings::page_settings() const
{
    PageSettings out;
    if (!present())
        return out;
    for (const Rule& rule : kRules)
        rule.apply(*this, field(rule.offset), out);
    return out;
}

// Fills in dmSize and the given fields only, so dmFields stays 0. A field given twice keeps its
// last value.
std::string DevModeSettings::make(std::initializer_list<std::pair<Offset, int16_t>> fields)
{
    std::string bytes(kSize, '\0');
    // 220 fits in one byte, so the high byte of dmSize stays 0.
    bytes[68] = static_cast<char>(kSize & 0xff); // dmSize
    for (const auto& item : fields) {
        const auto value = static_cast<uint16_t>(item.second);
        bytes[item.first] = static_cast<char>(value & 0xff);
        bytes[item.first + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

std::string DevModeSettings::from_page_settings(const PageSettings& settings, const std::u16string& device)
{
    std::string bytes(kSize, '\0');
    auto put16 = [&](std::size_t at, uint16_t value) {
        bytes[at] = static_cast<char>(value & 0xff);
        bytes[at + 1] = static_cast<char>(value >> 8);
    };
    // dmDeviceName: 32 UTF-16 units with the terminating zero.
    for (std::size_t i = 0; i < device.size() && i < 31; ++i)
        put16(i * 2, static_cast<uint16_t>(device[i]));
    // The name fills bytes 0 to 61 at most; 62 and 63 stay zero as its terminator, and the header
    // numbers start here.
    put16(64, 0x0401); // dmSpecVersion
    put16(68, static_cast<uint16_t>(kSize));
    uint32_t flags = 0;
    for (const Rule& rule : kRules) {
        const Fields fields = rule.store(settings);
        // An empty list means the queue's own setting: neither a field nor its flag is written.
        if (fields.empty())
            continue;
        flags |= rule.flag;
        for (const auto& field : fields)
            put16(field.first, static_cast<uint16_t>(field.second));
    }
    // dmFields, low byte first. Settings with only two copies and colour chosen give 0x100 | 0x800
    // = 0x900, stored as 00 09 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[72 + i] = static_cast<char>((flags >> (8 * i)) & 0xff);
    return bytes;
}
