/*
 * Connects the program to the desktop: an autostart entry, zip calls into a loaded library,
 * opening files or addresses, and path comparison. Enabling autostart writes a desktop entry and
 * then parses it back, so the escaping helpers and the parsing helpers must stay exact opposites.
 * Opening runs on a detached thread, which copies the replaceable opener under shell_mutex and
 * reports failure through the application's event loop. Path helpers work on bytes of the 8-bit
 * code page and step by whole characters, so that half a character is never mistaken for a
 * separator.
 */
#include "core/facade/SystemServices.h"

#include "AtomicFile.h"
#include "DynamicLibrary.h"
#include "ProgramPaths.h"
#include "TextHelpers.h"
#include "TextSplit.h"
#include "core/ProgramStatics.h"
#include "core/facade/LocalTexts.h"
#include "qt/LocalCodePage.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr const char* kProgramName = "Varbolinte";
constexpr const char* kAutostartArgument = "/autoStart";
// An entry file larger than this is not ours.
constexpr std::size_t kAutostartFileLimit = 64 * 1024;

std::string config_folder()
{
    // The XDG rule: a relative XDG_CONFIG_HOME is invalid and ignored.
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    // The test on the first character also turns down an empty value, which then falls back to
    // .config in the home folder.
    if (configured != nullptr && configured[0] == '/')
        return configured;
    return home_folder() + "/.config";
}

std::string running_program_folder()
{
    if (!application_folder.isEmpty())
        return application_folder.toStdString();
    // autostart_exec_line joins folder and name without a separator, hence the slash added here.
    // application_folder is used as it stands and must already end in one.
    return program_folder() + "/";
}

// A desktop-entry string value: "\" is written "\\" and line breaks cannot occur in a path we write.
std::string escape_value(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// One Exec argument, quoted when it holds a reserved character; inside quotes '"', '`', '$' and '\' take a
// backslash.
std::string exec_argument(const std::string& argument)
{
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted as well, since a bare one would vanish from the command line.
    if (argument.find_first_of(reserved) == std::string::npos && !argument.empty())
        return argument;
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Returns the first value of the key inside the [Desktop Entry] group, or an empty string when
// there is none. Keys in other groups are ignored.
std::string key_value(const std::string& contents, const std::string& key)
{
    std::size_t start = 0;
    bool in_main_group = false;
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        // The last line may lack a line break. It then ends at the end of the text, and start
        // moves past that end and stops the loop.
        if (end == std::string::npos)
            end = contents.size();
        std::string line = contents.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        // The '=' is part of the comparison, so looking for "Exec" does not match a longer key
        // that begins the same way.
        if (in_main_group && line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return std::string();
}

// The first Exec argument (the program), with the value's and the quoting's escapes undone.
std::string exec_program(const std::string& exec_value)
{
    // The value's escapes are undone first, over the whole text, and the quoting's after that, the
    // reverse of the order used in writing. A '$' in the path is stored as \\$, becomes \$ in this
    // pass and $ in the next.
    std::string value;
    for (std::size_t i = 0; i < exec_value.size(); ++i) {
        if (exec_value[i] == '\\' && i + 1 < exec_value.size() && exec_value[i + 1] == '\\') {
            value += '\\';
            ++i;
        } else {
            value += exec_value[i];
        }
    }
    std::string program;
    if (!value.empty() && value[0] == '"') {
        for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            program += value[i];
        }
        return program;
    }
    // Without a space find returns npos, and substr then gives the whole value.
    return value.substr(0, value.find(' '));
}

std::mutex shell_mutex;
// A static inside the function is built on first use, so it does not depend on the initialization
// order of other globals. Callers hold shell_mutex while they touch it.
std::function<bool(const QUrl&)>& shell_opener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

// The character widths of the 8-bit code page: a lead byte from 0x81 starts a two-byte character, or a
// four-byte one when a digit follows.
std::size_t local_char_width(const char* text, std::size_t index, std::size_t length)
{
    const unsigned char lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x81 || lead == 0xFF || index + 1 >= length || text[index + 1] == '\0')
        return 1;
    const unsigned char second = static_cast<unsigned char>(text[index + 1]);
    // A four-byte character cut off by the end counts only the bytes left: at index 3 of length 6
    // the width is 3, so the caller's index stops exactly at the end.
    if (second >= 0x30 && second <= 0x39)
        return index + 3 < length ? 4 : length - index;
    return 2;
}

// Works in place and stops at length or at the first zero byte. Stepping by character matters
// because the second byte of a two-byte character can be 0x5C, the code of '\': in 0x81 0x5C it is
// skipped, not replaced.
bool replace_separator(char* buffer, std::size_t length, char from, char to)
{
    if (buffer == nullptr)
        return true;
    for (std::size_t i = 0; i < length && buffer[i] != '\0';) {
        if (buffer[i] == from)
            buffer[i] = to;
        i += local_char_width(buffer, i, length);
    }
    return true;
}

// Whole paths, not cut to a buffer: two long paths that differ only past the cut are different paths.
std::vector<std::string> path_components(const std::string& path)
{
    std::string text = path.substr(0, path.find('\0'));
    replace_separator(&text[0], text.size(), '\\', '/');
    return split_text(text, '/');
}

} // namespace

std::string autostart_file_path()
{
    return config_folder() + "/autostart/" + kProgramName + ".desktop";
}

// Only the program path is quoted: the folder "/opt/my app/" gives "/opt/my app/Varbolinte" in
// quotes, followed by the plain argument.
std::string autostart_exec_line(const std::string& folder)
{
    return exec_argument(folder + kProgramName) + " " + kAutostartArgument;
}

// Enabled means that the entry can be read within the size limit, is not marked Hidden=true, and
// starts a program whose last path component is kProgramName. The folder is not compared, so an
// entry for a copy elsewhere counts too.
bool autostart_is_enabled()
{
    std::string contents;
    if (!read_whole_file(autostart_file_path(), contents, kAutostartFileLimit))
        return false;
    if (key_value(contents, "Hidden") == "true")
        return false;
    const std::string program = exec_program(key_value(contents, "Exec"));
    const std::size_t slash = program.rfind('/');
    return (slash == std::string::npos ? program : program.substr(slash + 1)) == kProgramName;
}

bool autostart_enable()
{
    const std::string path = autostart_file_path();
    // mkpath also succeeds when the folder already exists, so enabling twice simply rewrites the
    // entry.
    if (!QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/')))))
        return false;
    std::string contents = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Varbolinte\n"
                           "Exec=" +
                           escape_value(autostart_exec_line(running_program_folder())) +
                           "\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n";
    // Success requires reading the entry back, so a file that autostart_is_enabled would not
    // recognize is reported as a failure.
    return write_file_atomically(path, contents) && autostart_is_enabled();
}

bool autostart_disable()
{
    const std::string path = autostart_file_path();
    // remove also fails when there is no file, which is the wanted state; it counts as a failure
    // only if the entry is still there.
    if (std::remove(path.c_str()) != 0 && QFileInfo::exists(QString::fromStdString(path)))
        return false;
    return !autostart_is_enabled();
}

int zip_compress(const char16_t* folder, const char16_t* archive, unsigned char flag)
{
    return zip_compress(zip_module, folder, archive, flag);
}

int zip_compress(const DynamicLibrary& library, const char16_t* folder, const char16_t* archive,
                 unsigned char flag)
{
    using Export = int(const char16_t*, const char16_t*, unsigned char);
    // The cast cannot check the signature, so Export must match the library's function exactly. A
    // missing export gives -1 without a call.
    auto* call = reinterpret_cast<Export*>(library.symbol("ZipCompress"));
    return call == nullptr ? -1 : call(folder, archive, flag);
}

int zip_extract(const char16_t* archive, const char16_t* folder)
{
    return zip_extract(zip_module, archive, folder);
}

int zip_extract(const DynamicLibrary& library, const char16_t* archive, const char16_t* folder)
{
    using Export = int(const char16_t*, const char16_t*);
    // The archive comes first here, while ZipCompress takes the folder first. Both are plain
    // char16_t pointers, so the compiler would not notice a swap.
    auto* call = reinterpret_cast<Export*>(library.symbol("ZipExtract"));
    return call == nullptr ? -1 : call(archive, folder);
}

QUrl shell_target_url(const std::u16string& file)
{
    const QString text = QString::fromUtf16(file.c_str(), static_cast<int>(file.size()));
    const QUrl url(text, QUrl::StrictMode);
    // "C:/x" parses as scheme "c"; a scheme of one letter is a drive, not an address.
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(text);
}

void set_shell_opener(std::function<bool(const QUrl&)> opener)
{
    std::lock_guard<std::mutex> lock(shell_mutex);
    shell_opener() = std::move(opener);
}

int shell_execute_in_thread(const std::u16string& file, const std::u16string& verb)
{
    return shell_execute_in_thread(file, verb, nullptr);
}

// Returns 1 without waiting for the open, so the result says nothing about whether it worked. A
// failed open is reported only through on_failure.
int shell_execute_in_thread(const std::u16string& file, const std::u16string& verb,
                            std::function<void(const QUrl&)> on_failure)
{
    (void)verb;
    // The worker owns its copy; the caller's text may go away at once.
    std::u16string text = file.substr(0, kBlockSize - 1);
    auto work = [text = std::move(text), on_failure = std::move(on_failure)] {
        const QUrl url = shell_target_url(text);
        std::function<bool(const QUrl&)> opener;
        {
            std::lock_guard<std::mutex> lock(shell_mutex);
            // The opener is copied under the lock and called after its release, so a slow one does
            // not block set_shell_opener.
            opener = shell_opener();
        }
        const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
        if (opened || !on_failure)
            return;
        // Queued to the application object, so on_failure runs in that object's thread and not in
        // this worker. Without an application object the report is dropped.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [on_failure, url] { on_failure(url); }, Qt::QueuedConnection);
    };
    try {
        // Nothing joins this thread, so the lambda holds its text and callback by value and
        // borrows nothing from the caller.
        std::thread(work).detach();
    } catch (const std::system_error&) {
    }
    return 1;
}

bool backslash_to_slash(char* buffer, std::size_t length)
{
    return replace_separator(buffer, length, '\\', '/');
}

bool slash_to_backslash(char* buffer, std::size_t length)
{
    return replace_separator(buffer, length, '/', '\\');
}

std::string backslash_to_slash_string(const std::string& path)
{
    // The text ends at the first zero byte and is then cut to fit a block, unlike path_components,
    // which keeps the full length.
    std::string text = cut_local_text(path.substr(0, path.find('\0')), kBlockSize - 1);
    replace_separator(&text[0], text.size(), '\\', '/');
    return text;
}

// Compares the paths as text after conversion to UTF-8. Links and ".." are not resolved, so
// "/a/../b" and "/b" count as different.
bool same_file_path(const std::string& a, const std::string& b)
{
    const QString first = QString::fromStdString(local_to_utf8(a));
    const QString second = QString::fromStdString(local_to_utf8(b));
    return QFileInfo(first).filePath() == QFileInfo(second).filePath();
}

bool is_sub_path(const std::string& base, const std::string& path)
{
    std::string rest;
    return sub_path_rest(base, path, rest);
}

// Compares whole components, so "/data/a" is not a base of "/data/ab". For base "/data" and path
// "/data/x/y" rest becomes "/x/y"; equal paths return true with rest empty. On false rest is empty
// as well.
bool sub_path_rest(const std::string& base, const std::string& path, std::string& rest)
{
    rest.clear();
    const std::vector<std::string> base_parts = path_components(base);
    const std::vector<std::string> path_parts = path_components(path);
    if (path_parts.size() < base_parts.size())
        return false;
    for (std::size_t i = 0; i < base_parts.size(); ++i)
        if (base_parts[i] != path_parts[i])
            return false;
    for (std::size_t i = base_parts.size(); i < path_parts.size(); ++i)
        rest += "/" + path_parts[i];
    return true;
}
