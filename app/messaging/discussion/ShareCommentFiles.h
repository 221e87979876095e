#pragma once
// The local copy of a share's comments: one file per share in the log folder, named by the share id, holding
// a count, the writer's version and the comments. Only comments newer than the newest one in the file are
// asked of the server.

#include "core/records/Share_Comment_Data.h"

#include <QString>
#include <functional>
#include <list>
#include <string>

namespace share_comments {

constexpr int kPathLimit = 1024;
// Comments a file or a reply may hold: far more than a share gathers, few enough to keep memory bounded.
constexpr int kMaxComments = 100000;

// The file of a share, or empty text when the id cannot be a file name of its own (it holds anything but
// letters, digits, "-" and "_", which server ids never do) or the path would be too long.
QString file_path(const std::string& share_id);

// Appends the file's comments to list; highest is the largest id read. A missing file is created empty first.
bool read(const QString& path, std::list<Share_Comment_Data>& list, int* highest);
// Replaces the file (through a temporary file) with the whole list.
bool write(const QString& path, const std::list<Share_Comment_Data>& list);

// Appends the comments of a server reply "code#skipped#id,text,account,time#...#": pieces from the third to
// the one before the last, each with at least four ","-separated fields; nickname names an account.
// False when the reply has fewer than four pieces.
bool parse_reply(const std::string& reply, std::list<Share_Comment_Data>& list,
                 const std::function<std::string(const std::string& account)>& nickname);

} // namespace share_comments
