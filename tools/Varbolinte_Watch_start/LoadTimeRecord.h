#pragma once
// The load-time record loadtime.dk in the data folder: the online time counted for one day and the restart
// flag the main program leaves before it closes itself. Four values after the archive header, without a
// writer version or class information: "22 serialization::archive 10 <hours> <minutes> <date> <flag>".

#include <QString>
#include <string>

struct LoadTimeRecord {
    int hours = 0;
    int minutes = 0;       // 0 to 59 as the watchdog writes them
    std::string date;      // "yyyy-MM-dd" of the day counted; empty in a new file
    int restart_flag = 0;  // 1: the main program closed itself to be started again

    // Reads the file into this record. A missing file is created with 0, 0, an empty date and the flag held.
    // A damaged file is replaced by a fresh record (0, 0, empty, 0) so that the watchdog keeps working. False
    // only when the file cannot be written.
    bool load_online_time(const QString& path);
    // Writes hours, minutes and date with the restart flag 0 (also into memory). False when the write failed.
    bool save_online_time(const QString& path);
};
