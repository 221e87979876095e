#pragma once
// The process-wide store of pictures: one per file extension (and one for every folder), fetched once from
// the icon theme, and the contents of picture files, loaded once. Listings run on worker threads as well as
// on the GUI thread: the map is read and written under its lock, the fetch and the load run outside it, so
// two callers missing one key both fetch and the first to store keeps its entry.

#include <QMutex>
#include <QPixmap>
#include <QString>
#include <functional>
#include <map>
#include <string>

class FileIconCache {
public:
    static constexpr int kFile = 1;
    static constexpr int kFolder = 2;
    static constexpr int kIconSize = 32;
    // Keys that no extension (it never holds a dot) and no picture path (it never lacks one) can be.
    static const QString kFolderKey;
    static const QString kNoExtensionKey;
    static constexpr const char* kFallbackPicture = ":/images/unknow_file_icon.png";

    // Fills the picture for a name and kind; false when there is none (the picture may then hold a fallback).
    using Fetcher = std::function<bool(QPixmap& out, const QString& name, int kind)>;

    static FileIconCache* instance();

    // Where the desktop has no icon theme (a bare X server), the widget style's file and folder pictures
    // (kind 1 a file, else a folder; a null picture when there is none). The program installs them: the engine
    // has no style. Empty removes them.
    using StylePictures = std::function<QPixmap(int kind)>;
    static void set_style_pictures(StylePictures pictures);
    // A cache of its own, for tests; an empty fetcher asks the icon theme.
    explicit FileIconCache(Fetcher fetcher = {});

    // name: 8-bit text in the program's code page. kind 1 a file, anything else a folder.
    bool icon_for_name(const std::string& name, QPixmap& out, int kind);
    bool lookup(const QString& name, QPixmap& out, int kind);
    // The contents of a picture file; false (out empty, nothing stored) when it cannot be loaded.
    bool load_pixmap(const QString& path, QPixmap& out);
    // The theme's picture for any file of that name's extension, or for a folder; on failure the fallback
    // picture and false.
    bool fetch_shell_icon(QPixmap& out, const QString& name, int kind);

    // The key of a name and kind; false (no key) for an empty file name.
    static bool key_for(const QString& name, int kind, QString& key);

    int size() const;
    int fetch_count() const;

private:
    Fetcher fetcher_;
    mutable QMutex mutex_;
    std::map<QString, QPixmap> pictures_;
    int fetch_count_ = 0;
};
