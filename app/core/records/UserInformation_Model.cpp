/*
 * Derives keys from a user's instance id and fills a record either from a server query or from the
 * ordered fields of a friend reply.
 */
#include "core/records/UserInformation_Model.h"

#include "TextHelpers.h"
#include "core/facade/SYSTEM_DK.h"

std::string UserInformation_Model::machine_key() const { return second_bar_field(instance_id_); }

std::string UserInformation_Model::web_uid_key() const
{
    std::string key = machine_key();
    if (key.size() > 1024)
        key.resize(1024);
    return key;
}

bool UserInformation_Model::refresh_from_server()
{
    return refresh_from_server(SYSTEM_DK());
}

bool UserInformation_Model::refresh_from_server(const SYSTEM_DK& facade)
{
    // The facade writes the answer into this record and returns 0 on success.
    return facade.get_user_info(*this) == 0;
}

UserInformation_Model UserInformation_Model::from_friend_fields(const std::vector<std::string>& fields)
{
    // A short reply is accepted: an index past its end reads as empty text.
    const auto at = [&fields](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    UserInformation_Model entry;
    entry.set_account(at(0));
    entry.set_instance_id(at(1));
    // Presence is derived, not sent: with only an account in the reply, field 1 is empty and the
    // state is 0.
    entry.set_state(at(1).empty() ? 0 : 1);
    entry.set_nickname(at(2));
    entry.set_avatar(at(3));
    entry.set_department(at(4));
    entry.set_mobile(at(5));
    entry.set_ip(at(6));
    entry.set_network_key(at(7));
    entry.set_role_code(at(8));
    entry.set_web_uid(at(9));
    return entry;
}
