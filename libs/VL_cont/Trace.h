#pragma once
// Diagnosis lines of the library: one line each on standard output.

#include <functional>
#include <string>

namespace vlcont {

void trace(const std::string& line);

// Tests watch the lines through a sink; the sink is called after the line was written, under the trace lock.
void set_trace_sink(std::function<void(const std::string&)> sink);

} // namespace vlcont
