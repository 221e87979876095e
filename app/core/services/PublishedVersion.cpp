#include "core/services/PublishedVersion.h"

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
    std::memset(field, 0, N);
    const std::string fitted = text.size() < N ? text : to_gbk_bounded(from_gbk(text), N - 1);
    std::memcpy(field, fitted.data(), fitted.size());
    return fitted.size() == text.size();
}

int int_member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return 0;
    const Json::Value& value = object[key];
    return value.isInt() ? value.asInt() : 0;
}

std::string text_member(const Json::Value& object, const char* key)
{
    const Json::Value& value = object.isObject() ? object[key] : Json::Value::nullSingleton();
    return value.isString() ? utf8_to_local(value.asString()) : std::string();
}

} // namespace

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
    whole = fill_field(record.url, url) && whole;
    whole = fill_field(record.md5, md5) && whole;
    files_.push_back(record);
    if (!whole)
        cut_field_ = true;
    return whole;
}

PublishedVersion PublishedVersion::from_reply_element(const Json::Value& element)
{
    PublishedVersion version;
    const Json::Value& ver = element.isObject() ? element["ver"] : Json::Value::nullSingleton();
    version.set_parts(int_member(ver, "Major"), int_member(ver, "Minor"), int_member(ver, "Build"),
                      int_member(ver, "Revision"), int_member(ver, "MajorRevision"),
                      int_member(ver, "MinorRevision"));
    const Json::Value& files = element.isObject() ? element["files"] : Json::Value::nullSingleton();
    if (files.isArray()) {
        for (const Json::Value& file : files) {
            version.add_file_record(text_member(file, "fileRelativePath"), text_member(file, "url"),
                                    text_member(file, "MD5"));
        }
    }
    return version;
}
