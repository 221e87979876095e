/*
 * Turns local files into store records and back-converts store paths, and packs text or record
 * maps into the byte payloads exchanged with a store. Both directions pass through the same stream
 * setup, and the record operators supply the layout of each map value, so a change to either
 * alters the wire format.
 */
#include "storehouse/StoreSyncFileRecord.h"

#include <QDir>
#include <QFileInfo>

namespace {

void prepare(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_4_6);
    stream.setByteOrder(QDataStream::BigEndian);
}

template <class Map>
QByteArray encode(const Map& map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    // Qt writes a map's entries from the greatest key down, the order the store expects.
    out << map;
    return bytes;
}

template <class Map>
bool decode(const QByteArray& payload, Map& map)
{
    map.clear();
    QDataStream in(payload);
    prepare(in);
    in >> map;
    // A payload cut short fails here. So does an empty one, since even an empty map is sent with
    // its four-byte count.
    if (in.status() != QDataStream::Ok) {
        map.clear();
        return false;
    }
    return true;
}

} // namespace

QDataStream& operator<<(QDataStream& out, const StoreSyncFileRecord& record)
{
    return out << record.path << record.name << record.modified << record.isFolder << record.size;
}

QDataStream& operator>>(QDataStream& in, StoreSyncFileRecord& record)
{
    // Must read the fields in the order the writer puts them, as nothing in the stream names them.
    return in >> record.path >> record.name >> record.modified >> record.isFolder >> record.size;
}

QString store_relative_path(const QString& full_path, const QString& folder)
{
    const QString full = QDir::cleanPath(full_path);
    QString base = QDir::cleanPath(folder);
    if (full == base)
        return QString("");
    // The closing slash keeps /home/u/sync2/a from passing as an entry below /home/u/sync.
    if (!base.endsWith('/'))
        base += '/';
    if (!full.startsWith(base))
        return full;
    // Starts at the base's last slash: with /home/u/sync/ (13 characters), /home/u/sync/docs/a.txt
    // gives /docs/a.txt, then \docs\a.txt.
    QString relative = full.mid(base.size() - 1);
    relative.replace('/', '\\');
    return relative;
}

bool local_relative_path(const QString& store_path, QString& relative)
{
    relative.clear();
    if (store_path.isEmpty())
        return true;
    if (!store_path.startsWith('\\'))
        return false;
    const QStringList names = store_path.mid(1).split('\\');
    // A lone "\" or a trailing one yields an empty name and is refused; relative is still empty
    // then.
    for (const QString& name : names)
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains(QChar(0)))
            return false;
    relative = names.join('/');
    return true;
}

StoreSyncFileRecord StoreSyncFileRecord::from_local(const QFileInfo& info, const QString& folder)
{
    StoreSyncFileRecord record;
    record.path = store_relative_path(info.absoluteFilePath(), folder);
    record.name = info.fileName();
    record.modified = info.lastModified();
    record.isFolder = info.isDir();
    record.size = info.size();
    return record;
}

QByteArray encode_text_map(const StoreTextMap& map) { return encode(map); }
QByteArray encode_record_map(const StoreRecordMap& map) { return encode(map); }
bool decode_text_map(const QByteArray& payload, StoreTextMap& map) { return decode(payload, map); }
bool decode_record_map(const QByteArray& payload, StoreRecordMap& map) { return decode(payload, map); }
