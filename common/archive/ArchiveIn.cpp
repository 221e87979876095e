/*
 * Completes a Boost text archive reader that checks its input before relying on it. The
 * constructor consumes the header and refuses newer formats; after that each string load compares
 * its stated length with what the stream still holds. Failures are thrown as archive_exception.
 */
#include "archive/ArchiveIn.h"

#include "archive/ArchiveOut.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>

namespace boost {
namespace archive {
// Boost keeps these template bodies in .ipp files and prebuilds them only for its own archives, so
// they must be instantiated here for ArchiveIn or linking fails.
template class detail::archive_serializer_map<ArchiveIn>;
template class basic_text_iarchive<ArchiveIn>;
template class text_iarchive_impl<ArchiveIn>;
} // namespace archive
} // namespace boost

using boost::archive::archive_exception;

ArchiveIn::ArchiveIn(std::istream& is)
    : text_iarchive_impl<ArchiveIn>(is, 0)
{
    // Reads the signature and the library version from the stream, so it must run before
    // get_library_version.
    init();
    header_version_ = static_cast<unsigned>(get_library_version());
    if (header_version_ > kArchiveLibraryVersion)
        boost::serialization::throw_exception(archive_exception(archive_exception::unsupported_version));
}

void ArchiveIn::check_stream()
{
    if (is.fail())
        boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
}

// Measures by seeking to the end and back, which needs a seekable stream. It returns -1 when a
// position cannot be had and otherwise leaves the read position as it was.
std::streamoff ArchiveIn::remaining_input()
{
    const std::istream::pos_type here = is.tellg();
    if (here == std::istream::pos_type(-1))
        return -1;
    is.seekg(0, std::ios::end);
    const std::istream::pos_type end = is.tellg();
    is.seekg(here);
    if (end == std::istream::pos_type(-1))
        return -1;
    return end - here;
}

// Reads a length, one blank and then exactly that many bytes, so blanks and line breaks inside the
// text survive: "5 a b c" gives "a b c".
void ArchiveIn::load(std::string& s)
{
    std::size_t size = 0;
    load(size);
    // One blank separates the length from the bytes; an empty text at the very end may lack it.
    if (is.get() != ' ') {
        if (size == 0 && is.eof()) {
            // Reading past the end also set failbit; keeping only eofbit lets the empty text count
            // as read.
            is.clear(std::ios::eofbit);
            s.clear();
            return;
        }
        boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    }
    const std::streamoff remaining = remaining_input();
    // The check precedes resize, so a stated length of 4000000000 with ten bytes left throws
    // instead of allocating. The negative case is tested first because -1 cast to size_t would
    // pass as a huge remainder.
    if (remaining < 0 || static_cast<std::size_t>(remaining) < size)
        boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    s.resize(size);
    if (size == 0)
        return;
    is.read(&s[0], static_cast<std::streamsize>(size));
    if (is.fail() || static_cast<std::size_t>(is.gcount()) != size)
        boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
}

void ArchiveIn::load(char*)
{
    // C strings have no bound the reader could check; no record uses them.
    boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
}
