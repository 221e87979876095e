/*
 * Supplies the real system behind an UpdateContext: system() fills in the paths, key and version
 * and binds each callback to a function here or in a helper. Unpacking goes through a library
 * loaded at run time. Launching forks twice, so the new program outlives the updater without
 * becoming its child, and a pipe brings back whether the exec worked.
 */
#include "UpdateContext.h"

#include "UpdateFolders.h"
#include "UpdateSignature.h"
#include "UpdaterTrace.h"

#include "DynamicLibrary.h"
#include "ProcessCounter.h"
#include "ProgramPaths.h"
#include "ZLibWrapLib.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool unpack_with_library(const QString& program_folder, const QString& archive, const QString& folder)
{
    // Loaded on the first call and kept, so the folder given then decides which library serves the
    // whole run.
    static const DynamicLibrary library = DynamicLibrary::load(program_folder.toStdString(), "ZLibWrapLib.dll");
    const auto extract = reinterpret_cast<ZipExtractFunction>(library.symbol("ZWZipExtract"));
    if (!extract) {
        trace(QStringLiteral("找不到解压库: ") + QString::fromStdString(library.error()));
        return false;
    }
    const int result = extract(reinterpret_cast<const char16_t*>(archive.utf16()),
                               reinterpret_cast<const char16_t*>(folder.utf16()));
    trace(QString::number(result));
    return result != 0;
}

void ask_in_box(const QString& text, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, QStringLiteral("更新提示"), text);
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    // Blocks in a nested event loop until the box is closed.
    box.exec();
}

} // namespace

bool start_program(const QString& path, const QStringList& arguments)
{
    const QFileInfo file(path);
    // Only a regular executable file can really start.
    if (!file.isFile() || !file.isExecutable())
        return false;
    std::vector<std::string> owned{QFile::encodeName(path).toStdString()};
    for (const QString& argument : arguments)
        owned.push_back(argument.toStdString());
    // Pointers are taken only once owned is complete: a later push_back could move the strings and
    // leave them dangling. execv also needs the closing null.
    std::vector<char*> argv;
    for (std::string& word : owned)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // The exec's outcome comes back through a pipe that a successful exec closes: an interpreter that is
    // missing, or a file the system cannot run, counts as not started.
    int report[2];
    // O_CLOEXEC makes a successful exec close the write end, which the reader sees as end of file.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    // The middle process exits at once, so the grandchild is adopted by the system and leaves no
    // zombie for the updater to reap.
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Nothing of the updater's but the report reaches the program.
            if (report[1] > 3)
                ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
            // A blocked-signal mask survives exec, so it is emptied for the new program.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv.data());
            // Saved before write(), which may change errno.
            const int error = errno;
            ssize_t written = ::write(report[1], &error, sizeof error);
            (void)written;
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // This read waits for the exec's outcome. It can end only because the updater has closed its
    // own write end.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Both tests are needed: if the second fork fails, the pipe also ends with n == 0 and only the
    // exit status 1 tells. A failed exec shows as n == sizeof error.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

UpdateContext UpdateContext::system()
{
    UpdateContext context;
    context.program_folder = QString::fromStdString(::program_folder());
    const QString data_folder = QString::fromStdString(home_folder()) + QStringLiteral("/DuvrekData");
    context.download_folder = data_folder + QStringLiteral("/Update");
    context.public_key = trusted_update_key();
    context.version = QStringLiteral(VL_VERSION_TEXT);
    context.count_processes = [](const QString& name) {
        return ProcessCounter(ProcessCounter::linux_name(name.toStdString())).count();
    };
    context.ask = ask_in_box;
    context.can_write_folder = folder_writable;
    context.launch = start_program;
    // Copied for the lambda, which outlives this function's local context.
    const QString folder = context.program_folder;
    context.unpack = [folder](const QString& archive, const QString& target) {
        return unpack_with_library(folder, archive, target);
    };
    return context;
}
