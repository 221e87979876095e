#include "LocalNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "AtomicFile.h"
#include "ServiceConfig.h"

#include <cctype>

std::vector<LocalAddress> local_ipv4_addresses()
{
    std::vector<LocalAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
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
        if (::inet_pton(AF_INET, bind_address.c_str(), &parsed) != 1)
            return std::string();
        // The whole 127/8 range is this machine's own.
        if ((ntohl(parsed.s_addr) >> 24) == 127)
            return bind_address;
        for (const LocalAddress& local : addresses) {
            if (local.address == bind_address)
                return bind_address;
        }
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
    if (interface_name.empty() || interface_name.find('/') != std::string::npos)
        return std::string();
    std::string text;
    if (!read_whole_file("/sys/class/net/" + interface_name + "/address", text, 256))
        return std::string();
    std::string mac;
    for (char c : text) {
        if (c == '\n' || c == '\r')
            break;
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
    return static_cast<int>(sizeof(void*) * 8);
}
