#include "storehouse/SyncPrompts.h"

#include <QMessageBox>
#include <mutex>

namespace sync_prompt {
namespace {

std::mutex hooks_lock;
NoticeHook notice_hook;
FolderHook folder_hook;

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
    if (hook)
        return hook(parent, caption);
    return QFileDialog::getExistingDirectory(parent, caption, start, options);
}

void set_hooks(NoticeHook notice, FolderHook folder)
{
    std::lock_guard<std::mutex> lock(hooks_lock);
    notice_hook = std::move(notice);
    folder_hook = std::move(folder);
}

} // namespace sync_prompt
