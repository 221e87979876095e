/*
 * Wraps an archive reader or writer so that its exceptions become a lasting failed state. The
 * constructor's text picks the mode, and only that mode's archive is created. Its pointer doubles
 * as the health flag: a failure resets it, and later item calls do nothing or give empty values.
 * Calls meant for the other mode find a null pointer and end the same way.
 */
#include "StringArchive.h"

#include "archive/ArchiveIn.h"
#include "archive/ArchiveOut.h"

#include <exception>

StringArchive::StringArchive(const std::string& text)
    : text_(text)
    , reader_(!text.empty())
{
    try {
        if (reader_) {
            // The stream must hold the text before the archive is made, because ArchiveIn reads
            // the header in its constructor.
            in_.str(text_);
            reader_archive_ = std::make_unique<ArchiveIn>(in_);
        } else {
            writer_archive_ = std::make_unique<ArchiveOut>(out_);
        }
    } catch (const std::exception&) {
        reader_archive_.reset();
        writer_archive_.reset();
    }
}

StringArchive::~StringArchive()
{
    // The reader goes first, then the writer; the writer's closing line break lands in out_, never in text_.
    reader_archive_.reset();
    writer_archive_.reset();
}

void StringArchive::write_string(const std::string& text)
{
    if (!writer_archive_)
        return;
    try {
        *writer_archive_ << text;
    } catch (const std::exception&) {
        // What was written earlier stays in out_ and text() still returns it; good() tells that it
        // is incomplete.
        writer_archive_.reset();
    }
}

void StringArchive::write_int(int value)
{
    if (!writer_archive_)
        return;
    try {
        *writer_archive_ << value;
    } catch (const std::exception&) {
        writer_archive_.reset();
    }
}

std::string StringArchive::text()
{
    if (reader_)
        return std::string();
    // The archive stays open, so more items may follow and a later call returns the longer text.
    text_ = out_.str();
    return text_;
}

template <class T>
T StringArchive::read_item()
{
    T value{};
    if (!reader_archive_)
        return T{};
    try {
        *reader_archive_ >> value;
        return value;
    } catch (const std::exception&) {
        // After a failed item the stream cannot be trusted; every later read yields the empty result.
        reader_archive_.reset();
        return T{};
    }
}

std::string StringArchive::read_string() { return read_item<std::string>(); }
int StringArchive::read_int() { return read_item<int>(); }
unsigned StringArchive::read_unsigned() { return read_item<unsigned>(); }
bool StringArchive::read_flag() { return read_item<bool>(); }
