#include "Firewall.h"

// No firewall manager exists here, so no profile is ever held and nothing can be authorized.
int open_firewall_profile()
{
    return FW_ERR_CREATE_MANAGER;
}

int authorize_in_firewall(const std::u16string*, const std::u16string*)
{
    return FW_ERR_PROFILE_STATE;
}
