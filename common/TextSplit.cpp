/*
 * Cuts texts into copied pieces, which therefore outlive the views passed in. split_text does the
 * searching; the other two only change how empty input or empty pieces are treated.
 */
#include "TextSplit.h"

std::vector<std::string> split_text(std::string_view text, std::string_view separator, std::size_t max_pieces)
{
    std::vector<std::string> pieces;
    if (max_pieces == 0)
        max_pieces = 1;
    std::size_t start = 0;
    // An empty separator would match at start without moving on, so the loop is skipped.
    if (!separator.empty()) {
        // The + 1 reserves a place for the rest: "a,b,c" with a limit of 2 gives "a" and "b,c".
        while (pieces.size() + 1 < max_pieces) {
            const std::size_t at = text.find(separator, start);
            if (at == std::string_view::npos)
                break;
            pieces.emplace_back(text.substr(start, at - start));
            start = at + separator.size();
        }
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::vector<std::string> split_list(std::string_view text, std::string_view separator)
{
    if (text.empty())
        return {};
    return split_text(text, separator);
}

std::vector<std::string> split_nonempty(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces = split_text(text, separator);
    std::vector<std::string> kept;
    kept.reserve(pieces.size());
    for (std::string& piece : pieces)
        if (!piece.empty())
            kept.push_back(std::move(piece));
    return kept;
}
