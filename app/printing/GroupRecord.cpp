/*
 * Builds a group from the text fields of one list record and presents it as a contact. Every
 * number passes through a strict reader, so damaged text gives 0 instead of a half-read value.
 */
#include "printing/GroupRecord.h"

#include <cerrno>
#include <cstdlib>
#include <climits>

int decimal_or_zero(const std::string& text)
{
    if (text.empty())
        return 0;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size())
        return 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return 0;
    }
    // strtoll reports overflow through errno but never resets it. The int limits are checked
    // besides, as "2147483648" fits a long long and still has to read as 0.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < INT_MIN || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

GroupRecord GroupRecord::from_fields(const std::vector<std::string>& fields)
{
    // Reading past the end gives empty text, which the numeric fields turn into 0.
    const auto at = [&fields](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    GroupRecord record;
    record.gid_ = decimal_or_zero(at(0));
    record.name_ = at(1);
    record.text3_ = at(2);
    record.int4_ = decimal_or_zero(at(3));
    record.int5_ = decimal_or_zero(at(4));
    record.int6_ = decimal_or_zero(at(5));
    record.text7_ = at(6);
    record.text8_ = at(7);
    record.role_ = decimal_or_zero(at(8));
    return record;
}

UserInformation_Model GroupRecord::as_contact() const
{
    UserInformation_Model contact;
    contact.set_account(std::to_string(gid_));
    contact.set_nickname(name_);
    contact.set_avatar("images/printer/group_in_printer.png");
    contact.set_web_uid(std::to_string(gid_));
    return contact;
}
