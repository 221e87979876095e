/*
 * Keeps one folder text behind one mutex. The public functions take the lock themselves, while
 * folder_text() relies on its caller holding it.
 */
#include "core/RememberedFolder.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace {

std::mutex& folder_lock()
{
    static std::mutex lock;
    return lock;
}

QString& folder_text()
{
    static QString text;
    return text;
}

QString parent_of(const QString& folder)
{
    // cleanPath drops a closing slash, which would otherwise make the folder its own parent:
    // "/home/u/down/" gives "/home/u".
    return QFileInfo(QDir::cleanPath(folder)).absolutePath();
}

} // namespace

QString remembered_folder()
{
    std::lock_guard<std::mutex> hold(folder_lock());
    return folder_text();
}

void set_remembered_folder(const QString& folder)
{
    std::lock_guard<std::mutex> hold(folder_lock());
    folder_text() = folder;
}

QString picker_start_folder(const QString& download_dir)
{
    std::lock_guard<std::mutex> hold(folder_lock());
    if (folder_text().isEmpty() && !download_dir.isEmpty())
        folder_text() = parent_of(download_dir);
    return folder_text();
}

void remember_picked_folder(const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    // No lock is held here, because set_remembered_folder takes it and std::mutex cannot be locked
    // twice by one thread.
    set_remembered_folder(parent_of(chosen));
}
