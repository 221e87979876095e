/*
 * Deletes a local file after a delay, on a thread of its own.
 */
#include "core/services/DK_WatcherFile.h"

#include "qt/GbkCodec.h"

#include <QFile>
#include <thread>

DK_WatcherFile::DK_WatcherFile()
    : QObject(nullptr)
    , sleeper_([](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); })
{
}

void DK_WatcherFile::remove_file_later() const
{
    // The thread owns copies of everything it uses.
    std::thread([path = from_gbk(local_path_), sleeper = sleeper_] {
        // Only the detached thread waits here; the watcher may be gone before the file is removed.
        sleeper(kRemovalDelay);
        if (!path.isEmpty())
            QFile::remove(path);
    }).detach();
}
