#include "messaging/chat/ChatHistory.h"

#include "Md5.h"
#include "archive/ArchiveFiles.h"
#include "qt/GbkCodec.h"
#include "qt/PrivateFolder.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFileInfo>

namespace chat_history {

std::string file_name(const QString& peer_account, const QString& own_account)
{
    std::string bytes = to_gbk(peer_account) + to_gbk(own_account);
    if (bytes.size() > kNameBytes)
        bytes.resize(kNameBytes);
    Md5 md5;
    md5.digest(bytes.data(), static_cast<int32_t>(bytes.size()));
    return md5.to_hex();
}

QString file_path(const QString& peer_account, const QString& own_account)
{
    return data_folder + QStringLiteral("LOG_TEXT/") + QString::fromStdString(file_name(peer_account, own_account));
}

bool load(const QString& path, std::list<DK_Chitchat_MSG_Text>& lines)
{
    return read_archive_file(path.toStdString(), [&lines](ArchiveIn& ar) {
        int count = 0;
        ar >> count;
        lines.clear();
        // The count is trusted only as far as the file goes: lines are read one at a time.
        for (int i = 0; i < count; ++i) {
            DK_Chitchat_MSG_Text line;
            ar >> line;
            lines.push_back(std::move(line));
        }
    });
}

bool save(const QString& path, const std::list<DK_Chitchat_MSG_Text>& lines)
{
    make_private_path(QFileInfo(path).absolutePath());
    return write_archive_file(path.toStdString(), [&lines](ArchiveOut& ar) {
        int count = static_cast<int>(lines.size());
        ar << count;
        for (const DK_Chitchat_MSG_Text& line : lines)
            ar << line;
    });
}

int page_count(int lines)
{
    int pages = lines / kLinesPerPage;
    if (lines <= 0 || lines % kLinesPerPage != 0)
        ++pages;
    return pages;
}

std::pair<int, int> page_range(int lines, int pages, int page)
{
    if (page <= 1)
        return {1, kLinesPerPage};
    return {lines - kLinesPerPage * (pages - page + 1) + 1, lines - kLinesPerPage * (pages - page)};
}

} // namespace chat_history
