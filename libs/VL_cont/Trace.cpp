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
    // One write with its newline: the program's other output to stdout (its own reports) takes stdio's lock per
    // call, and could otherwise land between the text and its end.
    const std::string whole = line + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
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
