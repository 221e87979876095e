#pragma once
// The parts of a multipart/form-data request as the web API would read them (the crash report's upload).

#include <map>
#include <string>
#include <vector>

namespace testpeers {

struct WebPart {
    std::map<std::string, std::string> headers; // names in lower case
    std::string name;                           // of Content-Disposition
    std::string filename;                       // of Content-Disposition; empty when none
    std::string body;                           // raw bytes
};

// The boundary parameter of a "multipart/form-data; boundary=..." content type; empty when none.
std::string multipart_boundary(const std::string& content_type);

// The parts of body; false (with the parts read so far) when the body does not follow the layout: a delimiter
// line "--" boundary CR LF, header lines, an empty line, the bytes up to CR LF "--" boundary, and a closing
// "--" boundary "--".
bool parse_multipart(const std::string& content_type, const std::string& body, std::vector<WebPart>& parts);

} // namespace testpeers
