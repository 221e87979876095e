#pragma once
// This machine's computer name and processor identity. The CPU id is the machine key at the end of the
// client-instance id, by which peers and the server tell this machine's client from the account's others.
// VARBOLINTE_MACHINE_KEY replaces it so several instances can share one machine.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class DK_IPANDMAC {
public:
    static constexpr const char* kFallbackName = "DuvrekUser";
    static constexpr std::size_t kHostNameBuffer = 155;
    static constexpr std::size_t kTextLimit = 1024;

    // Uses the machine key of the service configuration when one is set.
    DK_IPANDMAC();
    // machine_key_override: empty, or a key that replaces the CPU id (ignored unless it is a plain key).
    explicit DK_IPANDMAC(const std::string& machine_key_override);

    const std::string& computer_name() const { return computer_name_; }
    const std::string& cpu_id() const { return cpu_id_; }

    using GetHostName = std::function<int(char* buffer, std::size_t size)>;
    // The host name as gethostname gives it in a 155-byte buffer; "DuvrekUser" when the call fails, the
    // name does not fit, or it is empty.
    static std::string read_host_name(const GetHostName& gethostname_fn);
    // "%08X%08X" of EDX and EAX of CPUID leaf 1; empty where the processor cannot be asked.
    static std::string read_cpu_id();
    static std::string format_cpu_id(uint32_t edx, uint32_t eax);
    // 1 to 64 characters from A-Z a-z 0-9 "_" "-": anything else would break the "|", "#" and "," framing
    // of the instance ids and replies that carry it.
    static bool is_plain_machine_key(const std::string& key);

private:
    std::string computer_name_;
    std::string cpu_id_;
};
