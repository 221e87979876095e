/*
 * Chooses the address, MAC and broadcast address from a table of interfaces, without asking the
 * system itself. discover_address takes one of three ways: a bind address goes to discover_bound,
 * otherwise adapters with a gateway are walked, and if these give nothing, entries with a
 * broadcast address are. Addresses are compared as text and turned into numbers only for masks and
 * range tests. Trace lines are collected in the result for the caller to print.
 */
#include "core/network/AddressDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace {

uint32_t parse_dotted(const std::string& text)
{
    in_addr parsed{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return 0;
    return ntohl(parsed.s_addr);
}

std::string to_dotted(uint32_t value)
{
    in_addr address{};
    address.s_addr = htonl(value);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool is_loopback(const std::string& ip)
{
    return (parse_dotted(ip) >> 24) == 127;
}

// An address the adapter walk may take: not the null or loopback address, and long enough to be one.
bool plausible_address(const std::string& text)
{
    return text.size() > 4 && text != "0.0.0.0" && text != "127.0.0.1";
}

// An IPv4 entry that has a netmask and a broadcast address and is not a loopback or null address.
bool broadcast_entry(const InterfaceIpv4& entry)
{
    return !entry.address.empty() && parse_dotted(entry.address) != 0 && !entry.netmask.empty()
        && !entry.broadcast.empty() && !is_loopback(entry.address);
}

bool usable_hardware(const std::string& text)
{
    // Six bytes give 17 characters and five only 14, so the length asks for at least six bytes.
    return text.size() >= 16 && text != "00:00:00:00:00:00";
}

void append_ip(std::string& list, const std::string& address)
{
    if (list.empty()) {
        list = address;
        return;
    }
    // Addresses of 15 characters join to 31 and then 47; a fourth would make 63 and is left out
    // whole, not cut.
    const std::string joined = list + "|" + address;
    if (joined.size() < kIpListLimit)
        list = joined;
}

} // namespace

std::string format_mac(const std::vector<unsigned char>& hardware)
{
    std::string text;
    for (std::size_t i = 0; i < hardware.size(); ++i) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%.2X", static_cast<unsigned>(hardware[i]));
        if (i != 0)
            text += ':';
        text += piece;
    }
    return text;
}

std::string broadcast_of(const std::string& address, const std::string& mask)
{
    return to_dotted(parse_dotted(address) | ~parse_dotted(mask));
}

std::string mac_for_ip(const std::vector<NetworkInterfaceInfo>& interfaces, const std::string& ip)
{
    std::string kept;
    for (const NetworkInterfaceInfo& item : interfaces) {
        const std::string hardware = format_mac(item.hardware);
        if (!usable_hardware(hardware))
            continue;
        for (const InterfaceIpv4& entry : item.ipv4) {
            if (broadcast_entry(entry) && entry.address == ip) {
                kept = hardware;
                // Leaves only the inner loop, so a later interface holding the same address still
                // replaces this one.
                break;
            }
        }
    }
    return kept;
}

std::string any_mac(const std::vector<NetworkInterfaceInfo>& interfaces)
{
    std::string kept;
    for (const NetworkInterfaceInfo& item : interfaces) {
        const std::string hardware = format_mac(item.hardware);
        if (!usable_hardware(hardware))
            continue;
        for (const InterfaceIpv4& entry : item.ipv4) {
            if (broadcast_entry(entry))
                kept = hardware;
        }
    }
    return kept;
}

namespace {

AddressDiscovery discover_bound(const std::vector<NetworkInterfaceInfo>& interfaces, const std::string& bind)
{
    AddressDiscovery result;
    // The whole 127/8 range is this machine's own; any other address must be one of its interfaces'.
    bool ours = is_loopback(bind);
    for (const NetworkInterfaceInfo& item : interfaces) {
        for (const InterfaceIpv4& entry : item.ipv4) {
            if (entry.address != bind)
                continue;
            ours = true;
            if (!entry.broadcast.empty())
                result.broadcast = entry.broadcast;
        }
    }
    // found stays false here, and the trace gets its line without an address.
    if (!ours) {
        result.trace.push_back("c++获取IP：");
        return result;
    }
    result.found = true;
    result.ip = bind;
    // 127.0.0.0/8 is one network on lo, whose entry carries no broadcast address.
    if (result.broadcast.empty() && is_loopback(bind))
        result.broadcast = "127.255.255.255";
    // broadcast_entry turns loopback addresses down, so for these the first look-up is always
    // empty and any_mac decides.
    result.mac = mac_for_ip(interfaces, bind);
    if (result.mac.empty())
        result.mac = any_mac(interfaces);
    result.trace.push_back("c++获取IP：" + bind);
    return result;
}

} // namespace

AddressDiscovery discover_address(const std::vector<NetworkInterfaceInfo>& interfaces, const std::string& bind_address)
{
    if (!bind_address.empty())
        return discover_bound(interfaces, bind_address);

    AddressDiscovery result;
    // Adapters with a gateway: loopback never has one worth taking.
    for (const NetworkInterfaceInfo& adapter : interfaces) {
        if (adapter.loopback)
            continue;
        const std::string* gateway = nullptr;
        for (const std::string& candidate : adapter.gateways) {
            if (candidate.size() > 4 && candidate != "0.0.0.0") {
                gateway = &candidate;
                break;
            }
        }
        if (gateway == nullptr)
            continue;
        result.trace.push_back("c++获取网关：" + *gateway);
        for (const InterfaceIpv4& entry : adapter.ipv4) {
            const std::string broadcast = broadcast_of(entry.address, entry.netmask);
            // Cleared for each entry, so a last entry that is passed over leaves the MAC to the
            // look-ups below.
            result.mac.clear();
            if (!plausible_address(entry.address))
                continue;
            result.trace.push_back("c++获取IP：" + entry.address);
            result.broadcast = broadcast;
            result.mac = format_mac(adapter.hardware);
            append_ip(result.ip, entry.address);
        }
    }
    result.trace.push_back("c++获取IP：" + result.ip);
    if (!result.ip.empty()) {
        // Several addresses joined with "|" match no single entry, so for them mac_for_ip is empty
        // and any_mac decides.
        if (result.mac.empty())
            result.mac = mac_for_ip(interfaces, result.ip);
        if (result.mac.empty())
            result.mac = any_mac(interfaces);
        result.found = true;
        return result;
    }

    // Reached only when the gateway walk took no address. The broadcast address is the entry's
    // own, not worked out from the mask, and the last accepted entry sets both it and the MAC.
    for (const NetworkInterfaceInfo& item : interfaces) {
        for (const InterfaceIpv4& entry : item.ipv4) {
            if (!broadcast_entry(entry))
                continue;
            result.broadcast = entry.broadcast;
            result.mac = format_mac(item.hardware);
            append_ip(result.ip, entry.address);
            result.found = true;
        }
    }
    return result;
}
