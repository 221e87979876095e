/*
 * Builds the settings in layers: the struct's defaults, then service.ini, then the environment,
 * where an empty value leaves the lower layer in place. load takes the folder and the environment
 * lookup as arguments, so it can run on any folder with a made-up environment. current feeds it
 * the real ones and keeps the result for the life of the process.
 */
#include "ServiceConfig.h"

#include "AtomicFile.h"
#include "ProgramPaths.h"
#include "TextSplit.h"

#include <cstdlib>

namespace {

std::string trimmed(const std::string& text)
{
    // The carriage return is among the blanks, so files with Windows line ends parse the same.
    const char* blanks = " \t\r\n";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    const std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// An unset or empty variable leaves target as it was.
void take(std::string& target, const char* value)
{
    if (value != nullptr && *value != '\0')
        target = trimmed(value);
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_ini(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& raw : split_text(text, '\n')) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[')
            continue;
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        entries.emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return entries;
}

ServiceConfig ServiceConfig::load(const std::string& program_folder, const Getenv& getenv)
{
    ServiceConfig config;
    std::string ini;
    if (read_whole_file(program_folder + "/service.ini", ini, 64 * 1024)) {
        // Entries are applied in file order, so the last of a repeated key wins; unknown keys are
        // ignored.
        for (const auto& entry : parse_ini(ini)) {
            if (entry.second.empty())
                continue;
            if (entry.first == "server")
                config.server = entry.second;
            else if (entry.first == "web")
                config.web = entry.second;
            else if (entry.first == "chat")
                config.chat = entry.second;
        }
    }
    take(config.server, getenv("VARBOLINTE_SERVER"));
    take(config.web, getenv("VARBOLINTE_WEB"));
    take(config.chat, getenv("VARBOLINTE_CHAT"));
    if (!config.web.empty() && config.web.back() != '/')
        config.web += '/';
    take(config.bind_address, getenv("VARBOLINTE_BIND"));
    take(config.machine_key, getenv("VARBOLINTE_MACHINE_KEY"));

    std::string broadcast;
    take(broadcast, getenv("VARBOLINTE_BROADCAST"));
    if (!broadcast.empty()) {
        // A given list replaces the default address and is not added to it.
        config.broadcast_destinations.clear();
        for (const std::string& piece : split_text(broadcast, ',')) {
            const std::string address = trimmed(piece);
            if (!address.empty())
                config.broadcast_destinations.push_back(address);
        }
    }
    return config;
}

const ServiceConfig& ServiceConfig::current()
{
    static const ServiceConfig config = load(program_folder(), [](const char* name) { return std::getenv(name); });
    return config;
}
