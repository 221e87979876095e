/*
 * Hands out one log that outlives static destruction, so late callers still find it.
 */
#include "core/TraceLog.h"

TraceLog* trace_log_instance()
{
    static TraceLog* const log = new TraceLog;
    return log;
}
