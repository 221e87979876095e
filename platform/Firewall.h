#pragma once
// The per-application firewall exception. Linux has no per-application firewall interface, so the manager is
// never available: the functions keep their result codes and change nothing.

#include <string>

enum FW_ERROR_CODE {
    FW_NOERROR = 0,
    FW_ERR_PROFILE_STATE = 1,   // open: a profile is held already; authorize: no profile is held
    FW_ERR_CREATE_MANAGER = 2,
    FW_ERR_LOCAL_POLICY = 3,
    FW_ERR_CURRENT_PROFILE = 4,
    FW_ERR_INVALID_ARG = 5,
    FW_ERR_AUTH_APPLICATIONS = 6,
    FW_ERR_CREATE_APP = 7,
    FW_ERR_SYS_ALLOC_STRING = 8,
    FW_ERR_PUT_PROCESS_IMAGE_NAME = 9,
    FW_ERR_PUT_REGISTER_NAME = 10,
    FW_ERR_ADD_TO_COLLECTION = 11,
};

int open_firewall_profile();
// path and name are UTF-16 texts; null stands for an absent argument.
int authorize_in_firewall(const std::u16string* path, const std::u16string* name);
