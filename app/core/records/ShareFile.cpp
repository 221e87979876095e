#include "core/records/ShareFile.h"

#include "GuidText.h"
#include "TextHelpers.h"
#include "VersionNumber.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/ReplyGrammar.h"
#include "core/facade/SYSTEM_DK.h"

#include <algorithm>
#include <memory>

ShareFile::ShareFile()
    : writer_version_(kProgramVersionNumber)
    , share_id_(make_guid_text())
{
}

std::string ShareFile::new_share_id() { return make_guid_text(); }

int ShareFile::current_version() { return kProgramVersionNumber; }

bool ShareFile::load_followers()
{
    return load_followers(SYSTEM_DK());
}

bool ShareFile::load_followers(const SYSTEM_DK& facade)
{
    auto reply = std::make_unique<ReplyBuffer>();
    const int result = facade.get_share_follower(owner_email_, share_id_, reply->text, &reply->length);
    if (result != 0 || reply_status(reply->text) == ReplyStatus::Refused)
        return false;
    // "1#account,right,third#...#"
    std::vector<FilePermission> grants;
    for (const std::vector<std::string>& fields : reply_field_records(reply->text, 3)) {
        FilePermission grant(fields[0], string_to_int(fields[1]));
        grant.set_third_value(string_to_int(fields[2]));
        grants.push_back(grant);
    }
    permissions_ = std::move(grants);
    return true;
}

bool ShareFile::load_followers_for(const std::string& owner_email, const std::string& share_id)
{
    return load_followers_for(owner_email, share_id, SYSTEM_DK());
}

bool ShareFile::load_followers_for(const std::string& owner_email, const std::string& share_id,
                                   const SYSTEM_DK& facade)
{
    owner_email_ = owner_email;
    share_id_ = share_id;
    return load_followers(facade);
}

bool ShareFile::add_followers(ShareFile wanted)
{
    return add_followers(std::move(wanted), SYSTEM_DK());
}

bool ShareFile::add_followers(ShareFile wanted, const SYSTEM_DK& facade)
{
    if (share_id_ != wanted.share_id_ || owner_email_ != wanted.owner_email_)
        return false;

    std::vector<std::string> changes;
    std::vector<FilePermission>& stored = permissions_;
    std::vector<FilePermission>& wished = wanted.permissions_;
    for (auto it = stored.begin(); it != stored.end();) {
        auto match = std::find_if(wished.begin(), wished.end(),
                                  [&](const FilePermission& grant) { return grant.account() == it->account(); });
        if (match == wished.end()) {
            ++it;
            continue;
        }
        if (match->right() != it->right())
            changes.push_back(match->account() + ",+" + int_to_string(match->right()));
        wished.erase(match);
        it = stored.erase(it);
    }
    for (const FilePermission& gone : stored)
        changes.push_back(gone.account() + ",-1");
    for (const FilePermission& added : wished)
        changes.push_back(added.account() + ",+" + int_to_string(added.right()));
    if (changes.empty())
        return false;

    std::string list;
    for (const std::string& change : changes)
        list += (list.empty() ? "" : "#") + change;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto reply = std::make_unique<ReplyBuffer>();
        if (facade.add_share_follower(owner_email_, share_id_, list, reply->text, &reply->length) == 0)
            return true;
    }
    return false;
}

bool ShareFile::delete_on_server() const
{
    return delete_on_server(SYSTEM_DK());
}

bool ShareFile::delete_on_server(const SYSTEM_DK& facade) const
{
    auto reply = std::make_unique<ReplyBuffer>();
    return facade.delete_share(owner_email_, share_id_, reply->text, &reply->length) == 0;
}
