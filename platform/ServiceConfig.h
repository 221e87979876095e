#pragma once
// The one reader of the service's addresses and of the per-instance settings.
// service.ini in the program folder holds the keys server, web and chat; the environment variables
// VARBOLINTE_SERVER, VARBOLINTE_WEB and VARBOLINTE_CHAT override them. VARBOLINTE_BIND, VARBOLINTE_BROADCAST
// and VARBOLINTE_MACHINE_KEY let several copies of the client share one machine.

#include <functional>
#include <string>
#include <vector>

struct ServiceConfig {
    std::string server = "127.0.0.1";           // host of the call server
    std::string web = "http://127.0.0.1:18080/"; // web API base: scheme, host, closing "/"
    std::string chat = "127.0.0.1:3014";        // chat-room server host:port
    std::string bind_address;                   // every listening and sending socket binds here; empty: all
    std::vector<std::string> broadcast_destinations{"255.255.255.255"};
    std::string machine_key;                    // empty: derived from the CPU

    using Getenv = std::function<const char*(const char*)>;
    static ServiceConfig load(const std::string& program_folder, const Getenv& getenv);

    // Loaded once from the running program's folder and the process environment.
    static const ServiceConfig& current();
};

// key=value lines; "[section]" lines, blank lines and lines starting with ";" or "#" are skipped.
std::vector<std::pair<std::string, std::string>> parse_ini(const std::string& text);
