#include "core/localfiles/DirListing.h"

#include "core/localfiles/FileIconCache.h"
#include "core/localfiles/FileTypeHelper.h"
#include "qt/GbkCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

// A listing entry's path travels in 1025-byte blocks; a path cut to fit would name another file.
constexpr std::size_t kMaxPathBytes = 1024;

} // namespace

DirListing::DirListing(const QString& folder)
    : folder_(folder)
{
}

DirListing& DirListing::list_folder()
{
    list_into(entries_, false);
    return *this;
}

void DirListing::list_folder_into(std::list<DK_Files>& target) const
{
    list_into(target, false);
}

DirListing& DirListing::list_folder_with_places()
{
    list_into(entries_, true);
    return *this;
}

std::string DirListing::size_text(std::int64_t bytes)
{
    constexpr std::int64_t kb = 1024;
    constexpr std::int64_t mb = kb * 1024;
    constexpr std::int64_t gb = mb * 1024;
    if (bytes < kb)
        return std::to_string(bytes) + to_gbk(QStringLiteral("字节"));
    if (bytes < mb)
        return std::to_string(bytes / kb) + "KB";
    if (bytes < gb)
        return std::to_string(bytes / mb) + "MB";
    return std::to_string(bytes / gb) + "GB";
}

void DirListing::type_as_on_disk(DK_Files& entry)
{
    const QString path = from_gbk(entry.get_path());
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return;
    // The kinds a friend's browser opens as folders; anything else it downloads as one file.
    const std::string type = entry.get_type_text();
    const bool recorded_folder = type == to_gbk(QStringLiteral("文件夹")) || type == to_gbk(QStringLiteral("磁盘"))
        || type == to_gbk(QStringLiteral("桌面"));
    const bool folder = S_ISDIR(status.st_mode);
    if (folder && !recorded_folder)
        entry.set_type_text(to_gbk(QStringLiteral("文件夹")));
    else if (!folder && recorded_folder)
        entry.set_type_text(FileTypeHelper::type_name_for_file(QFileInfo(path).fileName()));
}

namespace {

struct Found {
    QString name;
    QString sort_key;
    bool folder = false;
    std::int64_t size = 0;
    std::time_t modified = 0;
};

// "yyyy-MM-dd hh:mm" in local time. localtime_r reads the zone once per process, where a QDateTime in local
// time looks at the zone file again for every entry.
std::string time_text(std::time_t when)
{
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr)
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

bool is_ascii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

void DirListing::list_into(std::list<DK_Files>& target, bool with_icons) const
{
    if (folder_.isEmpty())
        return;
    const QDir dir(folder_);
    QString base = dir.absolutePath();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    DIR* stream = ::opendir(QFile::encodeName(base).constData());
    if (stream == nullptr)
        return;
    // As a QDir without Hidden and System: no names starting with a dot, and only folders and regular files
    // (links followed), so sockets, devices and broken links stay out.
    std::vector<Found> found;
    const int descriptor = ::dirfd(stream);
    while (const dirent* item = ::readdir(stream)) {
        if (item->d_name[0] == '.')
            continue;
        struct stat status {};
        if (::fstatat(descriptor, item->d_name, &status, 0) != 0)
            continue;
        const bool is_folder = S_ISDIR(status.st_mode);
        if (!is_folder && !S_ISREG(status.st_mode))
            continue;
        Found entry;
        entry.name = QFile::decodeName(item->d_name);
        entry.sort_key = entry.name.toLower();
        entry.folder = is_folder;
        entry.size = static_cast<std::int64_t>(status.st_size);
        entry.modified = status.st_mtime;
        found.push_back(std::move(entry));
    }
    ::closedir(stream);
    // By name without regard to case (names equal but for case in a fixed order).
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        const int order = a.sort_key.compare(b.sort_key);
        return order != 0 ? order < 0 : a.name < b.name;
    });

    const std::string folder_type = to_gbk(QStringLiteral("文件夹"));
    // One icon per extension and one for folders, shared by every entry of this listing.
    QHash<QString, QIcon> icons;
    auto icon_for = [&icons](const QString& name, int kind) {
        QString key;
        if (!FileIconCache::key_for(name, kind, key))
            return new QIcon;
        auto known = icons.constFind(key);
        if (known == icons.constEnd()) {
            QPixmap pixmap;
            const bool fetched = FileIconCache::instance()->lookup(name, pixmap, kind);
            known = icons.insert(key, fetched && !pixmap.isNull() ? QIcon(pixmap) : QIcon());
        }
        return new QIcon(known.value());
    };
    for (Found& item : found) {
        // A name the code page cannot hold would come back as another name; leave it out.
        const QString full_path = base + item.name;
        const std::string path = to_gbk(full_path);
        if (path.size() > kMaxPathBytes || (!is_ascii(full_path) && from_gbk(path) != full_path))
            continue;
        DK_Files entry;
        entry.set_name(to_gbk(item.name));
        entry.set_path(path);
        entry.set_kind(3);
        entry.set_time_text(time_text(item.modified));
        if (item.folder) {
            entry.set_type_text(folder_type);
        } else {
            entry.set_type_text(FileTypeHelper::type_name_for_file(item.name));
            entry.set_size_text(size_text(item.size));
        }
        if (with_icons)
            entry.set_icon(icon_for(item.name, item.folder ? FileIconCache::kFolder : FileIconCache::kFile));
        // Folders go to the front one by one (so they end up in descending order), files to the back.
        if (item.folder)
            target.push_front(std::move(entry));
        else
            target.push_back(std::move(entry));
    }
}
