#pragma once
// How the facade reads the call server's replies, which VL_cont passes on unchanged: "#"-separated pieces,
// piece 0 the status ("1" success, a leading "-" a refusal such as "-2#", empty when nothing came back), list
// records in pieces 1 to n - 2 ('1#r1#r2#': r1 and r2; a reply without the final "#" loses its last record),
// the fields of a record ","-separated and taken by position.

#include <cstddef>
#include <string>
#include <vector>

enum class ReplyStatus { Success, Refused, Empty, Other };

ReplyStatus reply_status(const std::string& reply);

// The records of a list reply: pieces 1 to n - 2. The status is not looked at.
std::vector<std::string> reply_records(const std::string& reply);

// The ","-separated fields of one record, empty fields kept.
std::vector<std::string> record_fields(const std::string& record);

// The fields of every record that has at least min_fields of them; shorter records are skipped.
std::vector<std::vector<std::string>> reply_field_records(const std::string& reply, std::size_t min_fields);

// Field index of a record, or the empty text when the record is shorter.
const std::string& field_at(const std::vector<std::string>& fields, std::size_t index);
