// The library's log files. They lie below LOG_TEXT/ of the folder the connection library gives (the data
// folder); before it is given, below the working directory.

#include "CallFrame.h"
#include "svcbridge.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace svcbridge {

namespace {
std::mutex& log_mutex()
{
    static std::mutex m;
    return m;
}

std::string& log_folder()
{
    static std::string folder;
    return folder;
}

const char* log_file(int kind)
{
    switch (kind) {
    case 1: return "LOG_TEXT/dk_net_err.log";
    case 2: return "LOG_TEXT/u_net_err.log";
    case 3: return "LOG_TEXT/p_net_err.log";
    case 4: return "LOG_TEXT/c_net_err.log";
    case 6: return "LOG_TEXT/Pipe_Msg.log";
    default: return "LOG_TEXT/unusual_err.log";
    }
}
} // namespace

void set_log_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(log_mutex());
    log_folder() = folder;
    if (!log_folder().empty() && log_folder().back() != '/')
        log_folder() += '/';
}

bool write_net_log_text(int kind, const std::string& message)
{
    // One entry at a time, so entries of several threads never interleave.
    std::lock_guard<std::mutex> lock(log_mutex());
    const std::string base = log_folder();
    FILE* file = std::fopen((base + log_file(kind)).c_str(), "a");
    if (file == nullptr)
        file = std::fopen((base + "all_err_info.log").c_str(), "a");
    if (file == nullptr) {
        trace("dk_net_p---->all_err_info,错误日志打开失败");
        return false;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // asctime's 24-character form, in English whatever the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[(local.tm_wday % 7 + 7) % 7],
                  kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  1900 + local.tm_year);
    std::fprintf(file, "%s\n%s\n", stamp, message.c_str());
    std::fclose(file);
    return true;
}

bool write_net_log(int kind, const char* message)
{
    return write_net_log_text(kind, message ? message : "");
}

} // namespace svcbridge

void SetNetLogFolder(const char* folder)
{
    svcbridge::set_log_folder(folder ? folder : "");
}
