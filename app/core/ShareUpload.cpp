/*
 * Sends a share to the server in two steps: the share record first, then the list of accounts and
 * rights as one text. The second step refers to the share by its id, so it runs only after the
 * first has succeeded.
 */
#include "core/ShareUpload.h"

#include "TextHelpers.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/LocalTexts.h"

#include <memory>

// Any type text other than these three counts as a file.
int share_kind_of(const DK_Files& entry)
{
    const std::string type = entry.get_type_text();
    if (type == local_literal(u8"文件夹"))
        return 1;
    if (type == local_literal(u8"磁盘"))
        return 2;
    if (type == local_literal(u8"桌面"))
        return 3;
    return 0;
}

bool share_upload_request(const ShareFile& share, const std::string& text2)
{
    return share_upload_request(share, text2, SYSTEM_DK());
}

bool share_upload_request(const ShareFile& share, const std::string& text2, const SYSTEM_DK& facade)
{
    const DK_Files& entry = share.file();
    auto reply = std::make_unique<ReplyBuffer>();
    if (facade.upload_share(share.owner_email(), text2, share.share_id(), entry.get_path(), entry.get_size_text(),
                            std::string(), share_kind_of(entry), reply->text, &reply->length) != 0)
        return false;

    // "account,right#account,right"
    std::string grants;
    // The separator goes before every entry but the first: ann with right 1 and bob with right 2
    // give "ann,1#bob,2".
    for (const FilePermission& grant : share.permissions()) {
        if (!grants.empty())
            grants += "#";
        grants += grant.account() + "," + int_to_string(grant.right());
    }
    if (grants.empty())
        return true;

    // Only the grants are retried, not the upload. After a false from here the share record has
    // already been accepted.
    for (int attempt = 0; attempt < 3; ++attempt) {
        reply->clear();
        if (facade.add_share_follower(share.owner_email(), share.share_id(), grants, reply->text, &reply->length) ==
            0)
            return true;
    }
    return false;
}
