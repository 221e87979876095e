#pragma once
// Which address, MAC and broadcast address this client shows on its local network, decided from a table of
// interfaces so that the rules can be tried on any table. Interfaces that carry a default gateway come first;
// when none of them gives an address, every interface with a broadcast address counts.

#include "LocalNetwork.h"

#include <string>
#include <vector>

struct AddressDiscovery {
    bool found = false;
    std::string ip;        // one address, or several joined by "|" (always shorter than 50 characters)
    std::string mac;       // "AA:BB:CC:DD:EE:FF"; may stay empty when the address was found without one
    std::string broadcast; // directed broadcast address of the last usable entry
    std::vector<std::string> trace;
};

// The longest IP list text: a further address is added only while the joined text stays shorter.
constexpr std::size_t kIpListLimit = 50;

// bind_address: when set (several copies on one machine), that address is the client's own, whatever the
// gateways say, provided it is a loopback address or one of the interfaces' (else nothing is found); the MAC
// and broadcast address come from the interface that holds it when there is one.
AddressDiscovery discover_address(const std::vector<NetworkInterfaceInfo>& interfaces,
                                  const std::string& bind_address = std::string());

// Hardware address text of the interface holding ip on a usable entry (the last such interface), else empty.
std::string mac_for_ip(const std::vector<NetworkInterfaceInfo>& interfaces, const std::string& ip);
// Hardware address text of the last usable entry, else empty.
std::string any_mac(const std::vector<NetworkInterfaceInfo>& interfaces);

// "AA:BB:..": every byte as two upper-case hex digits, joined by ":"; empty for no bytes.
std::string format_mac(const std::vector<unsigned char>& hardware);
// address | ~mask on dotted texts; a text that is no address counts as 0.0.0.0.
std::string broadcast_of(const std::string& address, const std::string& mask);
