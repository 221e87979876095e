#pragma once
// The one splitter of the program's separated texts ("#" replies, "," records, "|" lists, "/" paths).
// Bytes are compared, never decoded, so UTF-8 and 8-bit (GBK) pieces come out byte for byte as they went in.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t kAllPieces = static_cast<std::size_t>(-1);

// k separators give k + 1 pieces, empty ones kept: "" gives one empty piece, "a#" gives "a" and "".
// At max_pieces the splitting stops and the last piece holds the rest, separators included.
// An empty separator gives the whole text as one piece.
std::vector<std::string> split_text(std::string_view text, std::string_view separator,
                                    std::size_t max_pieces = kAllPieces);

// As split_text, except that the empty text is a list of no pieces (for lists that may be empty).
std::vector<std::string> split_list(std::string_view text, std::string_view separator);

// Only the pieces that are not empty: "/a//b/" by "/" gives "a" and "b".
std::vector<std::string> split_nonempty(std::string_view text, std::string_view separator);

inline std::vector<std::string> split_text(std::string_view text, char separator, std::size_t max_pieces = kAllPieces)
{
    return split_text(text, std::string_view(&separator, 1), max_pieces);
}
inline std::vector<std::string> split_list(std::string_view text, char separator)
{
    return split_list(text, std::string_view(&separator, 1));
}
inline std::vector<std::string> split_nonempty(std::string_view text, char separator)
{
    return split_nonempty(text, std::string_view(&separator, 1));
}
