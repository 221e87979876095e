/*
 * Runs the start-up housekeeping on real folders: trimming logs, deleting old programs, closing
 * folders to other users and rewriting the restart flag. Some cases call a single step, others go
 * through startup_housekeeping and look at what is left on disk. Those set the globals data_folder
 * and application_folder first, build DK_Stting afterwards to get the paths, and clear both
 * globals at the end.
 */
#include "core/DataFolder.h"
#include "core/network/ManageNetObj.h"
#include "archive/ArchiveFiles.h"
#include "qt/DK_Stting.h"
#include "qt/PrivateFolder.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes text in which a slice taken at a wrong offset shows up. Steps of 7 pass through all 26
// letters, and i / 251 shifts the sequence by one more letter after each 251 bytes, so it does not
// simply repeat. Byte 0 is 'a', byte 1 is 'h', and byte 251 is (1757 + 1) % 26 = 16, 'q', where
// the plain steps would give 'p'.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(static_cast<int>(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[static_cast<int>(i)] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

} // namespace

TEST(TrimLogFile, CutsAtTenMebibytesToTheBytesBeforeTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/log.dk";
    EXPECT_FALSE(trim_log_file(path)) << "missing file";

    // One byte below the limit of 10 * 1024 * 1024, exactly at it, and well above it: the limit
    // itself already triggers the cut.
    for (const qint64 size : {qint64(10485759), qint64(10485760), qint64(10485760 + 12345)}) {
        SCOPED_TRACE(size);
        const QByteArray content = pattern(size);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        EXPECT_TRUE(trim_log_file(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        file.close();
        // A file below the limit stays byte for byte, and the call still returns true. Otherwise
        // 5115 bytes remain, starting 5120 before the old end, so the last five bytes go too. For
        // a size of 10485760 that is bytes 10480640 to 10485754.
        if (size < 10485760)
            EXPECT_EQ(after, content);
        else
            EXPECT_EQ(after, content.mid(static_cast<int>(size - 5120), 5115));
    }
}

// A trim whose last step fails must not leave the user without a log: the old log is replaced in one rename,
// never removed first. The folder's delete events show whether it was.
TEST(TrimLogFile, ReplacesTheLogInOneStepWithoutRemovingIt)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/log.dk";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pattern(10485760 + 100));
    }
    // The watch must be in place before the trim, or its events are missed. Non-blocking matters
    // as well: with no delete event queued, read returns -1 at once instead of waiting forever,
    // and the loop below is skipped.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_DELETE), 0);

    EXPECT_TRUE(trim_log_file(path));
    EXPECT_EQ(QFileInfo(path).size(), 5115);

    // Room for 16 events with the longest possible name. The alignment is what allows the cast to
    // inotify_event further down.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Deleting some other file in the folder is allowed; only the log's own name fails. An
        // event with len 0 carries no name to read. A rename over the log raises no delete event
        // for it.
        EXPECT_STRNE(event->len > 0 ? event->name : "", "log.dk") << "the log was removed before its replacement";
        // Events vary in length: the fixed part is followed by len bytes of padded name, so the
        // next one starts after both.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    close(watch);
}

TEST(StaleExecutables, EarlierUpdatersGoTheRunningOneStays)
{
    const QStringList names = stale_executable_names(338100);
    EXPECT_TRUE(names.contains("Varbolinte_UpDate_3.3.5.2"));
    EXPECT_TRUE(names.contains("Varbolinte_UpDate_3.3.8.0"));
    EXPECT_FALSE(names.contains("Varbolinte_UpDate_3.3.8.1"));
    EXPECT_FALSE(names.contains("Varbolinte_UpDate"));
    EXPECT_TRUE(names.contains("Duvrek_UpDate_3.3.5.2"));
    EXPECT_TRUE(names.contains("Duvrek"));
    EXPECT_TRUE(names.contains("Duvrek_Watch_start"));
    // The middle term is the span from 3352 up to but not including 3381, 29 numbers, which makes
    // 42 names in all. A new fixed name in the list means changing this sum.
    EXPECT_EQ(names.size(), 11 + (3381 - 3352) + 2);
}

TEST(Housekeeping, CreatesFoldersTrimsLogsAndDeletesStaleProgramsOnly)
{
    QTemporaryDir dir;
    data_folder = dir.path() + "/DuvrekData/";
    application_folder = dir.path() + "/program/";
    QDir().mkpath(data_folder + "LOG_TEXT");
    QDir().mkpath(application_folder);
    // Two names that must go and two that must stay. Empty files will do, since the expectations
    // look only at whether the names are still there.
    for (const char* name : {"Varbolinte_UpDate_3.3.8.0", "Varbolinte_UpDate_3.3.8.1", "Varbolinte", "Duvrek"}) {
        QFile file(application_folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const DK_Stting paths;
    QFile fatal(paths.fatal_error_log_file);
    ASSERT_TRUE(fatal.open(QIODevice::WriteOnly));
    // Both logs are filled to exactly the size at which trimming starts. The fatal log would
    // shrink just like the pipe log if the housekeeping treated it the same way.
    fatal.write(pattern(10485760));
    fatal.close();
    QFile big(paths.pipe_log_file);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(pattern(10485760));
    big.close();

    EXPECT_TRUE(startup_housekeeping());
    // Only LOG_TEXT was made above, so this folder must come from the housekeeping.
    EXPECT_TRUE(QFileInfo(paths.avatar_dir).isDir());
    EXPECT_EQ(QFileInfo(paths.pipe_log_file).size(), 5115);
    EXPECT_EQ(QFileInfo(paths.fatal_error_log_file).size(), 10485760) << "the watchdog uploads the fatal log whole";
    EXPECT_FALSE(QFileInfo::exists(application_folder + "Varbolinte_UpDate_3.3.8.0"));
    EXPECT_FALSE(QFileInfo::exists(application_folder + "Duvrek"));
    EXPECT_TRUE(QFileInfo::exists(application_folder + "Varbolinte_UpDate_3.3.8.1"));
    EXPECT_TRUE(QFileInfo::exists(application_folder + "Varbolinte"));
    data_folder.clear();
    application_folder.clear();
}

// The log folder names accounts, addresses and files, the avatar folder whom the user knows: whoever makes them,
// and an older version's folders made with the umask's mode, end up the user's alone.
TEST(Housekeeping, TheLogFolderIsTheUsersAlone)
{
    // Gives -1 when the path cannot be read, so a folder that was never made fails the comparison
    // with a value no real mode has.
    const auto mode_of = [](const QString& path) {
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // Makes the default for new folders 0755, so that 0700 has to be set on purpose.
    const mode_t old_mask = ::umask(022);
    QTemporaryDir dir;
    data_folder = dir.path() + "/DuvrekData/";
    application_folder = dir.path() + "/program/";
    QDir().mkpath(application_folder);
    const DK_Stting paths;

    ASSERT_TRUE(QDir().mkpath(data_folder));
    EXPECT_TRUE(startup_housekeeping());
    EXPECT_EQ(mode_of(paths.log_dir), 0700) << "made by the housekeeping";
    EXPECT_EQ(mode_of(paths.avatar_dir), 0700) << "the avatars, made by the housekeeping";

    // The folders now exist with the wider mode, so this second run must correct the mode and not
    // merely create what is missing.
    ASSERT_EQ(::chmod(QFile::encodeName(paths.log_dir).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(paths.avatar_dir).constData(), 0755), 0);
    EXPECT_TRUE(startup_housekeeping());
    EXPECT_EQ(mode_of(paths.log_dir), 0700) << "left 0755 by an older version";
    EXPECT_EQ(mode_of(paths.avatar_dir), 0700) << "the avatars, left 0755 by an older version";

    // The print log makes the folder again when it went.
    QDir(paths.log_dir).removeRecursively();
    ManageNetObj net;
    net.write_print_log("job");
    EXPECT_TRUE(QFileInfo::exists(paths.printer_log_file));
    EXPECT_EQ(mode_of(paths.log_dir), 0700) << "made again by the print log";

    EXPECT_TRUE(make_private_path(dir.path() + "/a/b/c"));
    // The parents count as well as the last folder. If only the last one were closed, /a would
    // have 0755 under this umask.
    EXPECT_EQ(mode_of(dir.path() + "/a"), 0700);
    EXPECT_EQ(mode_of(dir.path() + "/a/b/c"), 0700);
    ::umask(old_mask);
    data_folder.clear();
    application_folder.clear();
}

TEST(LoadTime, TheRestartFlagIsRewrittenWithTheOtherFieldsKept)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/loadtime.dk";
    // A missing file is a success with nothing to do, while a file that cannot be parsed gives
    // false, as the end of this test shows.
    EXPECT_TRUE(ManageNetObj::write_loadtime(path, false)) << "a missing file is left missing";
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_TRUE(write_archive_file(path.toStdString(), [](ArchiveOut& ar) {
        // Four fields, the last being the restart flag. It starts as 1, so the rewrite with false
        // has something to change.
        ar << 3 << 25 << std::string("2026-12-12") << 1;
    }));
    EXPECT_TRUE(ManageNetObj::write_loadtime(path, false));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole text is compared, so a lost or reordered field shows. Strings carry their length
    // in front: 22 for the signature, 10 for the date. Only the last value differs from what was
    // written, 0 instead of 1.
    EXPECT_EQ(file.readAll(), QByteArray("22 serialization::archive 10 3 25 10 2026-12-12 0\n"));
    file.close();

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not an archive");
    file.close();
    EXPECT_FALSE(ManageNetObj::write_loadtime(path, true));
}
