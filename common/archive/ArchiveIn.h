#pragma once
// The reader of every record archive. Input comes from peers and files, so it is bounded: the header must
// name library version 10 or older, a text may not claim more bytes than remain in the input, and every item
// read must leave the stream good. Any violation throws boost::archive::archive_exception.

#include <boost/archive/text_iarchive.hpp>
#include <istream>
#include <string>

class ArchiveIn : public boost::archive::text_iarchive_impl<ArchiveIn> {
public:
    explicit ArchiveIn(std::istream& is);
    ~ArchiveIn() override = default;

    // The library version the header named (at most 10).
    unsigned header_version() const { return header_version_; }

protected:
    friend class boost::archive::detail::interface_iarchive<ArchiveIn>;
    friend class boost::archive::load_access;

    template <class T>
    void load(T& t)
    {
        text_iarchive_impl<ArchiveIn>::load(t);
        check_stream();
    }
    void load(std::string& s);
    void load(char* s);

private:
    void check_stream();
    std::streamoff remaining_input();

    unsigned header_version_ = 0;
};

BOOST_SERIALIZATION_REGISTER_ARCHIVE(ArchiveIn)
