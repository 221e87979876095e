#pragma once
// This machine's IPv4 addresses.

#include <string>
#include <vector>

struct LocalAddress {
    std::string interface_name;
    std::string address;
    bool loopback = false;
};

// The IPv4 addresses of the interfaces that are up.
std::vector<LocalAddress> local_ipv4_addresses();

// The address this client uses: bind_address when one is set and belongs to this machine (loopback included),
// otherwise the first non-loopback address. Empty means no network.
std::string usable_local_address(const std::string& bind_address);

// The MAC text of an interface ("AA-BB-CC-DD-EE-FF", upper case), empty when unknown.
std::string interface_mac(const std::string& interface_name);

// The interface that holds address, empty when none does.
std::string interface_of_address(const std::string& address);

// The system's name (PRETTY_NAME of /etc/os-release, "Linux" when missing) and its word size.
std::string system_name();
int system_bits();

// One IPv4 address of an interface, as dotted texts; netmask and broadcast are empty when the system gives none
// (a point-to-point link has no broadcast address).
struct InterfaceIpv4 {
    std::string address;
    std::string netmask;
    std::string broadcast;
};

// One network interface with what address discovery needs: its IPv4 addresses, its hardware address and the
// gateways of the default routes that leave through it.
struct NetworkInterfaceInfo {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<unsigned char> hardware; // empty when the interface has none
    std::vector<InterfaceIpv4> ipv4;
    std::vector<std::string> gateways;   // dotted texts, in route-table order
};

// Every interface getifaddrs reports, in its order, with the default gateways of /proc/net/route.
std::vector<NetworkInterfaceInfo> network_interfaces();

// The gateways of the default routes in a /proc/net/route text: interface name -> dotted gateway texts.
// Lines that are not default routes through a gateway are skipped, and so are malformed ones.
std::vector<std::pair<std::string, std::string>> parse_default_gateways(const std::string& route_table);
