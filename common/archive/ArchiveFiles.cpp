/*
 * Runs callbacks against in-memory archives and turns std::exception failures into false, except
 * in archive_to_text, which lets them through.
 */
#include "archive/ArchiveFiles.h"

#include "AtomicFile.h"

#include <exception>
#include <sstream>

std::string archive_to_text(const std::function<void(ArchiveOut&)>& fill)
{
    std::ostringstream stream;
    {
        // The inner scope closes the archive before the text is taken, because its destructor
        // writes the final line break.
        ArchiveOut archive(stream);
        fill(archive);
    }
    return stream.str();
}

bool write_archive_file(const std::string& path, const std::function<void(ArchiveOut&)>& fill)
{
    std::string text;
    try {
        // The text is complete before the file is touched, so a throwing fill leaves an existing
        // file unchanged.
        text = archive_to_text(fill);
    } catch (const std::exception&) {
        return false;
    }
    return write_file_atomically(path, text);
}

bool read_archive_text(const std::string& text, const std::function<void(ArchiveIn&)>& read)
{
    try {
        std::istringstream stream(text);
        ArchiveIn archive(stream);
        read(archive);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool read_archive_file(const std::string& path, const std::function<void(ArchiveIn&)>& read)
{
    std::string text;
    if (!read_whole_file(path, text))
        return false;
    return read_archive_text(text, read);
}
