#include "LoadTimeRecord.h"

#include "WatchTrace.h"

#include <QFile>

#include <algorithm>

namespace {

void trace_found(const QString& path, LoadTimeFile::Found found)
{
    switch (found) {
    case LoadTimeFile::Found::Sound: watch_trace(path + QStringLiteral("文件存在")); break;
    case LoadTimeFile::Found::Missing: watch_trace(path + QStringLiteral("文件不存在")); break;
    // A damaged record would otherwise stop every later watchdog at its start.
    case LoadTimeFile::Found::Damaged: watch_trace(QStringLiteral("记录损坏，重新建立")); break;
    }
}

bool finish(LoadTimeFile::Result result)
{
    if (LoadTimeFile::tell_unlocked())
        watch_trace(QString::fromUtf8(LoadTimeFile::kUnlockedTrace));
    switch (result) {
    case LoadTimeFile::Result::Written: watch_trace(QStringLiteral("文件写入成功")); return true;
    case LoadTimeFile::Result::Unchanged: return true;
    case LoadTimeFile::Result::Busy: watch_trace(QStringLiteral("记录被占用，未写入")); return false;
    case LoadTimeFile::Result::Failed: watch_trace(QStringLiteral("文件写入失败")); return false;
    }
    return false;
}

} // namespace

bool LoadTimeRecord::start_day(const QString& path, const std::string& today, EndedDay& ended, int lock_wait_ms,
                               const LoadTimeFile::Seams& seams)
{
    EndedDay found_ended;
    const LoadTimeFile file(QFile::encodeName(path).toStdString(), lock_wait_ms, seams, today);
    const bool ok = finish(file.update([&](LoadTime& record, LoadTimeFile::Found found) {
        trace_found(path, found);
        if (record.date != today) {
            found_ended = {true, record.total_minutes(), record.date};
            record.hours = 0;
            record.minutes = 0;
            record.date = today;
        }
        static_cast<LoadTime&>(*this) = record;
        return found != LoadTimeFile::Found::Sound || found_ended.ended;
    }));
    ended = ok ? found_ended : EndedDay();
    return ok;
}

bool LoadTimeRecord::end_run(const QString& path, int run_minutes, const std::string& today, bool& restart,
                             int lock_wait_ms, const LoadTimeFile::Seams& seams)
{
    restart = false;
    const LoadTimeFile file(QFile::encodeName(path).toStdString(), lock_wait_ms, seams, today);
    const LoadTimeFile::Result result = file.update([&](LoadTime& record, LoadTimeFile::Found found) {
        trace_found(path, found);
        restart = record.restart_flag == 1;
        if (!restart) {
            // The run's minutes go under the day its record had: an earlier day (the run began on it, or its
            // start could not take the lock) stays as it is, and the next start posts it as its own.
            if (record.days_before(today) == 0)
                record.date = today;
            long long total = record.total_minutes() + std::max(run_minutes, 0);
            const long long allowed = record.minutes_allowed(today);
            if (total > allowed) {
                // Only a clock put back, or a record gone meanwhile, gets here; what is written stays readable.
                watch_trace(QStringLiteral("上线时间超出") + QString::fromStdString(record.date)
                            + QStringLiteral("可有的时间，只记") + QString::number(allowed) + QStringLiteral("分钟"));
                total = allowed;
            }
            record.hours = static_cast<int>(total / 60);
            record.minutes = static_cast<int>(total % 60);
        }
        record.restart_flag = 0;
        static_cast<LoadTime&>(*this) = record;
        return true;
    });
    if (result == LoadTimeFile::Result::Busy) {
        // The lock held past its bound by a hung writer: the restart asked for still goes (the restarted program
        // clears the flag at its start); the run's minutes are lost.
        LoadTime record;
        restart = file.read(record) == LoadTimeFile::Found::Sound && record.restart_flag == 1;
    }
    // A flag read but not cleared by a failed write still restarts: the request was the program's.
    return finish(result);
}
