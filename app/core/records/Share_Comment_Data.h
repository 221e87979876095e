#pragma once
// One comment on a shared item, kept in the per-share comment files. Its archive begins with the class
// version the archive hands to the record (always 0), which is read and dropped.

#include "VersionNumber.h"

#include <boost/serialization/string.hpp>
#include <string>

class Share_Comment_Data {
public:
    int version() const { return version_; }
    int id() const { return id_; }
    void set_id(int id) { id_ = id; }
    std::string text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }
    std::string author() const { return author_; }
    void set_author(std::string text) { author_ = std::move(text); }
    std::string time_text() const { return time_text_; }
    void set_time_text(std::string text) { time_text_ = std::move(text); }

    template <class Archive>
    void serialize(Archive& ar, unsigned class_version)
    {
        unsigned stored_version = class_version;
        ar & stored_version;
        ar & id_ & text_ & author_ & time_text_;
    }

private:
    int version_ = kProgramVersionNumber; // not archived
    int id_ = 0;
    std::string text_;
    std::string author_;
    std::string time_text_;
};
