#pragma once
// One request or one answer on a store connection: a 1025-byte header block, whose first 36 bytes are
// {type, size, length, count, last, kind, reserved} big-endian (the rest zeros), then `count` payload
// blocks: count = size / 1025 + 1 (also for an exact multiple, whose last block is all zeros) and
// last = size mod 1025; a size of 0 has no block. File streams follow some frames: blocks derived the same
// way from a size both sides know, then one acknowledgment block back from the receiver (none for size 0).
//
// A received header is checked before anything is kept: its counts must agree with its size and the size
// must stay under the cap; otherwise the receive fails and the connection is closed.

#include "storehouse/StoreSyncFileRecord.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>

class StoreSyncTransfer;

class StoreSyncRequest : public QObject {
    Q_OBJECT
public:
    enum Type : qint32 {
        List = 50001,
        Upload = 50002,
        Delete = 50004,
        DeltaRequest = 50006,
        DeltaUpload = 50007,
        Permission = 50008,
        EndOfRun = 59000,
    };
    enum Kind : qint32 { TextMap = 1, RecordMap = 2 };

    static constexpr int kBlock = 1025;
    static constexpr int kHeaderBytes = 36;
    // Blocks handed to or taken from the connection in one call.
    static constexpr int kBatch = 64;
    // The largest payload a frame may announce.
    static constexpr qint64 kMaxPayload = 16 * 1024 * 1024;
    // A payload above the receiver's bound but within this is read past, so that the connection goes on.
    static constexpr qint64 kMaxSkipped = 1024ll * 1024 * 1024;

    StoreSyncRequest(StoreSyncTransfer* connection, qint32 type, qint32 kind);
    explicit StoreSyncRequest(StoreSyncTransfer* connection);

    bool set_map_payload(const StoreTextMap& map);
    bool set_record_payload(const StoreRecordMap& map);
    bool write_header();
    bool read_header();
    bool send();
    // Receives one frame whose payload is at most max_payload bytes. A larger one that agrees with its header
    // is read past (up to kMaxSkipped) and refused with too_large() set; anything else closes the connection.
    bool receive(qint64 max_payload = kMaxPayload);
    bool too_large() const { return too_large_; }

    // The stream of size bytes of the file at path: exactly that many bytes go, zeros standing in for
    // any the file lost meanwhile, so the framing holds whatever happens to the file.
    bool send_file(const QString& path, qint64 size, bool later_ack = false);
    // The same from a file already open for reading, from where it stands; with later_ack the receiver's
    // acknowledgment is read before the next answer instead of now.
    bool send_file(QIODevice& file, qint64 size, bool later_ack = false);
    // Receives a stream of size bytes into target (created 0600 or truncated); a failure deletes it. A target
    // that takes no more is read past to the stream's end, and write_error() then gives the errno.
    bool receive_file(const QString& target, qint64 size);
    int write_error() const { return write_error_; }
    // Reads a stream of size bytes and keeps nothing of it, acknowledging it as a kept one.
    bool skip_file(qint64 size);
    // The stream of the store's signature announced with size bytes, for its copy of listed_size bytes: refused
    // (and the connection closed) when no signature of that copy can be so long; after it came, the file
    // must hold 2048-byte blocks and exactly its records.
    bool receive_signature(const QString& target, qint64 size, qint64 listed_size);

    bool decode(StoreTextMap& map) const { return decode_text_map(payload_, map); }
    bool decode(StoreRecordMap& map) const { return decode_record_map(payload_, map); }

    const QByteArray& header() const { return header_; }
    const QByteArray& payload() const { return payload_; }
    qint32 type() const { return type_; }
    qint64 size() const { return size_; }
    qint64 length() const { return length_; }
    qint32 count() const { return count_; }
    qint32 last() const { return last_; }
    qint32 kind() const { return kind_; }

    // Blocks of a payload or stream of size bytes, and the bytes in the last of them.
    static qint64 block_count(qint64 size) { return size > 0 ? size / kBlock + 1 : 0; }
    static qint32 last_bytes(qint64 size) { return size > 0 ? static_cast<qint32>(size % kBlock) : 0; }

private:
    bool set_payload(const QByteArray& bytes);
    bool header_agrees(qint64 max_payload) const;
    bool skip_blocks(qint64 count);
    void fail();

    StoreSyncTransfer* connection_;
    QByteArray header_;
    QByteArray payload_;
    qint32 type_ = 0;
    qint64 size_ = 0;
    qint64 length_ = 0;
    qint32 count_ = 0;
    qint32 last_ = 0;
    qint32 kind_ = 0;
    qint32 reserved_ = 0;
    bool header_written_ = false;
    bool payload_set_ = false;
    bool too_large_ = false;
    int write_error_ = 0;
};
