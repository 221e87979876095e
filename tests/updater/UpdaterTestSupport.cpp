/*
 * Prepares the inputs that updater tests need and reads back what a run leaves: zip bytes,
 * signatures, file trees and standard output. Packages are built in memory; sign puts them on disk
 * through write, runs the signing script and fetches the result through read. snapshot flattens a
 * folder into a map, so two states of it can be compared with ==. test_context joins real
 * unpacking with callbacks that record into the caller's Recorded, which must outlive the context
 * and its copies.
 */
#include "UpdaterTestSupport.h"

#include "UpdateFolders.h"
#include "ZipFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace updatertest {

QString key_path(const char* name)
{
    return QStringLiteral(VL_TEST_SOURCE_DIR "/../keys/") + QLatin1String(name);
}

QByteArray test_public_key()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"),
                                              key_path("update-test.pub.pem"), QStringLiteral("-outform"),
                                              QStringLiteral("DER")});
    openssl.waitForFinished(30000);
    // The DER form puts a header before the raw key, so the key is the last 32 bytes. If openssl
    // prints nothing, the result is empty.
    return openssl.readAllStandardOutput().right(32);
}

QByteArray sign(const QByteArray& bytes, const std::string& edition, const std::string& kind, const std::string& version,
               const QString& private_key)
{
    // The folder and its files go when this leaves scope, so the signature is read into memory
    // before returning.
    QTemporaryDir folder;
    const QString package = folder.path() + QStringLiteral("/package.zip");
    write(package, bytes);
    QProcess script;
    script.start(QStringLiteral(VL_TEST_SOURCE_DIR "/../../scripts/sign-update"),
                 {package, private_key, QString::fromStdString(version), QString::fromStdString(edition),
                  QString::fromStdString(kind)});
    script.waitForFinished(30000);
    return read(package + QStringLiteral(".sig"));
}

QString md5_upper(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QByteArray zip_of_entries(const std::vector<zipfixture::Entry>& entries)
{
    return QByteArray::fromStdString(zipfixture::build(entries));
}

QByteArray zip_of(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<zipfixture::Entry> entries;
    for (const auto& file : files) {
        std::string name = file.first;
        // {"run*", "x"} becomes an executable entry "run". The empty check must come first, as
        // back() on an empty string is undefined.
        const bool executable = !name.empty() && name.back() == '*';
        if (executable)
            name.pop_back();
        zipfixture::Entry entry = zipfixture::file(name, file.second);
        // The upper 16 bits of a zip entry's external attributes hold the Unix mode: here a
        // regular file with rwxr-xr-x.
        if (executable)
            entry.external = 0100755u << 16;
        entries.push_back(entry);
    }
    return zip_of_entries(entries);
}

std::map<std::string, std::string> snapshot(const QString& root)
{
    std::map<std::string, std::string> result;
    const fs::path base = root.toStdString();
    // A missing root gives an empty map; the directory iterator would throw on it.
    if (!fs::exists(fs::symlink_status(base)))
        return result;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), base).string();
        // lstat describes a link itself, where stat would report its target and the link branch
        // below would never be reached.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The mode is printed in decimal: a 0644 file holding "x" becomes "F 420 x".
        const std::string mode = " " + std::to_string(st.st_mode & 07777) + " ";
        if (S_ISDIR(st.st_mode))
            result[relative] = "D" + mode;
        else if (S_ISREG(st.st_mode))
            result[relative] = "F" + mode + zipfixture::read_file(it->path().string());
        else if (S_ISLNK(st.st_mode))
            result[relative] = "L " + fs::read_symlink(it->path()).string();
        else
            result[relative] = "?";
    }
    return result;
}

// Missing parent folders are created, since opening a file does not make them. The mode is set
// after closing, so neither the umask nor the old mode of an existing file decides the result.
void write(const QString& path, const QByteArray& bytes, int mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
}

QByteArray read(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one look the same to the caller.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

CapturedOutput::CapturedOutput()
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/updater-output-XXXXXX";
    const int file = ::mkstemp(name);
    path_ = QFile::decodeName(name);
    // Text buffered before the redirection belongs to the old output and would otherwise end up in
    // the capture.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
}

CapturedOutput::~CapturedOutput()
{
    // Flushed while the redirection still holds, or captured text would appear on the restored
    // output.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    QFile::remove(path_);
}

QString CapturedOutput::text() const
{
    // Without the flush, text still in the stdio buffer would be absent from the file.
    std::fflush(stdout);
    return QString::fromUtf8(read(path_));
}

UpdateContext test_context(const QString& program_folder, const QString& download_folder, Recorded* recorded)
{
    UpdateContext context;
    context.program_folder = program_folder;
    context.download_folder = download_folder;
    context.public_key = test_public_key();
    context.version = QStringLiteral("3.3.8.1");
    context.limits.stall_ms = 10000;
    context.signature_stall_ms = 10000;
    context.automatic_wait_ms = 2000;
    context.poll_ms = 20;
    context.count_processes = [](const QString&) { return 0; };
    context.can_write_folder = folder_writable;
    context.ask = [recorded](const QString& text, bool) { recorded->asked << text; };
    // Nothing is started: the call is noted and reported as a success.
    context.launch = [recorded](const QString& path, const QStringList& arguments) {
        recorded->launched.emplace_back(path, arguments);
        return true;
    };
    context.unpack = [](const QString& archive, const QString& folder) {
        return zipwrap::extract_archive(QFile::encodeName(archive).toStdString(), QFile::encodeName(folder).toStdString())
            .ok();
    };
    return context;
}

} // namespace updatertest
