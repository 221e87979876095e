/*
 * Cuts a server reply into its status, records and fields, looking no further than the first NUL,
 * so that the unused tail of a zero-filled buffer cannot add pieces.
 */
#include "core/facade/ReplyGrammar.h"

#include "TextSplit.h"

ReplyStatus reply_status(const std::string& reply)
{
    if (reply.empty() || reply[0] == '\0')
        return ReplyStatus::Empty;
    if (reply[0] == '-')
        return ReplyStatus::Refused;
    const std::vector<std::string> pieces = split_text(reply.substr(0, reply.find('\0')), '#');
    return pieces.front() == "1" ? ReplyStatus::Success : ReplyStatus::Other;
}

std::vector<std::string> reply_records(const std::string& reply)
{
    const std::vector<std::string> pieces = split_text(reply.substr(0, reply.find('\0')), '#');
    std::vector<std::string> records;
    // For "1#r1#r2#" the pieces are "1", "r1", "r2" and "", so i takes 1 and 2. Adding to i,
    // rather than subtracting from the unsigned size, cannot wrap.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
        records.push_back(pieces[i]);
    return records;
}

std::vector<std::string> record_fields(const std::string& record)
{
    return split_text(record, ',');
}

std::vector<std::vector<std::string>> reply_field_records(const std::string& reply, std::size_t min_fields)
{
    std::vector<std::vector<std::string>> result;
    for (const std::string& record : reply_records(reply)) {
        std::vector<std::string> fields = record_fields(record);
        if (fields.size() >= min_fields)
            result.push_back(std::move(fields));
    }
    return result;
}

const std::string& field_at(const std::vector<std::string>& fields, std::size_t index)
{
    // Static, so the returned reference outlives the call; otherwise the reference lives as long
    // as the caller's vector.
    static const std::string empty;
    return index < fields.size() ? fields[index] : empty;
}
