#include "messaging/chat/UnreadMarks.h"

#include "Md5.h"
#include "archive/ArchiveFiles.h"
#include "qt/PrivateFolder.h"
#include "qt/ProgramFolders.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

bool acceptable(const std::string& account)
{
    return !account.empty() && account.size() <= UnreadMarks::kMaxAccountBytes;
}

} // namespace

QString UnreadMarks::file_path(const std::string& own_account)
{
    if (data_folder.isEmpty() || !acceptable(own_account))
        return QString();
    Md5 md5;
    md5.digest(own_account.data(), static_cast<int32_t>(own_account.size()));
    return data_folder + QStringLiteral("unread_") + QString::fromStdString(md5.to_hex()) + QStringLiteral(".dk");
}

UnreadMarks::UnreadMarks(UnreadMarks&& other) noexcept
    : path_(std::move(other.path_))
    , lines_(std::move(other.lines_))
    , unsaved_(std::exchange(other.unsaved_, false))
    , hold_writes_(other.hold_writes_)
{
}

UnreadMarks& UnreadMarks::operator=(UnreadMarks&& other) noexcept
{
    if (this != &other) {
        flush();
        path_ = std::move(other.path_);
        lines_ = std::move(other.lines_);
        unsaved_ = std::exchange(other.unsaved_, false);
        hold_writes_ = other.hold_writes_;
    }
    return *this;
}

UnreadMarks::~UnreadMarks()
{
    flush();
}

void UnreadMarks::open(const QString& path)
{
    flush();
    unsaved_ = false;
    path_ = path;
    lines_.clear();
    if (path_.isEmpty())
        return;
    std::map<std::string, int> read;
    const bool whole = read_archive_file(QFile::encodeName(path_).toStdString(), [&read](ArchiveIn& ar) {
        int count = 0;
        ar >> count;
        // Entries are read one at a time, and no more than a file of ours ever holds.
        for (int i = 0; i < count && read.size() < kMaxEntries; ++i) {
            std::string account;
            int lines = 0;
            ar >> account >> lines;
            if (acceptable(account) && lines > 0)
                read[account] = std::min(lines, kMaxLines);
        }
    });
    // A damaged file marks nothing rather than half of what it held.
    if (whole)
        lines_ = std::move(read);
}

bool UnreadMarks::add(const std::string& account, int lines)
{
    if (!acceptable(account) || lines <= 0)
        return false;
    const auto found = lines_.find(account);
    if (found == lines_.end() && lines_.size() >= kMaxEntries)
        return false;
    int& held = lines_[account];
    const int before = held;
    held = std::min(kMaxLines, held + std::min(lines, kMaxLines));
    if (held == before)
        return false;
    changed();
    return true;
}

bool UnreadMarks::clear(const std::string& account)
{
    if (lines_.erase(account) == 0)
        return false;
    changed();
    return true;
}

void UnreadMarks::changed()
{
    unsaved_ = true;
    if (!hold_writes_)
        flush();
}

void UnreadMarks::flush()
{
    if (unsaved_ && save())
        unsaved_ = false;
}

int UnreadMarks::count(const std::string& account) const
{
    const auto found = lines_.find(account);
    return found != lines_.end() ? found->second : 0;
}

int UnreadMarks::total() const
{
    int sum = 0;
    for (const auto& entry : lines_)
        sum += entry.second;
    return sum;
}

bool UnreadMarks::save() const
{
    if (path_.isEmpty())
        return true;
    make_private_path(QFileInfo(path_).absolutePath());
    return write_archive_file(QFile::encodeName(path_).toStdString(), [this](ArchiveOut& ar) {
        int count = static_cast<int>(lines_.size());
        ar << count;
        for (const auto& entry : lines_) {
            std::string account = entry.first;
            int lines = entry.second;
            ar << account << lines;
        }
    });
}
