#pragma once
// One program version as the web API publishes it, with the update files that lead to it. The start-up
// loader fills one record per element of the reply's "standAloneVersion" array and hands the first two
// file records (the incremental package and the full installer) to the updater.

#include <json/value.h>

#include <string>
#include <vector>

// Three NUL-terminated 8-bit texts in fixed fields, 340 bytes, as the updater receives them.
struct UpdateFileRecord {
    char relative_path[100];
    char url[200];
    char md5[40];
};
static_assert(sizeof(UpdateFileRecord) == 340, "the updater expects 340-byte file records");

class PublishedVersion {
public:
    PublishedVersion() = default;

    // The number reads the six parts as decimal digits: Major*100000 + Minor*10000 + Build*1000 +
    // Revision*100 + MajorRevision*10 + MinorRevision. A number that an int cannot hold, or a negative
    // one, is stored as 0: such a reply never counts as newer.
    void set_parts(int major, int minor, int build, int revision, int major_revision, int minor_revision);
    int number() const { return number_; }
    // Newer exactly when the number is greater; an equal number is not newer.
    bool is_newer_than(int version_number) const { return number_ > version_number; }

    int major() const { return major_; }
    int minor() const { return minor_; }
    int build() const { return build_; }
    int revision() const { return revision_; }
    int major_revision() const { return major_revision_; }
    int minor_revision() const { return minor_revision_; }

    std::vector<UpdateFileRecord>& file_records() { return files_; }
    const std::vector<UpdateFileRecord>& file_records() const { return files_; }

    // Appends a file record from 8-bit texts, each cut at a whole character to fit its field. Returns
    // false when a text had to be cut: a cut address or path names another file, so the loader must not
    // hand such a record to the updater.
    bool add_file_record(const std::string& relative_path, const std::string& url, const std::string& md5);
    // True when some file record holds a cut text.
    bool has_cut_field() const { return cut_field_; }

    // One element of "standAloneVersion": the "ver" object's six parts and the "files" array (UTF-8 texts
    // "fileRelativePath", "url", "MD5"). Missing or non-numeric parts count as 0, a missing array as no files.
    static PublishedVersion from_reply_element(const Json::Value& element);

private:
    int major_ = 0;
    int minor_ = 0;
    int build_ = 0;
    int revision_ = 0;
    int major_revision_ = 0;
    int minor_revision_ = 0;
    int number_ = 0;
    std::vector<UpdateFileRecord> files_;
    bool cut_field_ = false;
};
