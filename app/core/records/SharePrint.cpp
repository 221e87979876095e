/*
 * Reads printer records whose tail of version, option and remark may be absent, and converts the
 * older record type. The fixed part is read first, then the tail is tried; if that fails, the
 * stream goes back so the next record can be read from there.
 */
#include "core/records/SharePrint.h"

#include "VersionNumber.h"
#include "archive/ArchiveIn.h"

namespace {
// Every layout that has the tail was written by 300000 or later; a smaller number is the next record.
constexpr int kFirstVersionWithTail = 300000;
} // namespace

SharePrint::SharePrint()
    : writer_version_(kProgramVersionNumber)
{
}

void SharePrint::set_tail_defaults()
{
    writer_version_ = kProgramVersionNumber;
    printer_option_ = 1;
    remark_.clear();
}

SharePrint SharePrint_old::to_share_print() const
{
    SharePrint print;
    print.set_owner_account(owner_account_);
    print.set_owner_instance(owner_instance_);
    print.set_printer_name(printer_name_);
    print.set_printer_option(printer_option_);
    print.set_share_state(share_state_);
    print.set_tail_flag(tail_flag_);
    // The old record names accounts without a right, so each becomes a grant with all rights.
    for (const std::string& account : accounts_)
        print.permissions().push_back(FilePermission(account, FilePermission::kAllRights));
    print.set_grant_count(static_cast<int>(print.permissions().size()));
    return print;
}

void SharePrint::read_from_list(ArchiveIn& ar, std::istream& stream)
{
    const bool with_tail = tail_flag_;
    // Lowered while the record itself is read, so that the tail is left to the guarded attempt
    // below.
    tail_flag_ = false;
    ar >> *this;
    tail_flag_ = with_tail;
    if (!tail_flag_)
        return;

    const std::istream::pos_type tail_start = stream.tellg();
    bool read = false;
    try {
        // Locals keep a rejected tail out of the members: a first number of 1001 is below the
        // limit, so nothing read here is stored.
        int version = 0, option = 0;
        std::string remark;
        ar >> version >> option >> remark;
        if (version >= kFirstVersionWithTail) {
            writer_version_ = version;
            printer_option_ = option;
            remark_ = std::move(remark);
            read = true;
        }
    } catch (...) {
    }
    if (!read) {
        set_tail_defaults();
        // Must come before seekg, which does nothing on a stream still marked as failed.
        stream.clear();
        stream.seekg(tail_start);
    }
    // A remark over the limit is dropped whole, not cut; one of exactly kMaxRemarkBytes stays.
    if (remark_.size() > kMaxRemarkBytes)
        remark_.clear();
}
