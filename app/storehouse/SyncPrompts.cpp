/*
 * Shows a message box or a folder chooser, or passes the call to an installed hook instead. The
 * hooks and the last chosen folder sit behind one mutex, and a hook is copied out before it is
 * run, so no dialog or hook runs with the lock held.
 */
#include "storehouse/SyncPrompts.h"

#include <QDir>
#include <QMessageBox>
#include <mutex>

namespace sync_prompt {
namespace {

std::mutex hooks_lock;
NoticeHook notice_hook;
FolderHook folder_hook;
QString last_folder;

} // namespace

void notice(QWidget* parent, const QString& text)
{
    NoticeHook hook;
    {
        std::lock_guard<std::mutex> lock(hooks_lock);
        hook = notice_hook;
    }
    if (hook) {
        hook(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("同步提示"), text, QMessageBox::Ok, parent);
    box.setButtonText(QMessageBox::Ok, QStringLiteral("确定"));
    box.exec();
}

QString choose_folder(QWidget* parent, const QString& caption, const QString& start, QFileDialog::Options options)
{
    FolderHook hook;
    {
        std::lock_guard<std::mutex> lock(hooks_lock);
        hook = folder_hook;
    }
    // start_folder() takes hooks_lock itself, and a std::mutex must not be locked twice by one
    // thread, so this stays outside the locked blocks.
    const QString from = start.isEmpty() ? start_folder() : start;
    const QString chosen = hook ? hook(parent, caption) : QFileDialog::getExistingDirectory(parent, caption, from, options);
    // A cancelled choice comes back empty and leaves the earlier folder remembered.
    if (!chosen.isEmpty()) {
        std::lock_guard<std::mutex> lock(hooks_lock);
        last_folder = chosen;
    }
    return chosen;
}

QString start_folder()
{
    std::lock_guard<std::mutex> lock(hooks_lock);
    return last_folder.isEmpty() || !QDir(last_folder).exists() ? QDir::homePath() : last_folder;
}

void set_hooks(NoticeHook notice, FolderHook folder)
{
    std::lock_guard<std::mutex> lock(hooks_lock);
    notice_hook = std::move(notice);
    folder_hook = std::move(folder);
}

} // namespace sync_prompt
