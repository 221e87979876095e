#pragma once
// How many friends' printers the announcements may add: per friend and in all.

#include <cstddef>

namespace friend_printers {
constexpr std::size_t kMaxPerFriend = 32;
constexpr std::size_t kMaxInAll = 512;
} // namespace friend_printers
