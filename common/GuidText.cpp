#include "GuidText.h"

#include <cstdint>
#include <cstdio>
#include <random>

std::string make_guid_text()
{
    // A version-4 GUID: 122 random bits. random_device reads the kernel's generator.
    static thread_local std::random_device device;
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 4) {
        const uint32_t word = device();
        for (int j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    // In memory order the version nibble is the high half of byte 7 (Data3 is stored little-endian).
    bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return std::string(text, 32);
}
