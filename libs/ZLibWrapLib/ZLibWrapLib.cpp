/*
 * Turns UTF-16 path arguments into UTF-8 and hands them to zipwrap, folding its detailed result
 * into 1 or 0 for C callers. Both unpacking exports go through extract, so they behave alike.
 * path_argument runs before zipwrap is called, and an argument it refuses ends the call with 0.
 */
#include "ZLibWrapLib.h"

#include "CodePage.h"
#include "ZipFolder.h"

#include <string>

namespace {

// A UTF-16 path argument as a UTF-8 file-system path; callers may separate with "\".
bool path_argument(const char16_t* text, std::string& path)
{
    if (text == nullptr)
        return false;
    // CodePageError has to be caught here, because the callers run this outside their own try
    // block.
    try {
        path = wide_to_utf8(std::u16string(text));
    } catch (const CodePageError&) {
        return false;
    }
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    // An empty path is refused just as a null one is.
    return !path.empty();
}

int extract(const char16_t* archive, const char16_t* folder)
{
    std::string archive_path;
    std::string folder_path;
    if (!path_argument(archive, archive_path) || !path_argument(folder, folder_path))
        return 0;
    try {
        return zipwrap::extract_archive(archive_path, folder_path).ok() ? 1 : 0;
    } catch (...) {
        return 0; // nothing may cross the C boundary
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ZipCompress(const char16_t* folder, const char16_t* archive,
                                                      unsigned char flag)
{
    std::string folder_path;
    std::string archive_path;
    if (!path_argument(folder, folder_path) || !path_argument(archive, archive_path))
        return 0;
    try {
        return zipwrap::compress_folder(folder_path, archive_path, flag != 0).ok() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

__attribute__((visibility("default"))) int ZipExtract(const char16_t* archive, const char16_t* folder)
{
    return extract(archive, folder);
}

__attribute__((visibility("default"))) int ZWZipExtract(const char16_t* archive, const char16_t* folder)
{
    return extract(archive, folder);
}

} // extern "C"
