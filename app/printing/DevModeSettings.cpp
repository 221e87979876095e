/*
 * Translates a sender's binary printer settings record into page settings for a print queue.
 * page_settings walks one table of rules, each pairing a field's offset with a function that
 * writes to the result only for values it accepts; otherwise the defaults of PageSettings stand.
 * field reads the 16-bit numbers and yields 0 for missing ones, and make builds a record in the
 * same byte order.
 */
#include "printing/DevModeSettings.h"

namespace {

// One paper number with its width and height in millimetres.
struct Paper {
    int id;
    double width;
    double height;
};

// Width comes first as the sheet is used, so 4 is 3 turned sideways.
const Paper kPapers[] = {
    {1, 215.9, 279.4},  {2, 215.9, 279.4},  {3, 279.4, 431.8}, {4, 431.8, 279.4}, {5, 215.9, 355.6},
    {6, 139.7, 215.9},  {7, 184.15, 266.7}, {8, 297, 420},     {9, 210, 297},     {10, 210, 297},
    {11, 148, 210},     {12, 257, 364},     {13, 182, 257},    {14, 215.9, 330.2}, {15, 215, 275},
    {20, 104.8, 241.3}, {27, 110, 220},     {28, 162, 229},    {66, 420, 594},    {70, 105, 148},
};

// Windows' "user-defined" paper numbers: the size is in dmPaperWidth and dmPaperLength (tenths of a mm).
bool custom_paper(int paper)
{
    return paper == 0 || paper == 256;
}

using Apply = void (*)(const DevModeSettings& record, int value, PageSettings& out);

// apply gets the whole record besides its own value because the paper rule must read two further
// fields.
struct Rule {
    DevModeSettings::Offset offset;
    Apply apply;
};

// The one table from the sender's settings to the queue's. Fields not listed (scale, paper source, TrueType
// option, the display fields) have no counterpart on a CUPS queue.
const Rule kRules[] = {
    {DevModeSettings::dmOrientation,
     [](const DevModeSettings&, int value, PageSettings& out) {
         // Any other value, including the 0 that field gives for a missing one, leaves the
         // orientation unset by the record.
         if (value == 1)
             out.orientation = PageSettings::Orientation::portrait;
         else if (value == 2)
             out.orientation = PageSettings::Orientation::landscape;
     }},
    {DevModeSettings::dmPaperSize,
     [](const DevModeSettings& record, int value, PageSettings& out) {
         double width = 0;
         double height = 0;
         // A number found in the table wins over any width and length the record also carries.
         if (windows_paper_size(value, width, height)) {
             out.paper_width_mm = width;
             out.paper_height_mm = height;
         } else if (custom_paper(value)) {
             const int w = record.field(DevModeSettings::dmPaperWidth);
             const int h = record.field(DevModeSettings::dmPaperLength);
             // Both must be positive, or neither is used. 1000 by 1500 tenths becomes 100 by 150
             // mm.
             if (w > 0 && h > 0) {
                 out.paper_width_mm = w / 10.0;
                 out.paper_height_mm = h / 10.0;
             }
         }
     }},
    {DevModeSettings::dmCopies,
     [](const DevModeSettings&, int value, PageSettings& out) {
         if (value > 0 && value <= DevModeSettings::kMaxCopies)
             out.copies = value;
     }},
    {DevModeSettings::dmPrintQuality,
     [](const DevModeSettings&, int value, PageSettings& out) {
         // Negative values are quality grades, not resolutions.
         if (value > 0)
             out.resolution_dpi = value;
     }},
    {DevModeSettings::dmColor,
     [](const DevModeSettings&, int value, PageSettings& out) {
         if (value == 1)
             out.colour = PageSettings::Colour::grayscale;
         else if (value == 2)
             out.colour = PageSettings::Colour::colour;
     }},
    {DevModeSettings::dmDuplex,
     [](const DevModeSettings&, int value, PageSettings& out) {
         if (value == 1)
             out.duplex = PageSettings::Duplex::none;
         else if (value == 2)
             out.duplex = PageSettings::Duplex::long_edge;
         else if (value == 3)
             out.duplex = PageSettings::Duplex::short_edge;
     }},
    {DevModeSettings::dmCollate,
     [](const DevModeSettings&, int value, PageSettings& out) {
         // 0 is also what a record that never set the field holds.
         if (value == 1)
             out.collate = 1;
     }},
};

} // namespace

// When the number is unknown the result is false and both outputs keep their values.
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

DevModeSettings::DevModeSettings(std::string bytes)
    : bytes_(std::move(bytes))
{
    // Only longer records are cut; a short one stays short, and field checks the bounds.
    if (bytes_.size() > kSize)
        bytes_.resize(kSize);
}

int16_t DevModeSettings::field(Offset offset) const
{
    // Both bytes must lie inside the record, so a field cut in half reads as 0.
    if (!present() || offset + 2 > bytes_.size())
        return 0;
    // Low byte first. Going through unsigned char stops a byte of 0x80 or more from spreading its
    // sign: FC FF gives 0xFFFC, which is -4.
    const auto low = static_cast<unsigned char>(bytes_[offset]);
    const auto high = static_cast<unsigned char>(bytes_[offset + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

PageSettings DevModeSettings::page_settings() const
{
    PageSettings out;
    if (!present())
        return out;
    // Each rule writes members that no other rule touches, so their order does not affect the
    // result.
    for (const Rule& rule : kRules)
        rule.apply(*this, field(rule.offset), out);
    return out;
}

std::string DevModeSettings::make(std::initializer_list<std::pair<Offset, int16_t>> fields)
{
    std::string bytes(kSize, '\0');
    bytes[68] = static_cast<char>(kSize & 0xff); // dmSize
    for (const auto& item : fields) {
        // Made unsigned before it is split, so -4 is stored as FC FF and field reads -4 back. A
        // field listed twice keeps its last value.
        const auto value = static_cast<uint16_t>(item.second);
        bytes[item.first] = static_cast<char>(value & 0xff);
        bytes[item.first + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}
