#include "core/records/SharePrint.h"

#include "VersionNumber.h"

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
    for (const std::string& account : accounts_)
        print.permissions().push_back(FilePermission(account, FilePermission::kAllRights));
    print.set_grant_count(static_cast<int>(print.permissions().size()));
    return print;
}
