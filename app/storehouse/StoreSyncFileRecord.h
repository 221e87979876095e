#pragma once
// One file or folder entry exchanged with a store, and the stream encoding of store payloads: QDataStream
// version 12 (the Qt 4.6 format), big-endian, maps from the greatest key down.
//
// Store paths are relative to the sync folder, begin with "\" and use "\" between names (\docs\a.txt);
// local paths turn into that form only here, at the wire boundary.

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QMap>
#include <QString>

class QFileInfo;

struct StoreSyncFileRecord {
    QString path;
    QString name;
    QDateTime modified;
    bool isFolder = false;
    qint64 size = 0;

    // The record of a local entry: the path relative to folder in store form; a path outside the folder
    // (compared name by name) stays whole. The size is the one the file information holds.
    static StoreSyncFileRecord from_local(const QFileInfo& info, const QString& folder);
};

QDataStream& operator<<(QDataStream& out, const StoreSyncFileRecord& record);
QDataStream& operator>>(QDataStream& in, StoreSyncFileRecord& record);

using StoreTextMap = QMap<QString, QString>;
using StoreRecordMap = QMap<QString, StoreSyncFileRecord>;

// Local path (with "/") below folder -> store form; an entry outside the folder keeps its full path.
QString store_relative_path(const QString& full_path, const QString& folder);
// Store form -> a path relative to the sync folder with "/" ("" for the folder itself). False for a path that
// would leave the folder (".." or "." names, empty names inside, a name holding "/").
bool local_relative_path(const QString& store_path, QString& relative);

// The payload encodings; the decoders fail on anything but a whole, well-formed map.
QByteArray encode_text_map(const StoreTextMap& map);
QByteArray encode_record_map(const StoreRecordMap& map);
bool decode_text_map(const QByteArray& payload, StoreTextMap& map);
bool decode_record_map(const QByteArray& payload, StoreRecordMap& map);
