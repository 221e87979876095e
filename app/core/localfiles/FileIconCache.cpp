/*
 * Finds a picture for a file name and remembers it under its extension, so files of one kind share
 * a single fetch. lookup turns the name into a key, tries pictures_ and only on a miss calls
 * fetch_shell_icon, which uses the given fetcher or else the icon theme and then the style
 * pictures. load_pixmap keeps pictures loaded by path in the same map. mutex_ guards the map and
 * the counter, while separate locks cover the theme and the style function.
 */
#include "core/localfiles/FileIconCache.h"

#include "qt/GbkCodec.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QMutexLocker>

namespace {

QMutex style_pictures_mutex;

FileIconCache::StylePictures& style_pictures()
{
    static FileIconCache::StylePictures pictures;
    return pictures;
}

} // namespace

// Both fixed keys share the map with real extensions and paths, so neither may equal one of those.
const QString FileIconCache::kFolderKey = QStringLiteral("*FOLDER*9c2e6a1f4b7d3e8a05c6f2b9d1e4a7c3b8f0");
const QString FileIconCache::kNoExtensionKey = QStringLiteral("*NOEXT*5d8b2f7a1c4e9b3d6a0f2c8e5b1d7a4f9c");

FileIconCache* FileIconCache::instance()
{
    static FileIconCache cache;
    return &cache;
}

void FileIconCache::set_style_pictures(StylePictures pictures)
{
    QMutexLocker lock(&style_pictures_mutex);
    style_pictures() = std::move(pictures);
}

FileIconCache::FileIconCache(Fetcher fetcher)
    : fetcher_(std::move(fetcher))
{
}

bool FileIconCache::key_for(const QString& name, int kind, QString& key)
{
    if (kind != kFile) {
        key = kFolderKey;
        return true;
    }
    if (name.isEmpty())
        return false;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Case is kept: TXT and txt are two keys.
    key = dot < 0 ? kNoExtensionKey : name.mid(dot + 1);
    return true;
}

bool FileIconCache::icon_for_name(const std::string& name, QPixmap& out, int kind)
{
    return lookup(from_gbk(name), out, kind);
}

bool FileIconCache::lookup(const QString& name, QPixmap& out, int kind)
{
    QString key;
    if (!key_for(name, kind, key))
        return false;
    {
        // This lock must end before the fetch, which takes mutex_ itself to count. Two threads may
        // therefore fetch the same key at once.
        QMutexLocker lock(&mutex_);
        const auto found = pictures_.find(key);
        if (found != pictures_.end()) {
            out = found->second;
            return true;
        }
    }
    // A failure is not stored, so the next call for this key tries again; out holds the fallback
    // picture meanwhile.
    if (!fetch_shell_icon(out, name, kind))
        return false;
    QMutexLocker lock(&mutex_);
    pictures_.emplace(key, out); // an entry stored meanwhile stays
    return true;
}

bool FileIconCache::fetch_shell_icon(QPixmap& out, const QString& name, int kind)
{
    bool fetched = false;
    if (fetcher_) {
        fetched = fetcher_(out, name, kind);
    } else {
        // Qt does not guard the theme look-up itself.
        static QMutex theme_mutex;
        QMutexLocker theme_lock(&theme_mutex);
        QStringList theme_names;
        if (kind == kFile) {
            const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
            theme_names << type.iconName() << type.genericIconName() << QStringLiteral("text-x-generic");
        } else {
            // Every other kind shares the folder key, so it gets the folder picture.
            theme_names << QStringLiteral("folder");
        }
        for (const QString& theme_name : theme_names) {
            const QIcon icon = QIcon::fromTheme(theme_name);
            if (!icon.isNull()) {
                out = icon.pixmap(kIconSize, kIconSize);
                fetched = !out.isNull();
                // The first name the theme knows ends the search, even if its pixmap comes out
                // empty; the style pictures then step in.
                break;
            }
        }
        // A desktop without an icon theme (a bare X server): the style's own file and folder pictures.
        if (!fetched) {
            StylePictures pictures;
            {
                // Copied under its lock and called after it, so set_style_pictures never waits for
                // a picture being drawn. theme_mutex is still held during the call, so the
                // function must not come back into this look-up.
                QMutexLocker lock(&style_pictures_mutex);
                pictures = style_pictures();
            }
            if (pictures) {
                out = pictures(kind == kFile ? kFile : kFolder);
                fetched = !out.isNull();
            }
        }
    }
    if (fetched) {
        QMutexLocker lock(&mutex_);
        ++fetch_count_;
        return true;
    }
    out.load(QString::fromLatin1(kFallbackPicture));
    return false;
}

bool FileIconCache::load_pixmap(const QString& path, QPixmap& out)
{
    {
        QMutexLocker lock(&mutex_);
        const auto found = pictures_.find(path);
        if (found != pictures_.end()) {
            out = found->second;
            return true;
        }
    }
    // The file is read without the lock. On failure out is cleared, with no fallback picture, and
    // nothing is stored.
    QPixmap loaded;
    if (!loaded.load(path)) {
        out = QPixmap();
        return false;
    }
    out = loaded;
    QMutexLocker lock(&mutex_);
    pictures_.emplace(path, loaded);
    return true;
}

int FileIconCache::size() const
{
    QMutexLocker lock(&mutex_);
    return static_cast<int>(pictures_.size());
}

int FileIconCache::fetch_count() const
{
    // Counts successful fetches, not keys: two threads that miss the same key together add two.
    QMutexLocker lock(&mutex_);
    return fetch_count_;
}
