#pragma once
// System services that many parts of the program share: starting the program at log-on, packing and unpacking
// zip archives through the zip library, opening files and addresses with the desktop, and comparing paths.
// (New share, job and sync-folder ids come from make_guid_text, GuidText.h.)

#include <QUrl>
#include <cstddef>
#include <functional>
#include <string>

class DynamicLibrary;

// Autostart: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/Varbolinte.desktop (~/.config when the variable
// is unset), whose Exec line starts the program in its folder with "/autoStart".
std::string autostart_file_path();
// True when the entry exists, is not hidden and starts this program's executable.
bool autostart_is_enabled();
// Each reports whether the entry is now as asked.
bool autostart_enable();
bool autostart_disable();
// The Exec value for a program folder ("/opt/x/" gives "/opt/x/Varbolinte /autoStart"), quoted as desktop entries
// require when the path holds blanks or other reserved characters.
std::string autostart_exec_line(const std::string& program_folder);

// Zip, through the zip library the program loaded (or the given one, for tests). Paths are UTF-16, as
// local_to_wide makes them. Non-zero when done, 0 when the library failed, -1 when the library or its export
// is missing: test results with zip_succeeded, never against 0 alone.
int zip_compress(const char16_t* folder, const char16_t* archive, unsigned char flag);
int zip_compress(const DynamicLibrary& library, const char16_t* folder, const char16_t* archive,
                 unsigned char flag);
int zip_extract(const char16_t* archive, const char16_t* folder);
int zip_extract(const DynamicLibrary& library, const char16_t* archive, const char16_t* folder);
inline bool zip_succeeded(int result)
{
    return result > 0;
}

// Opens a file or an address with the desktop's handler on a detached worker and returns 1 at once. The verb
// is the Windows one ("open"); the desktop has one handler per kind of file.
int shell_execute_in_thread(const std::u16string& file, const std::u16string& verb);
// The same; when no handler takes it, on_failure runs with the address on the application's thread.
int shell_execute_in_thread(const std::u16string& file, const std::u16string& verb,
                            std::function<void(const QUrl&)> on_failure);
// The address a shell text opens: an address with a scheme as it stands, anything else as a local file.
QUrl shell_target_url(const std::u16string& file);
// Tests replace the desktop's handler; an empty function restores it.
void set_shell_opener(std::function<bool(const QUrl&)> opener);

// Separators in 8-bit paths, in place up to length or the first NUL. Bytes inside a two- or four-byte character
// of the code page are left alone (a "\" byte may be the second half of a character). Both return true.
bool backslash_to_slash(char* buffer, std::size_t length);
bool slash_to_backslash(char* buffer, std::size_t length);
// A copy of at most 1024 bytes with every "\" separator turned into "/".
std::string backslash_to_slash_string(const std::string& path);

// Whether the two paths name the same file as the file-information class reads them.
bool same_file_path(const std::string& a, const std::string& b);
// Paths compared by "/"- or "\"-separated components, not by text: "/s" is no base of "/shared", "C:/a/" no
// base of "C:/a/b" (its empty last component differs). No resolving of links or "..": that is the business
// of the share containment check.
bool is_sub_path(const std::string& base, const std::string& path);
// As is_sub_path; rest then holds the path's components below the base, each after a "/" (empty for equal paths).
bool sub_path_rest(const std::string& base, const std::string& path, std::string& rest);
