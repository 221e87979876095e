/*
 * Keeps one status per sync folder and turns it into row text. A report updates the entry under
 * the lock, then changed is emitted with just the folder's id, so a listener fetches the state
 * through status(), which copies it out under the same lock.
 */
#include "storehouse/SyncStatusBoard.h"

#include "qt/OwnThread.h"

void SyncFolderStatus::take(int c, const QString& text, const QDateTime& now)
{
    if (c == 5) {
        other_info = text;
        // The time belongs to the last code: a free-space report must not move it.
        if (code < 0)
            time = now;
        return;
    }
    if (c < 0 || c > 5)
        return;
    code = c;
    time = now;
    // Codes 0 to 3 leave reason and last_in_step alone; failed() also asks for code 4, so an old
    // reason is not shown while a new turn runs.
    if (c != 4)
        return;
    reason = text;
    // Empty text with code 4 means success. A failure keeps the earlier time, which failure_text()
    // puts under the reason.
    if (text.isEmpty())
        last_in_step = now;
}

QString SyncFolderStatus::time_text(const QDateTime& time) { return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

QString SyncFolderStatus::in_step_text(const QDateTime& time)
{
    return time.isValid() ? QStringLiteral("最后同步时间 ") + time_text(time) : QString();
}

QString SyncFolderStatus::failure_text(const QString& reason, const QDateTime& last_in_step)
{
    const QString in_step = in_step_text(last_in_step);
    return in_step.isEmpty() ? reason : reason + '\n' + in_step;
}

QString SyncFolderStatus::state_text() const
{
    switch (code) {
    case 0:
        return QStringLiteral("仓库不在线");
    case 1:
        return QStringLiteral("正在计算目录大小...");
    case 2:
        return QStringLiteral("文件大小超过仓库空间，将不完全备份");
    case 3:
        return QStringLiteral("正在同步...");
    case 4:
        return failed() ? failure_text(reason, last_in_step) : in_step_text(last_in_step);
    default:
        return QStringLiteral("准备同步到仓库");
    }
}

SyncStatusBoard::SyncStatusBoard() { move_to_application_thread(this); }

SyncStatusBoard& SyncStatusBoard::instance()
{
    // Never deleted, so no destructor runs at exit while another thread may still report.
    static SyncStatusBoard* const board = new SyncStatusBoard;
    return *board;
}

void SyncStatusBoard::report(const QString& sync_uuid, int code, const QString& text)
{
    {
        // The lock ends before the signal goes out, since a slot calling status() would otherwise
        // wait on a mutex its own thread may hold.
        std::lock_guard<std::mutex> hold(lock_);
        statuses_[sync_uuid].take(code, text, QDateTime::currentDateTime());
    }
    emit_on_own_thread(this, [this, sync_uuid] { emit changed(sync_uuid); });
}

bool SyncStatusBoard::status(const QString& sync_uuid, SyncFolderStatus& out) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = statuses_.constFind(sync_uuid);
    if (it == statuses_.constEnd())
        return false;
    out = *it;
    return true;
}

void SyncStatusBoard::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    statuses_.clear();
}
