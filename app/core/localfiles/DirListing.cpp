#include "core/localfiles/DirListing.h"

#include "core/localfiles/FileIconCache.h"
#include "core/localfiles/FileTypeHelper.h"
#include "qt/GbkCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeType>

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

void DirListing::list_into(std::list<DK_Files>& target, bool with_icons) const
{
    QDir dir(folder_);
    if (folder_.isEmpty() || !dir.exists())
        return;
    // No Hidden and no System: hidden entries, sockets, devices and broken links stay out.
    const QFileInfoList infos = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                  QDir::Name | QDir::IgnoreCase);
    const std::string folder_type = to_gbk(QStringLiteral("文件夹"));
    const FileTypeHelper types;
    for (const QFileInfo& info : infos) {
        // A name the code page cannot hold would come back as another name; leave it out.
        const QString full_path = info.absoluteFilePath();
        const std::string path = to_gbk(full_path);
        if (path.size() > kMaxPathBytes || from_gbk(path) != full_path)
            continue;
        const bool is_folder = info.isDir();
        DK_Files entry;
        const std::string name = to_gbk(info.fileName());
        entry.set_name(name);
        entry.set_path(path);
        entry.set_kind(3);
        entry.set_time_text(to_gbk(info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm"))));
        if (is_folder) {
            entry.set_type_text(folder_type);
            if (with_icons)
                entry.set_icon(types.new_icon(name, FileIconCache::kFolder));
        } else {
            const QMimeType type = FileTypeHelper::file_type(info.fileName());
            entry.set_type_text(FileTypeHelper::type_name_of(type));
            entry.set_size_text(size_text(info.size()));
            if (with_icons)
                entry.set_icon(FileTypeHelper::new_icon_of(info.fileName()));
        }
        // Folders go to the front one by one (so they end up in descending order), files to the back.
        if (is_folder)
            target.push_front(std::move(entry));
        else
            target.push_back(std::move(entry));
    }
}
