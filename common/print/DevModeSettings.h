#pragma once
// A print job's printer settings as senders write them: the 220-byte fixed part of a Windows DEVMODEW
// (little-endian). What of it a CUPS queue can honour is mapped by one table; everything else keeps the
// queue's own setting.

#include "print/PageSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>

class DevModeSettings {
public:
    static constexpr std::size_t kSize = 220;
    // Field offsets of the fixed part.
    enum Offset : std::size_t {
        dmOrientation = 76,
        dmPaperSize = 78,
        dmPaperLength = 80,
        dmPaperWidth = 82,
        dmScale = 84,
        dmCopies = 86,
        dmDefaultSource = 88,
        dmPrintQuality = 90,
        dmColor = 92,
        dmDuplex = 94,
        dmYResolution = 96,
        dmTTOption = 98,
        dmCollate = 100,
    };
    // Copies beyond this are taken as a damaged record.
    static constexpr int kMaxCopies = 999;

    // Fewer than 220 bytes: no settings (the queue's own).
    explicit DevModeSettings(std::string bytes);

    bool present() const { return bytes_.size() >= kSize; }
    int16_t field(Offset offset) const;
    PageSettings page_settings() const;

    // The record a sender writes for these settings, through the same table that reads it; fields whose setting
    // is the queue's own stay 0 and out of dmFields. device: dmDeviceName, cut to 31 units.
    static std::string from_page_settings(const PageSettings& settings, const std::u16string& device = {});

    // A blank record with the given fields set (for senders and tests).
    static std::string make(std::initializer_list<std::pair<Offset, int16_t>> fields);

private:
    std::string bytes_;
};

// Paper of a Windows paper number in millimetres (width, height); false for numbers without a fixed size.
bool windows_paper_size(int paper, double& width_mm, double& height_mm);
