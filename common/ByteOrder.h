#pragma once
// Numbers stored low byte first, read and written byte by byte so that neither the machine's own order nor the
// buffer's alignment matters. Every little-endian record we read or write (sync signatures, bitmaps, EMF pages,
// spool files, the digest) goes through these.

#include <cstddef>
#include <cstdint>

namespace byte_order_detail {

template <typename T>
constexpr T get_le(const void* at)
{
    const auto* bytes = static_cast<const unsigned char*>(at);
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>((value << 8) | bytes[i]);
    return value;
}

template <typename T>
constexpr void put_le(void* at, T value)
{
    auto* bytes = static_cast<unsigned char*>(at);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace byte_order_detail

inline std::uint16_t get_le16(const void* at) { return byte_order_detail::get_le<std::uint16_t>(at); }
inline std::uint32_t get_le32(const void* at) { return byte_order_detail::get_le<std::uint32_t>(at); }
inline std::uint64_t get_le64(const void* at) { return byte_order_detail::get_le<std::uint64_t>(at); }
inline void put_le16(void* at, std::uint16_t value) { byte_order_detail::put_le(at, value); }
inline void put_le32(void* at, std::uint32_t value) { byte_order_detail::put_le(at, value); }
inline void put_le64(void* at, std::uint64_t value) { byte_order_detail::put_le(at, value); }
