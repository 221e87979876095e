#include "core/localfiles/FileTypeHelper.h"

#include "core/localfiles/FileIconCache.h"
#include "qt/GbkCodec.h"

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QMutex>
#include <QMutexLocker>

namespace {

// A MIME type's comment is read from the database's XML on every call (about 0.1 ms); listings of large
// folders ask for the same few types again and again.
std::string cached_comment(const QMimeType& type)
{
    static QMutex mutex;
    static QHash<QString, std::string> comments;
    QMutexLocker lock(&mutex);
    auto found = comments.constFind(type.name());
    if (found == comments.constEnd())
        found = comments.insert(type.name(), to_gbk(type.comment()));
    return found.value();
}

// A file name's extension key for the type cache; false for a name without a dot after its first character.
bool extension_key(const QString& name, QString& key)
{
    const int last = name.lastIndexOf(QLatin1Char('.'));
    if (last <= 0)
        return false;
    const int before = name.lastIndexOf(QLatin1Char('.'), last - 1);
    // Case is kept: some types tell "C" from "c".
    key = before > 0 ? name.mid(before + 1) : name.mid(last + 1);
    return true;
}

} // namespace

std::string FileTypeHelper::type_name_for_file(const QString& name)
{
    QString key;
    if (!extension_key(name, key))
        return type_name_of(file_type(name));
    static QMutex mutex;
    static QHash<QString, std::string> names;
    {
        QMutexLocker lock(&mutex);
        const auto found = names.constFind(key);
        if (found != names.constEnd())
            return found.value();
    }
    // The look-up runs unlocked: two workers missing one key both look it up and get the same answer.
    const std::string type = type_name_of(file_type(name));
    QMutexLocker lock(&mutex);
    names.insert(key, type);
    return type;
}

std::string FileTypeHelper::type_name(const std::string& path, int code) const
{
    const bool folder = code == 2 || code == 7 || code == 8;
    return type_name_of(folder ? QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"))
                               : file_type(from_gbk(path)));
}

QMimeType FileTypeHelper::file_type(const QString& name)
{
    return QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}

std::string FileTypeHelper::type_name_of(const QMimeType& type)
{
    return type.isValid() ? cached_comment(type) : std::string();
}

QIcon* FileTypeHelper::new_icon_of(const QString& name)
{
    QPixmap pixmap;
    const bool found = FileIconCache::instance()->lookup(name, pixmap, FileIconCache::kFile);
    return found && !pixmap.isNull() ? new QIcon(pixmap) : new QIcon;
}

void FileTypeHelper::set_icon(QIcon& icon, const std::string& name, int kind) const
{
    QPixmap pixmap;
    const bool found = FileIconCache::instance()->icon_for_name(name, pixmap, kind);
    icon = found && !pixmap.isNull() ? QIcon(pixmap) : QIcon();
}

QIcon* FileTypeHelper::new_icon(const std::string& name, int kind) const
{
    auto* icon = new QIcon;
    set_icon(*icon, name, kind);
    return icon;
}
