#pragma once
// The last status each sync folder's client reported, kept for the views that show sync folders (the
// automatic-backup page's table and the local browser's store-house view), and what a status means: a turn
// that ended with a reason failed and keeps the time of the last turn that brought the store in step.

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

// The last known status of a sync folder: code -1 while only the free space was reported.
struct SyncFolderStatus {
    int code = -1;
    // The free space of the store house, from the last code-5 report.
    QString other_info;
    // When the code last changed.
    QDateTime time;
    // Why the last turn did not bring the store in step (one line, or more where there is more to say);
    // empty after a turn that did.
    QString reason;
    // When a turn last brought the store in step; invalid while none has.
    QDateTime last_in_step;

    // A client's report: codes 0 to 5; any other code changes nothing.
    void take(int code, const QString& text, const QDateTime& now);
    bool failed() const { return code == 4 && !reason.isEmpty(); }
    // The state in words, its first line short enough for a row: "仓库不在线", "正在同步...", the time of
    // the last turn, or the failure's reason followed by the time of the last turn that succeeded.
    QString state_text() const;

    static QString time_text(const QDateTime& time);
    // "最后同步时间 <time>"; empty while no turn is known to have brought the store in step.
    static QString in_step_text(const QDateTime& time);
    // The reason, and under it the time of the last turn known to have succeeded.
    static QString failure_text(const QString& reason, const QDateTime& last_in_step);
};

class SyncStatusBoard : public QObject {
    Q_OBJECT
public:
    static SyncStatusBoard& instance();
    // On the application's thread, where `changed` is emitted.
    SyncStatusBoard();

    // A client's report (any thread); `changed` follows.
    void report(const QString& sync_uuid, int code, const QString& text);
    bool status(const QString& sync_uuid, SyncFolderStatus& out) const;
    // Nothing known any more (another user signed in).
    void clear();

signals:
    void changed(const QString& sync_uuid);

private:
    mutable std::mutex lock_;
    QMap<QString, SyncFolderStatus> statuses_;
};
