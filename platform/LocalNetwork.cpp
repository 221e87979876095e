/*
 * Describes this machine's network and system from getifaddrs, sysfs, /proc/net/route and
 * /etc/os-release. usable_local_address and interface_of_address search the list of
 * local_ipv4_addresses, so they see only interfaces that are up. network_interfaces makes its own
 * pass, keeps interfaces that are down as well and adds the gateways found by
 * parse_default_gateways. Nothing is cached between calls, and a source that can't be read leads
 * to an empty or default result instead of an error.
 */
#include "LocalNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include "AtomicFile.h"
#include "ServiceConfig.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>

std::vector<LocalAddress> local_ipv4_addresses()
{
    std::vector<LocalAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET || !(item->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
            continue;
        result.push_back({item->ifa_name != nullptr ? item->ifa_name : "", text, (item->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return result;
}

std::string usable_local_address(const std::string& bind_address)
{
    const std::vector<LocalAddress> addresses = local_ipv4_addresses();
    if (!bind_address.empty()) {
        in_addr parsed{};
        // Only a dotted IPv4 address passes; a host name such as "localhost" gives an empty
        // result.
        if (::inet_pton(AF_INET, bind_address.c_str(), &parsed) != 1)
            return std::string();
        // The whole 127/8 range is this machine's own.
        if ((ntohl(parsed.s_addr) >> 24) == 127)
            return bind_address;
        for (const LocalAddress& local : addresses) {
            if (local.address == bind_address)
                return bind_address;
        }
        // A configured address that no running interface holds is not replaced by another one.
        return std::string();
    }
    for (const LocalAddress& local : addresses) {
        if (!local.loopback)
            return local.address;
    }
    return std::string();
}

std::string interface_mac(const std::string& interface_name)
{
    // The name becomes part of a path, and a slash would lead out of the interface's folder.
    if (interface_name.empty() || interface_name.find('/') != std::string::npos)
        return std::string();
    std::string text;
    if (!read_whole_file("/sys/class/net/" + interface_name + "/address", text, 256))
        return std::string();
    std::string mac;
    for (char c : text) {
        if (c == '\n' || c == '\r')
            break;
        // "aa:bb:cc:dd:ee:ff" becomes "AA-BB-CC-DD-EE-FF". The cast is needed because toupper is
        // undefined for negative char values.
        mac += c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return mac;
}

std::string interface_of_address(const std::string& address)
{
    for (const LocalAddress& local : local_ipv4_addresses()) {
        if (local.address == address)
            return local.interface_name;
    }
    return std::string();
}

std::string system_name()
{
    std::string text;
    if (read_whole_file("/etc/os-release", text, 64 * 1024)) {
        for (const auto& entry : parse_ini(text)) {
            if (entry.first != "PRETTY_NAME")
                continue;
            std::string value = entry.second;
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one. An empty value is passed over, so the result can still be "Linux".
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (!value.empty())
                return value;
        }
    }
    return "Linux";
}

int system_bits()
{
    // The pointer width of this build: 8 bytes give 64.
    return static_cast<int>(sizeof(void*) * 8);
}

namespace {

// Accepts null, since getifaddrs may report an address without a netmask or a broadcast address.
std::string dotted(const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return std::string();
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
        return std::string();
    return text;
}

bool parse_hex32(const std::string& text, uint32_t& value)
{
    // Eight hex digits are 32 bits, so the cast below loses nothing. On failure value is left as
    // it was.
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (end == nullptr || *end != '\0')
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// getifaddrs lists an interface once per address, so entries of the same name are merged here. The
// reference holds only until the next call, which may grow the vector and move its items.
NetworkInterfaceInfo& interface_named(std::vector<NetworkInterfaceInfo>& list, const std::string& name)
{
    for (NetworkInterfaceInfo& item : list) {
        if (item.name == name)
            return item;
    }
    list.push_back(NetworkInterfaceInfo{});
    list.back().name = name;
    return list.back();
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_default_gateways(const std::string& route_table)
{
    std::vector<std::pair<std::string, std::string>> result;
    std::istringstream lines(route_table);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        // The first line holds the column titles.
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string name, destination, gateway, flags_text;
        if (!(fields >> name >> destination >> gateway >> flags_text))
            continue;
        uint32_t dest = 0, gate = 0, flags = 0;
        if (!parse_hex32(destination, dest) || !parse_hex32(gateway, gate) || !parse_hex32(flags_text, flags))
            continue;
        // Destination 0 marks a default route. Flags 0003 are RTF_UP and RTF_GATEWAY together and
        // pass; 0001, a route without a gateway, does not.
        if (dest != 0 || gate == 0 || !(flags & RTF_GATEWAY) || !(flags & RTF_UP))
            continue;
        // The table prints the address as the host's view of its network-order bytes.
        in_addr address{};
        // It therefore goes in without swapping: on a little-endian machine 0101A8C0 lies in
        // memory as C0 A8 01 01, which is 192.168.1.1.
        address.s_addr = gate;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr)
            result.emplace_back(name, text);
    }
    return result;
}

std::vector<NetworkInterfaceInfo> network_interfaces()
{
    std::vector<NetworkInterfaceInfo> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_name == nullptr)
            continue;
        NetworkInterfaceInfo& info = interface_named(result, item->ifa_name);
        // Set before the address is looked at, so that an interface without one is still listed
        // with its state.
        info.up = (item->ifa_flags & IFF_UP) != 0;
        info.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        if (item->ifa_addr == nullptr)
            continue;
        if (item->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
            // The reported length is capped at the size of the array, so the copy can't run past
            // it.
            const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
            info.hardware.assign(link->sll_addr, link->sll_addr + length);
        } else if (item->ifa_addr->sa_family == AF_INET) {
            InterfaceIpv4 entry;
            entry.address = dotted(item->ifa_addr);
            entry.netmask = dotted(item->ifa_netmask);
            // The broadcast address shares its storage with the peer address of a point-to-point
            // link; only this flag tells that it is a broadcast address.
            if (item->ifa_flags & IFF_BROADCAST)
                entry.broadcast = dotted(item->ifa_broadaddr);
            if (!entry.address.empty())
                info.ipv4.push_back(entry);
        }
    }
    ::freeifaddrs(list);
    std::string table;
    if (read_whole_file("/proc/net/route", table, 1u << 20)) {
        for (const auto& route : parse_default_gateways(table)) {
            // A route whose interface isn't in the list is dropped.
            for (NetworkInterfaceInfo& info : result) {
                if (info.name == route.first)
                    info.gateways.push_back(route.second);
            }
        }
    }
    return result;
}
