#pragma once
// Text helpers of the chat pane's rich text. Chat texts keep their own escaping (angle brackets only, an
// ampersand stays as typed) so that stored histories read as before; names and times from a peer are escaped
// fully; the fields of a share notice's link are percent-encoded so that none can break the link apart.

#include <QString>

#include <string>

// Splits subject on every occurrence of from and joins the pieces with to.
void replace_all(std::string& subject, const std::string& from, const std::string& to);
// "<" becomes "&lt;" and ">" becomes "&gt;"; nothing else changes.
void escape_angle_brackets(std::string& text);

// An 8-bit text from a peer as element text: &, <, >, " and ' escaped.
QString escaped_markup(const std::string& text);
// One field of a link target: its UTF-8 bytes percent-encoded, so that "#", quotes and spaces never appear.
QString encode_link_field(const std::string& text);
// The 8-bit text of a field that encode_link_field wrote.
std::string decode_link_field(const QString& field);
