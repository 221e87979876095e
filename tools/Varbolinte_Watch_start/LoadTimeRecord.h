#pragma once
// The watchdog's two changes of the load-time record loadtime.dk (LoadTimeFile: four values after the archive
// header, "22 serialization::archive 10 <hours> <minutes> <date> <flag>"), each one read-modify-write under the
// record's lock, so that a restart flag the main program writes meanwhile is never written over.

#include "LoadTimeFile.h"

#include <QString>
#include <string>

struct LoadTimeRecord : LoadTime {
    // The day that a start found ended: its minutes go to the web API.
    struct EndedDay {
        bool ended = false;
        long long total_minutes = 0;
        std::string date;
    };

    // At the watchdog's start. A missing record is made, a damaged one replaced by a fresh one (0, 0, an empty
    // date); when its date is not today, the record starts today at 0 and the day that ended is given back. The
    // restart flag stays as read: the main program may have asked for its restart already. False when the
    // record could not be had or written (then nothing ended).
    bool start_day(const QString& path, const std::string& today, EndedDay& ended,
                   int lock_wait_ms = LoadTimeFile::kLockWaitMs, const LoadTimeFile::Seams& seams = {});
    // Once the main program has gone. With the restart flag 1 the flag is cleared (one request, one restart:
    // a program that ends again before it clears the flag itself is not restarted for ever) and restart is set;
    // the run's minutes are not added. Otherwise they are, with the flag 0: to a record of an earlier day under
    // that day (each day's minutes stay on their day, posted by the next start), else under today. False when
    // the record could not be had or written.
    bool end_run(const QString& path, int run_minutes, const std::string& today, bool& restart,
                 int lock_wait_ms = LoadTimeFile::kLockWaitMs, const LoadTimeFile::Seams& seams = {});
};
