#pragma once
// The writer of every record archive: a Boost text archive whose header names library version 10,
// the version older peers and files were written with. The body is what text_oarchive writes.

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <ostream>
#include <string>

constexpr unsigned kArchiveLibraryVersion = 10;

class ArchiveOut : public boost::archive::text_oarchive {
public:
    explicit ArchiveOut(std::ostream& os)
        : boost::archive::text_oarchive(os, boost::archive::no_header)
    {
        const std::string signature(boost::archive::BOOST_ARCHIVE_SIGNATURE());
        *this << signature;
        *this << boost::serialization::library_version_type(kArchiveLibraryVersion);
    }
};
