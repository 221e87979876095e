#pragma once
// Lists inside records are archived as a plain int count followed by the records, never with Boost's own
// container form. A count read from a peer or a file is trusted only as far as the input goes: records are
// read one at a time, so a count larger than the input fails at the input's end, never by allocating.

#include <boost/serialization/string.hpp>
#include <vector>

template <class Archive, class Record>
void archive_counted_list(Archive& ar, std::vector<Record>& list, int& count)
{
    if constexpr (Archive::is_saving::value) {
        count = static_cast<int>(list.size());
        ar & count;
        for (Record& record : list)
            ar & record;
    } else {
        ar & count;
        list.clear();
        for (int i = 0; i < count; ++i) {
            Record record;
            ar & record;
            list.push_back(std::move(record));
        }
    }
}
