#pragma once
// The history file of one pair of users: an int count, then that many chat lines, oldest first. Each side
// keeps its own copy, named by the MD5 of the peer's account followed by the own account (GBK bytes).

#include "core/records/DK_Chitchat_MSG_Text.h"

#include <QString>
#include <list>
#include <string>
#include <utility>

namespace chat_history {

constexpr int kLinesPerPage = 50;
// Only this many leading bytes of the two accounts name the file.
constexpr std::size_t kNameBytes = 199;

// 32 lower-case hex digits.
std::string file_name(const QString& peer_account, const QString& own_account);
// data folder + "LOG_TEXT/" + the file name.
QString file_path(const QString& peer_account, const QString& own_account);

// Appends the lines read to lines, which is emptied only once the count has been read. A damaged file keeps
// what was read before the damage; false then, or when the file cannot be opened.
bool load(const QString& path, std::list<DK_Chitchat_MSG_Text>& lines);
// Replaces the file whole, through a temporary file; false when it cannot be written.
bool save(const QString& path, const std::list<DK_Chitchat_MSG_Text>& lines);

// Pages of n lines: an empty history has one page, a positive multiple of 50 no partial one.
int page_count(int lines);
// 1-based first and last line shown on page p of pages: the last page holds the newest 50 lines, page 1
// the oldest 50 even where it overlaps page 2.
std::pair<int, int> page_range(int lines, int pages, int page);

} // namespace chat_history
