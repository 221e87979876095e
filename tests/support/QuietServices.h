#pragma once
// A network manager's services for tests: it looks at no network interface and never sleeps.

#include "core/network/ManageNetObj.h"

#include <vector>

inline ManageNetObj::Services quiet_services()
{
    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    return services;
}
