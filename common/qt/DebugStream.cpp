/*
 * Writes trace pieces to standard output through C stdio, each only while the stream is enabled. A
 * QString piece is first turned into GB18030 bytes and then takes the same path as a std::string.
 */
#include "qt/DebugStream.h"

#include "TextHelpers.h"
#include "qt/GbkCodec.h"

#include <cstdio>

DebugStream DebugStream::write_string(const std::string& text) const
{
    // fwrite is given the length, so a NUL inside the text does not end it, as it would in
    // write_text.
    if (enabled_)
        std::fwrite(text.data(), 1, text.size(), stdout);
    return DebugStream(level_);
}

DebugStream DebugStream::write_qstring(const QString& text) const
{
    return write_string(to_gbk(text));
}

DebugStream DebugStream::write_text(const char* text) const
{
    if (enabled_ && text != nullptr)
        std::fputs(text, stdout);
    return DebugStream(level_);
}

DebugStream DebugStream::write_chars(const char* text) const
{
    char buffer[kBlockSize];
    bounded_append(buffer, text, sizeof buffer);
    return write_text(buffer);
}

DebugStream DebugStream::write_int(int value) const
{
    if (enabled_)
        std::printf("%d", value);
    return DebugStream(level_);
}

DebugStream DebugStream::end_line() const
{
    if (enabled_) {
        std::fputc('\n', stdout);
        // The flush puts a finished line out at once, even when standard output is a file.
        std::fflush(stdout);
    }
    return DebugStream(level_);
}
