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
