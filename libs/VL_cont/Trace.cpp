#include "Trace.h"

#include <cstdio>
#include <mutex>

namespace vlcont {
namespace {
std::mutex& trace_mutex()
{
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& sink()
{
    static std::function<void(const std::string&)> s;
    return s;
}
} // namespace

void trace(const std::string& line)
{
    std::lock_guard<std::mutex> lock(trace_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (sink())
        sink()(line);
}

void set_trace_sink(std::function<void(const std::string&)> s)
{
    std::lock_guard<std::mutex> lock(trace_mutex());
    sink() = std::move(s);
}

} // namespace vlcont
