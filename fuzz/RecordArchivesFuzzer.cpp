// The first byte picks a record class, the rest is read as an archive of one such record. A record that
// reads must write an archive that reads back to the same bytes when written again.

#include "VL_File_Transfer_Data.h"
#include "archive/ArchiveFiles.h"
#include "core/records/ShareFile.h"
#include "core/records/SharePrint.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/DK_Chitchat_MSG_Text.h"
#include "core/records/Share_Comment_Data.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "core/records/TransferRecord.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

namespace {

template <class Record>
void check(const std::string& text, Record record)
{
    if (!read_archive_text(text, [&](ArchiveIn& ar) { ar >> record; }))
        return;
    const std::string once = archive_to_text([&](ArchiveOut& ar) { ar << record; });
    Record again = record;
    if (!read_archive_text(once, [&](ArchiveIn& ar) { ar >> again; }))
        std::abort();
    const std::string twice = archive_to_text([&](ArchiveOut& ar) { ar << again; });
    if (once != twice)
        std::abort();
}

SharePrint without_tail()
{
    SharePrint print;
    print.set_tail_flag(false);
    return print;
}

// A printer list: records read one after another, each recovering from a missing tail.
void read_print_list(const std::string& text)
{
    try {
        std::istringstream stream(text);
        ArchiveIn ar(stream);
        for (int i = 0; i < 16; ++i) {
            SharePrint print;
            print.read_from_list(ar, stream);
        }
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 11) {
    case 0: check(text, UserInformation_Model()); break;
    case 1: check(text, VL_File_Transfer_Data()); break;
    case 2: check(text, ShareFile()); break;
    case 3: check(text, SharePrint()); break;
    case 4: check(text, without_tail()); break;
    case 5: check(text, TransferRecord(true)); break;
    case 6: check(text, TransferRecord(false)); break;
    case 7: check(text, dk_Chitchat_MSG()); break;
    case 8: check(text, DK_Chitchat_MSG_Text()); break;
    case 9: check(text, Share_Comment_Data()); break;
    case 10: read_print_list(text); break;
    }
    return 0;
}
