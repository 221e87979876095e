#include "LoadTimeRecord.h"

#include "WatchTrace.h"
#include "archive/ArchiveFiles.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool write_record(const QString& path, const LoadTimeRecord& record)
{
    return write_archive_file(QFile::encodeName(path).toStdString(), [&](ArchiveOut& ar) {
        ar << record.hours << record.minutes << record.date << record.restart_flag;
    });
}

} // namespace

bool LoadTimeRecord::load_online_time(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        watch_trace(path + QStringLiteral("文件不存在"));
        hours = 0;
        minutes = 0;
        date.clear();
        if (!write_record(path, *this))
            return false;
        watch_trace(QStringLiteral("文件不存在"));
        return true;
    }
    watch_trace(path + QStringLiteral("文件存在"));
    LoadTimeRecord read;
    if (!read_archive_file(QFile::encodeName(path).toStdString(), [&](ArchiveIn& ar) {
            ar >> read.hours >> read.minutes >> read.date >> read.restart_flag;
        })) {
        // A damaged record would otherwise stop every later watchdog at its start.
        watch_trace(QStringLiteral("记录损坏，重新建立"));
        *this = LoadTimeRecord();
        return write_record(path, *this);
    }
    *this = read;
    watch_trace(QStringLiteral("文件存在"));
    return true;
}

bool LoadTimeRecord::save_online_time(const QString& path)
{
    watch_trace(QFileInfo::exists(path) ? QStringLiteral("文件存在") : QStringLiteral("文件不存在"));
    restart_flag = 0;
    // Written even when the file went missing meanwhile: the run's minutes are kept rather than lost.
    if (!write_record(path, *this)) {
        watch_trace(QStringLiteral("文件写入失败"));
        return false;
    }
    watch_trace(QStringLiteral("文件写入成功"));
    return true;
}
