#include "core/records/UserInformation_Model.h"

#include "TextHelpers.h"
#include "core/facade/SYSTEM_DK.h"

std::string UserInformation_Model::machine_key() const { return second_bar_field(instance_id_); }

bool UserInformation_Model::refresh_from_server()
{
    return refresh_from_server(SYSTEM_DK());
}

bool UserInformation_Model::refresh_from_server(const SYSTEM_DK& facade)
{
    return facade.get_user_info(*this) == 0;
}
