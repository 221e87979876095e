#include "Firewall.h"

#include <atomic>

namespace {
std::atomic<bool> profile_held{false};
}

int open_firewall_profile()
{
    if (profile_held.load())
        return FW_ERR_PROFILE_STATE;
    // No firewall manager exists here: the profile is never held.
    return FW_ERR_CREATE_MANAGER;
}

int authorize_in_firewall(const std::u16string* path, const std::u16string* name)
{
    if (!profile_held.load())
        return FW_ERR_PROFILE_STATE;
    if (path == nullptr || name == nullptr)
        return FW_ERR_INVALID_ARG;
    if (path->empty() || name->empty())
        return FW_ERR_SYS_ALLOC_STRING;
    return FW_ERR_ADD_TO_COLLECTION;
}
