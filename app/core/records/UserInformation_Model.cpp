#include "core/records/UserInformation_Model.h"

#include "TextHelpers.h"

std::string UserInformation_Model::machine_key() const { return second_bar_field(instance_id_); }
