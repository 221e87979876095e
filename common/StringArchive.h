#pragma once
// One archive text built from a sequence of texts, ints and flags, or read back item by item. The type blocks
// of the peer protocol are made with it. A writer is made from the empty text, a reader from any other text.
// Nothing here throws: a failed read yields the empty text, 0 or false.

#include <memory>
#include <sstream>
#include <string>

class ArchiveIn;
class ArchiveOut;

class StringArchive {
public:
    explicit StringArchive(const std::string& text);
    ~StringArchive();
    StringArchive(const StringArchive&) = delete;
    StringArchive& operator=(const StringArchive&) = delete;

    void write_string(const std::string& text);
    void write_int(int value);

    // Header and items written so far, without a trailing line break. Empty for a reader.
    std::string text();

    std::string read_string();
    int read_int();
    unsigned read_unsigned();
    bool read_flag();

    // False once the archive could not be built or an item could not be read or written.
    bool good() const { return reader_ ? reader_archive_ != nullptr : writer_archive_ != nullptr; }

    bool is_reader() const { return reader_; }
    bool is_writer() const { return !reader_; }

private:
    template <class T>
    T read_item();

    std::string text_;
    bool reader_;
    std::ostringstream out_;
    std::istringstream in_;
    std::unique_ptr<ArchiveOut> writer_archive_;
    std::unique_ptr<ArchiveIn> reader_archive_;
};
