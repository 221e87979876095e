/*
 * Turns one element of the version reply into a comparable number and a list of fixed-size file
 * records. The UTF-8 texts are converted to the local code page first, and then each is fitted
 * into its field. JSON members of the wrong type arrive as 0 or empty, so a malformed element
 * still gives a version, and a cut text sets a flag that stays set.
 */
#include "core/services/PublishedVersion.h"

#include "core/services/WebJson.h"

#include "qt/GbkCodec.h"
#include "qt/LocalCodePage.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Copies text into a zero-filled field, cut at a whole character so that the NUL fits; true when whole.
template <std::size_t N>
bool fill_field(char (&field)[N], const std::string& text)
{
    // The zero fill supplies the terminating NUL, since the copy below writes none.
    std::memset(field, 0, N);
    const std::string fitted = text.size() < N ? text : to_gbk_bounded(from_gbk(text), N - 1);
    std::memcpy(field, fitted.data(), fitted.size());
    return fitted.size() == text.size();
}

std::string text_member(const Json::Value& object, const char* key)
{
    return utf8_to_local(WebJson::utf8_of(object, key));
}

} // namespace

// Parts 1, 2, 3, 4, 5, 6 give 123456. A part above 9 carries into the next digit: Minor 12 alone
// gives 120000, the same as Major 1 with Minor 2.
void PublishedVersion::set_parts(int major, int minor, int build, int revision, int major_revision,
                                 int minor_revision)
{
    major_ = major;
    minor_ = minor;
    build_ = build;
    revision_ = revision;
    major_revision_ = major_revision;
    minor_revision_ = minor_revision;
    // 64 bits cannot overflow here: each part is an int and the factors are at most 100000.
    const std::int64_t number = std::int64_t(major) * 100000 + std::int64_t(minor) * 10000 +
                                std::int64_t(build) * 1000 + std::int64_t(revision) * 100 +
                                std::int64_t(major_revision) * 10 + minor_revision;
    number_ = number < 0 || number > INT_MAX ? 0 : static_cast<int>(number);
}

bool PublishedVersion::add_file_record(const std::string& relative_path, const std::string& url,
                                       const std::string& md5)
{
    UpdateFileRecord record;
    bool whole = fill_field(record.relative_path, relative_path);
    // fill_field() stands left of && so that this field is filled even when an earlier one was
    // cut.
    whole = fill_field(record.url, url) && whole;
    whole = fill_field(record.md5, md5) && whole;
    // A cut record is appended too, so the records keep the order of the array.
    files_.push_back(record);
    if (!whole)
        cut_field_ = true;
    return whole;
}

PublishedVersion PublishedVersion::from_reply_element(const Json::Value& element)
{
    PublishedVersion version;
    const Json::Value& ver = WebJson::member(element, "ver");
    version.set_parts(WebJson::int_of(ver, "Major"), WebJson::int_of(ver, "Minor"), WebJson::int_of(ver, "Build"),
                      WebJson::int_of(ver, "Revision"), WebJson::int_of(ver, "MajorRevision"),
                      WebJson::int_of(ver, "MinorRevision"));
    // The result of each call is dropped here; a cut shows afterwards through has_cut_field().
    for (const Json::Value& file : WebJson::array_of(element, "files"))
        version.add_file_record(text_member(file, "fileRelativePath"), text_member(file, "url"),
                                text_member(file, "MD5"));
    return version;
}
