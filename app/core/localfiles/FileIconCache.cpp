#include "core/localfiles/FileIconCache.h"

#include "qt/GbkCodec.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QMutexLocker>

FileIconCache* FileIconCache::instance()
{
    static FileIconCache cache;
    return &cache;
}

bool FileIconCache::icon_for_name(const std::string& name, QPixmap& pixmap, int kind)
{
    if (kind == kFolder)
        return look_up(QStringLiteral("inode/directory"), {QStringLiteral("folder")}, pixmap);
    // Files share their type's icon, so the key is the MIME type, found from the name alone.
    return icon_for_type(QMimeDatabase().mimeTypeForFile(from_gbk(name), QMimeDatabase::MatchExtension), pixmap);
}

bool FileIconCache::icon_for_type(const QMimeType& type, QPixmap& pixmap)
{
    return look_up(type.name(), {type.iconName(), type.genericIconName(), QStringLiteral("text-x-generic")},
                   pixmap);
}

bool FileIconCache::look_up(const QString& key, const QStringList& theme_names, QPixmap& pixmap)
{
    QMutexLocker lock(&mutex_);
    auto found = icons_.constFind(key);
    if (found == icons_.constEnd()) {
        QPixmap made;
        for (const QString& theme_name : theme_names) {
            const QIcon icon = QIcon::fromTheme(theme_name);
            if (!icon.isNull()) {
                made = icon.pixmap(kIconSize, kIconSize);
                break;
            }
        }
        found = icons_.insert(key, made);
    }
    pixmap = found.value();
    return !pixmap.isNull();
}

int FileIconCache::size() const
{
    QMutexLocker lock(&mutex_);
    return icons_.size();
}
