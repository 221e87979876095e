/*
 * Stores a share's comments in an archive file and turns server replies into the same records.
 * file_path() yields the path that read() and write() take, and its empty result makes both return
 * false. read() and parse_reply() append to the caller's list, while write() stores the whole
 * list, so a caller can read, add a reply and write back.
 */
#include "messaging/discussion/ShareCommentFiles.h"

#include "TextHelpers.h"
#include "TextSplit.h"
#include "archive/ArchiveFiles.h"
#include "qt/PrivateFolder.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

namespace share_comments {

namespace {

// Accepts only characters that keep the id a single file name: "../x" fails on its first dot.
bool plain_id(const std::string& id)
{
    if (id.empty())
        return false;
    for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'
                        || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QString file_path(const std::string& share_id)
{
    if (!plain_id(share_id))
        return QString();
    const QString path = data_folder + QStringLiteral("LOG_TEXT/") + QString::fromStdString(share_id);
    return path.size() > kPathLimit ? QString() : path;
}

bool read(const QString& path, std::list<Share_Comment_Data>& list, int* highest)
{
    if (highest)
        *highest = 0;
    if (path.isEmpty())
        return false;
    // Writing an empty list also creates the folder, and the read below then finds a count of 0.
    if (!QFileInfo::exists(path) && !write(path, {}))
        return false;
    return read_archive_file(path.toStdString(), [&list, highest](ArchiveIn& ar) {
        int count = 0;
        int version = 0;
        ar >> count >> version;
        // Checked before the loop, so a damaged header adds nothing to the list. Comments read
        // before a later error do stay in it.
        if (count < 0 || count > kMaxComments)
            throw std::runtime_error("comment count out of range");
        // One at a time: a count larger than the file ends in a read error, not in a huge allocation.
        for (int i = 0; i < count; ++i) {
            Share_Comment_Data item;
            ar >> item;
            if (highest && item.id() > *highest)
                *highest = item.id();
            list.push_back(std::move(item));
        }
    });
}

bool write(const QString& path, const std::list<Share_Comment_Data>& list)
{
    if (path.isEmpty())
        return false;
    make_private_path(QFileInfo(path).absolutePath());
    return write_archive_file(path.toStdString(), [&list](ArchiveOut& ar) {
        int count = static_cast<int>(list.size());
        // Taken from a fresh record, so that an empty list has a version too. read() expects count
        // and version in this order.
        int version = Share_Comment_Data().version();
        ar << count << version;
        for (const Share_Comment_Data& item : list)
            ar << item;
    });
}

bool parse_reply(const std::string& reply, std::list<Share_Comment_Data>& list,
                 const std::function<std::string(const std::string& account)>& nickname)
{
    const std::vector<std::string> pieces = split_text(reply, '#');
    if (pieces.size() < 4)
        return false;
    int taken = 0;
    // With five pieces, i takes 2 and 3. Pieces with too few fields are skipped and do not count
    // towards the limit.
    for (std::size_t i = 2; i + 1 < pieces.size() && taken < kMaxComments; ++i) {
        const std::vector<std::string> fields = split_text(pieces[i], ',');
        if (fields.size() <= 3)
            continue;
        Share_Comment_Data item;
        item.set_id(string_to_int(fields[0]));
        item.set_text(fields[1]);
        item.set_time_text(fields[3]);
        // Without a nickname function the author stays empty.
        item.set_author(nickname ? nickname(fields[2]) : std::string());
        list.push_back(std::move(item));
        ++taken;
    }
    return true;
}

} // namespace share_comments
