#pragma once
// One share the user publishes: the shared item, its owner, the grants and the share's id on the server.
// Kept in sharelist.dk. The share id arrived with writer 1001 and the reserved text after 335100.

#include "core/records/FilePermission.h"
#include "core/records/RecordList.h"
#include "core/records/DK_Files.h"

#include <boost/serialization/string.hpp>
#include <string>
#include <vector>

class SYSTEM_DK;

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

    // The call server's side of the share, through the program's VL_cont or the given facade.
    // Replaces the grants by the server's list. False when the query failed; the grants are then left as they
    // were, and nobody may diff against them or save them as the server's.
    bool load_followers();
    bool load_followers(const SYSTEM_DK& facade);
    bool load_followers_for(const std::string& owner_email, const std::string& share_id);
    bool load_followers_for(const std::string& owner_email, const std::string& share_id, const SYSTEM_DK& facade);
    // Sends the server what changes from this share's grants (as stored) to the wanted share's grants: a
    // changed right as "account,+right", a withdrawn grant as "account,-1", a new one as "account,+right".
    // False, with nothing sent, when the shares differ in id or owner or nothing changed; else whether the
    // server took the list (3 tries). This share's grant list is used up as a work list: call it on a copy
    // when the stored share must stay intact.
    bool add_followers(ShareFile wanted);
    bool add_followers(ShareFile wanted, const SYSTEM_DK& facade);
    bool delete_on_server() const;
    bool delete_on_server(const SYSTEM_DK& facade) const;

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & file_ & writer_version_ & owner_email_;
        int count = 0;
        archive_counted_list(ar, permissions_, count);
        if (writer_version_ >= kShareIdVersion)
            ar & share_id_;
        else
            share_id_ = new_share_id();
        if (writer_version_ > kReservedTextAfter)
            ar & reserved_text_;
        writer_version_ = current_version();
    }

private:
    static std::string new_share_id();
    static int current_version();

    std::string owner_email_;
    DK_Files file_;
    int writer_version_;
    std::vector<FilePermission> permissions_;
    std::string share_id_;
    std::string reserved_text_;
};
