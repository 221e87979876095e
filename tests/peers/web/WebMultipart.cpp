/*
 * Splits a multipart/form-data body into its parts by exact byte positions. The boundary comes
 * from the content type; parse_multipart then moves one offset forward through the body, over
 * header lines up to an empty one, raw bytes up to the next delimiter, and then either another
 * part or the closing mark. Any departure from that layout ends the parse with false.
 */
#include "WebMultipart.h"

#include <algorithm>
#include <cctype>

namespace testpeers {

namespace {

std::string lower_case(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The value of key="..." (or key=token) in a header value.
std::string parameter(const std::string& value, const std::string& key)
{
    std::size_t at = 0;
    while ((at = value.find(key + "=", at)) != std::string::npos) {
        // Accepts the key only at the start of a parameter. Looking for "name" in a value with
        // filename="a" finds "name=" inside "filename=", sees the "e" before it and searches on.
        if (at > 0 && value[at - 1] != ' ' && value[at - 1] != ';') {
            at += key.size();
            continue;
        }
        std::size_t start = at + key.size() + 1;
        if (start < value.size() && value[start] == '"') {
            const std::size_t end = value.find('"', start + 1);
            return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        }
        const std::size_t end = value.find(';', start);
        return trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return std::string();
}

} // namespace

std::string multipart_boundary(const std::string& content_type)
{
    if (lower_case(content_type).rfind("multipart/form-data", 0) != 0)
        return std::string();
    // Takes the content type as sent, not the lower-cased copy, because the boundary must match
    // the body byte for byte.
    return parameter(content_type, "boundary");
}

bool parse_multipart(const std::string& content_type, const std::string& body, std::vector<WebPart>& parts)
{
    const std::string boundary = multipart_boundary(content_type);
    if (boundary.empty())
        return false;
    const std::string first = "--" + boundary + "\r\n";
    if (body.compare(0, first.size(), first) != 0)
        return false;
    // The leading CR LF belongs to the delimiter, so it is not counted into the part's body.
    const std::string delimiter = "\r\n--" + boundary;
    std::size_t at = first.size();
    for (;;) {
        WebPart part;
        for (;;) {
            const std::size_t end = body.find("\r\n", at);
            if (end == std::string::npos)
                return false;
            const std::string line = body.substr(at, end - at);
            at = end + 2;
            if (line.empty())
                break;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                return false;
            part.headers[lower_case(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        // A part without this header gets an empty entry here, and so an empty name and filename.
        const std::string disposition = part.headers["content-disposition"];
        part.name = parameter(disposition, "name");
        part.filename = parameter(disposition, "filename");
        const std::size_t end = body.find(delimiter, at);
        if (end == std::string::npos)
            return false;
        part.body = body.substr(at, end - at);
        parts.push_back(std::move(part));
        at = end + delimiter.size();
        // The closing mark must be the very end of the body: bytes after its CR LF make the result
        // false, though the parts are already in the list.
        if (body.compare(at, 4, "--\r\n") == 0)
            return at + 4 == body.size();
        if (body.compare(at, 2, "\r\n") != 0)
            return false;
        at += 2;
    }
}

} // namespace testpeers
