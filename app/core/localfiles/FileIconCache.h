#pragma once
// The process-wide cache of file and folder icons, filled from the icon theme on a miss. Listings run on
// worker threads as well as on the GUI thread; one lock serialises the theme look-ups, which Qt does not
// guard itself.

#include <QHash>
#include <QMimeType>
#include <QMutex>
#include <QPixmap>
#include <QString>
#include <string>

class FileIconCache {
public:
    static constexpr int kFile = 1;
    static constexpr int kFolder = 2;
    static constexpr int kIconSize = 32;

    static FileIconCache* instance();

    // Fills pixmap with the icon of that 8-bit file name and kind; false (and an empty pixmap) when the
    // theme has none. Misses are remembered like hits.
    bool icon_for_name(const std::string& name, QPixmap& pixmap, int kind);
    // The same for a file type already looked up (a listing has it from the type name).
    bool icon_for_type(const QMimeType& type, QPixmap& pixmap);

    // Cache entries, for tests and diagnostics.
    int size() const;

private:
    FileIconCache() = default;
    bool look_up(const QString& key, const QStringList& theme_names, QPixmap& pixmap);

    mutable QMutex mutex_;
    QHash<QString, QPixmap> icons_;
};
