/*
 * Turns one element of a group's printer list into a record, and a record into a row of the
 * printer page. Texts are converted to the 8-bit code page while reading, so the row copies them
 * as they are.
 */
#include "printing/GroupPrinterRecord.h"

#include "core/services/WebJson.h"
#include "qt/GbkCodec.h"

namespace {

// A text member in the 8-bit code page; a number (a web user id may come as one) as its decimal text.
std::string text_member(const Json::Value& object, const char* name)
{
    return to_gbk(QString::fromStdString(WebJson::utf8_or_number_of(object, name)));
}

} // namespace

GroupPrinterRecord GroupPrinterRecord::from_json(int gid, const Json::Value& element)
{
    GroupPrinterRecord record;
    record.gid_ = gid;
    record.puid_ = text_member(element, "puid");
    record.name_ = text_member(element, "name");
    record.code_ = text_member(element, "code");
    record.mid_ = text_member(element, "mid");
    record.remark_ = text_member(element, "remark");
    record.type_ = WebJson::int_of(element, "type");
    record.color_ = WebJson::int_of(element, "color");
    record.auth_ = WebJson::int_of(element, "auth");
    record.auth_type_ = WebJson::int_of(element, "auth_type");
    record.issue_ = text_member(element, "issue");
    return record;
}

// The row carries neither the group id nor the record's type, so a caller that needs them keeps
// them beside it. The printer key fills both key fields, and the publisher's web user id fills
// owner_account as well as publisher_id.
PrinterRowData GroupPrinterRecord::to_row() const
{
    PrinterRowData row;
    row.kind = 4;
    row.state = 1;
    row.printer_name = name_;
    row.colour_mode = color_;
    row.driver_key = code_;
    row.owner_account = puid_;
    row.owner_instance = mid_;
    row.owner_printer_key = code_;
    row.publisher_id = puid_;
    row.remark = remark_;
    row.question = issue_;
    row.verification_status = auth_;
    row.verification_required = auth_type_;
    return row;
}
