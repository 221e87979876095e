#pragma once
// What the two update steps need of the system, in one place so that tests can stand in for the parts users
// never see (the process count, the question box, the launcher) while the rest stays real.

#include "DownUrlFile.h"

#include <QString>
#include <QStringList>

#include <functional>

struct UpdateContext {
    QString program_folder;   // the updater's own folder: the program folder
    QString download_folder;  // "<data folder>/Update"
    QByteArray public_key;    // 32 raw bytes; empty: no key to trust, every package is refused
    QString version;          // the updater's own: a package must be newer
    DownUrlFile::Limits limits;
    // No byte of a package's signature for this long: it could not be fetched (the whole transfer is bounded as
    // the package's is).
    int signature_stall_ms = 30000;
    // In automatic mode no box asks to close the program: the step waits this long for it to end by itself.
    int automatic_wait_ms = 30000;
    int poll_ms = 200;

    // Running processes of this user with that executable name.
    std::function<int(const QString& name)> count_processes;
    // A modal box titled "更新提示"; returns when it is closed.
    std::function<void(const QString& text, bool warning)> ask;
    // Starts a program and does not wait for it; true only when it really started.
    std::function<bool(const QString& path, const QStringList& arguments)> launch;
    // Whether the program folder can take the update (create, rename and remove entries).
    std::function<bool(const QString& folder)> can_write_folder;
    // Unpacks the archive into the folder (made when missing); false leaves nothing behind.
    std::function<bool(const QString& archive, const QString& folder)> unpack;

    // The real system: the updater's folder, ~/DuvrekData/Update, the key this run trusts, the release version,
    // /proc, message boxes, the launcher and the zip library beside the updater.
    static UpdateContext system();
};

// Starts a program detached from the updater; true only when it really started (its exec succeeded).
bool start_program(const QString& path, const QStringList& arguments);
