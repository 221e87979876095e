/*
 * Settles where traces go, then runs the watchdog.
 */
#include "watchdog_main.h"

#include "qt/TraceOutput.h"

int main(int argc, char* argv[])
{
    // Comes first because watchdog_main can print progress lines.
    keep_traces_off_terminal(default_trace_file());
    return watchdog_main(argc, argv);
}
