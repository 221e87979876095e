/*
 * Gathers two facts at construction, the host name and the machine key, and keeps them in
 * computer_name_ and cpu_id_. The default constructor hands the configured key to the other one,
 * which takes it only when it passes the plain-key check and otherwise asks the processor. The
 * static helpers hold no state, so each can be called alone.
 */
#include "core/identity/DK_IPANDMAC.h"

#include "ServiceConfig.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

DK_IPANDMAC::DK_IPANDMAC()
    : DK_IPANDMAC(ServiceConfig::current().machine_key)
{
}

DK_IPANDMAC::DK_IPANDMAC(const std::string& machine_key_override)
    : computer_name_(read_host_name([](char* buffer, std::size_t size) { return ::gethostname(buffer, size); }))
    , cpu_id_(is_plain_machine_key(machine_key_override) ? machine_key_override : read_cpu_id())
{
    if (computer_name_.size() > kTextLimit)
        computer_name_.resize(kTextLimit);
}

std::string DK_IPANDMAC::read_host_name(const GetHostName& gethostname_fn)
{
    char buffer[kHostNameBuffer + 1];
    std::memset(buffer, 0, sizeof buffer);
    // Only kHostNameBuffer bytes are offered, so the zeroed extra byte always ends the text; 154
    // bytes is the longest name accepted.
    if (gethostname_fn(buffer, kHostNameBuffer) != 0)
        return kFallbackName;
    // A name that filled the buffer may have been cut without a terminator.
    const std::size_t length = strnlen(buffer, kHostNameBuffer);
    if (length == 0 || length == kHostNameBuffer)
        return kFallbackName;
    return std::string(buffer, length);
}

std::string DK_IPANDMAC::format_cpu_id(uint32_t edx, uint32_t eax)
{
    char text[17];
    // Zero padding keeps the width at 16 digits: EDX 0x1F and EAX 0xA0 give "0000001F000000A0".
    std::snprintf(text, sizeof text, "%08X%08X", edx, eax);
    return std::string(text, 16);
}

std::string DK_IPANDMAC::read_cpu_id()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return std::string();
    return format_cpu_id(edx, eax);
#else
    return std::string();
#endif
}

bool DK_IPANDMAC::is_plain_machine_key(const std::string& key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (const char c : key) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-';
        if (!plain)
            return false;
    }
    return true;
}
