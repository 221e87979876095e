/*
 * Swaps the package's entries into the program folder and starts the new program, going back to
 * the old entries when a step fails. apply makes sure of the name, the write access and the
 * program's exit before it creates the backup folder; apply_in then unpacks, swaps and launches,
 * and either drops the backup or restores from it. program_name_ names both the process waited for
 * and the file started.
 */
#include "VL_Updata.h"

#include "UpdateSignature.h"
#include "UpdaterText.h"
#include "UpdaterTrace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

namespace {

// Tells whether the swap replaced the program file. The old file keeps its inode while it sits in
// the backup, so a replacement differs even with the same modification time. Two missing files
// compare equal.
struct FileStamp {
    bool exists = false;
    qint64 mtime_ns = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && mtime_ns == other.mtime_ns && inode == other.inode;
    }
};

FileStamp stamp_of(const QString& path)
{
    FileStamp stamp;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        stamp.exists = true;
        // Seconds and nanoseconds become one number: 1 s and 500 ns give 1000000500.
        stamp.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.inode = st.st_ino;
    }
    return stamp;
}

} // namespace

VL_Updata::VL_Updata(bool automatic, const QString& edition, UpdateContext context)
    : UpdateStep(automatic, edition, std::move(context))
    , program_name_(program_name_for_edition(edition))
{
}

bool VL_Updata::wait_until_program_ended()
{
    if (context_.count_processes(program_name_) <= 0)
        return true;
    trace(QStringLiteral("等待程序退出: ") + program_name_);
    if (!automatic_) {
        // Asks at most ten times and counts again before each question. The count after the loop
        // decides, so an exit after the tenth question still counts.
        for (int asked = 0; asked < 10; ++asked) {
            if (context_.count_processes(program_name_) <= 0)
                break;
            context_.ask(QStringLiteral("请先退出Varbolinte.exe程序"), false);
        }
        return context_.count_processes(program_name_) <= 0;
    }
    // Automatic mode asks nothing: the program is ending by itself (it started the updater and closes).
    QElapsedTimer waited;
    waited.start();
    // A local event loop keeps this process handling events while it waits. The limit is tested
    // only when the timer fires, so the wait can overrun it by about one poll interval.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (context_.count_processes(program_name_) <= 0 || waited.elapsed() >= context_.automatic_wait_ms)
            loop.quit();
    });
    poll.start(context_.poll_ms);
    loop.exec();
    // Counted afresh, since the loop also quits when the time is up.
    return context_.count_processes(program_name_) <= 0;
}

QString VL_Updata::kind() const
{
    return QString::fromLatin1(update_kind::kIncremental);
}

void VL_Updata::apply(const QString&)
{
    // An empty name would make the program's path the folder itself, and there would be no process
    // to wait for.
    if (program_name_.isEmpty()) {
        trace(QStringLiteral("程序名不对，无法增量更新"));
        finish(false);
        return;
    }
    const QString folder = context_.program_folder;
    // Checked before anything is touched: an installation the user cannot write is updated by its owner.
    if (!context_.can_write_folder(folder)) {
        const QString text = QStringLiteral("程序目录不可写，无法自动更新：") + QDir::toNativeSeparators(folder);
        trace(text);
        if (!automatic_)
            context_.ask(text, true);
        finish(false);
        return;
    }
    // Both folders lie inside the program folder, so entries can be moved by renaming.
    const QString unpack = stamped_path(folder, QStringLiteral("_zip"));
    const QString backup = stamped_path(folder, QStringLiteral("_old"));
    if (!wait_until_program_ended()) {
        trace(QStringLiteral("程序仍在运行，增量更新取消"));
        finish(false);
        return;
    }
    // mkdir fails when the name is already there, so the backup starts out empty.
    if (!QDir().mkdir(backup)) {
        finish(false);
        return;
    }
    const bool applied = apply_in(unpack, backup);
    // Needed after both outcomes: the install moves entries out of this folder but does not remove
    // the folder.
    remove_dir_recursive(unpack);
    finish(applied);
}

bool VL_Updata::apply_in(const QString& unpack, const QString& backup)
{
    const QString folder = context_.program_folder;
    const QString program = folder + QLatin1Char('/') + program_name_;
    if (!unpack_package(unpack)) {
        trace(QStringLiteral("更新包解压失败"));
        // Nothing has been moved yet, so the backup is empty and can go.
        remove_dir_recursive(backup);
        return false;
    }
    // Must be taken before the swap, which moves the old program file away.
    const FileStamp before = stamp_of(program);
    FolderSwap swap(folder, unpack, backup);
    if (prepare_swap)
        prepare_swap(swap);
    // Installing starts only when every replaced entry is in the backup; a failure in either half
    // leads to the restore below.
    bool applied = swap.move_replaced_to_backup() && swap.install_new_files();
    if (applied) {
        const bool changed = !(stamp_of(program) == before);
        QStringList arguments;
        // A package that left the program file alone also starts it with /autoStart, even when the
        // user is being asked questions.
        if (automatic_ || !changed)
            arguments << QStringLiteral("/autoStart");
        // The update counts only when the program it leaves behind really starts.
        applied = context_.launch(program, arguments);
        if (!applied)
            trace(QStringLiteral("更新后的程序无法启动，恢复原来的文件"));
    }
    if (applied) {
        remove_dir_recursive(backup);
        return true;
    }
    // A complete restore removes the backup folder itself, so only an incomplete one is reported.
    if (!swap.restore_old_files())
        trace(QStringLiteral("恢复原来的文件不完整，备份保留在") + QDir::toNativeSeparators(backup));
    return false;
}
