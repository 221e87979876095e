/*
 * Holds a share and the one serialize that both saves and loads it. The version stored in the
 * record decides which of the later fields are present, so older lists stay readable. After either
 * direction the object counts as written by the running program.
 */
#pragma once
// One share the user publishes: the shared item, its owner, the grants and the share's id on the server.
// Kept in sharelist.dk. The share id arrived with writer 1001 and the reserved text after 335100.

#include "core/records/FilePermission.h"
#include "core/records/RecordList.h"
#include "core/records/DK_Files.h"

#include <boost/serialization/string.hpp>
#include <string>
#include <vector>

class ShareFile {
public:
    static constexpr int kShareIdVersion = 1001;
    static constexpr int kReservedTextAfter = 335100;

    ShareFile();

    std::string owner_email() const { return owner_email_; }
    void set_owner_email(std::string email) { owner_email_ = std::move(email); }
    std::string share_id() const { return share_id_; }
    void set_share_id(std::string id) { share_id_ = std::move(id); }
    DK_Files& file() { return file_; }
    const DK_Files& file() const { return file_; }
    void set_file(const DK_Files& file) { file_ = file; }
    std::vector<FilePermission>& permissions() { return permissions_; }
    const std::vector<FilePermission>& permissions() const { return permissions_; }
    void set_permissions(const std::vector<FilePermission>& list) { permissions_ = list; }
    int writer_version() const { return writer_version_; }
    std::string reserved_text() const { return reserved_text_; }

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        // The version has to come before the fields that depend on it: when loading, the tests
        // below use the number just read. Version 1000 has neither late field and gets a new id,
        // 1001 to 335100 have the id only, and 335101 has both.
        ar & file_ & writer_version_ & owner_email_;
        int count = 0;
        archive_counted_list(ar, permissions_, count);
        if (writer_version_ >= kShareIdVersion)
            ar & share_id_;
        else
            share_id_ = new_share_id();
        if (writer_version_ > kReservedTextAfter)
            ar & reserved_text_;
        // A loaded old record is raised to the current version, so the next save labels it and
        // lays it out accordingly.
        writer_version_ = current_version();
    }

private:
    static std::string new_share_id();
    static int current_version();

    std::string owner_email_;
    DK_Files file_;
    // Has no initializer here; the constructor sets it.
    int writer_version_;
    std::vector<FilePermission> permissions_;
    std::string share_id_;
    std::string reserved_text_;
};
