#pragma once
// What the tests of this folder share: a network manager that looks at no machine, and records.

#include "core/records/UserInformation_Model.h"
#include "core/network/ManageNetObj.h"
#include "../support/QuietServices.h"

#include <string>

inline UserInformation_Model user(const std::string& account, const std::string& instance, int state = 1)
{
    UserInformation_Model record;
    record.set_account(account);
    record.set_instance_id(instance);
    record.set_state(state);
    return record;
}

const std::string kOwnId = "@C++3381|000000000000AAAAZ";
const std::string kBobOne = "@C++3381|0000B0B00000B0B1A";
const std::string kBobTwo = "@C++3381|0000B0B00000B0B2A";
