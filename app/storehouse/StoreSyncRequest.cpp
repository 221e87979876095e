#include "storehouse/StoreSyncRequest.h"

#include "ByteOrder.h"

#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/SyncDeltaFiles.h"

#include <QDataStream>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

StoreSyncRequest::StoreSyncRequest(StoreSyncTransfer* connection, qint32 type, qint32 kind)
    : connection_(connection)
    , type_(type)
    , kind_(kind)
{
}

StoreSyncRequest::StoreSyncRequest(StoreSyncTransfer* connection)
    : connection_(connection)
{
}

bool StoreSyncRequest::set_payload(const QByteArray& bytes)
{
    if (payload_set_)
        return false;
    payload_ = bytes;
    payload_set_ = true;
    return true;
}

bool StoreSyncRequest::set_map_payload(const StoreTextMap& map)
{
    return !payload_set_ && set_payload(encode_text_map(map));
}

bool StoreSyncRequest::set_record_payload(const StoreRecordMap& map)
{
    return !payload_set_ && set_payload(encode_record_map(map));
}

bool StoreSyncRequest::write_header()
{
    if (header_written_)
        return false;
    size_ = payload_.size();
    length_ = size_;
    if (size_ > 0) {
        count_ = static_cast<qint32>(block_count(size_));
        last_ = last_bytes(size_);
    }
    header_.clear();
    QDataStream out(&header_, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out << type_ << size_ << length_ << count_ << last_ << kind_ << reserved_;
    header_written_ = true;
    return true;
}

bool StoreSyncRequest::read_header()
{
    QDataStream in(header_);
    in.setByteOrder(QDataStream::BigEndian);
    in >> type_ >> size_ >> length_ >> count_ >> last_ >> kind_ >> reserved_;
    return true;
}

bool StoreSyncRequest::header_agrees(qint64 max_payload) const
{
    return size_ >= 0 && size_ <= max_payload && length_ == size_ && count_ == block_count(size_) &&
           last_ == last_bytes(size_);
}

bool StoreSyncRequest::skip_blocks(qint64 count)
{
    std::vector<char> block(kBlock);
    int received = 0;
    for (qint64 i = 0; i < count; ++i)
        if (connection_->receive_block(block.data(), kBlock, &received) != 0)
            return false;
    return true;
}

void StoreSyncRequest::fail()
{
    // After a bad header the connection's framing is lost: nothing more can be read from it.
    if (connection_ != nullptr)
        connection_->close();
}

bool StoreSyncRequest::send()
{
    if (connection_ == nullptr)
        return false;
    // The header and the payload's blocks go to the connection a batch at a time: the bytes on the wire are
    // the same, the calls fewer. The batch is no larger than the message; only padding is zeroed.
    const qint64 blocks = qMin<qint64>(kBatch, count_ + 1);
    std::unique_ptr<char[]> batch(new char[static_cast<std::size_t>(kBlock * blocks)]);
    std::memset(batch.get(), 0, kBlock);
    std::memcpy(batch.get(), header_.constData(), static_cast<std::size_t>(qMin<int>(header_.size(), kHeaderBytes)));
    int filled = 1;
    for (qint64 i = 0; i <= count_; ++i) {
        if (i > 0) {
            char* block = batch.get() + static_cast<std::size_t>(filled) * kBlock;
            const qint64 from = (i - 1) * kBlock;
            const qint64 bytes = qBound<qint64>(0, payload_.size() - from, kBlock);
            if (bytes > 0)
                std::memcpy(block, payload_.constData() + from, static_cast<std::size_t>(bytes));
            std::memset(block + bytes, 0, static_cast<std::size_t>(kBlock - bytes));
            ++filled;
        }
        if (filled == kBatch || i == count_) {
            if (connection_->send_block(batch.get(), filled * kBlock) != 0)
                return false;
            filled = 0;
        }
    }
    return true;
}

bool StoreSyncRequest::receive(qint64 max_payload)
{
    too_large_ = false;
    if (connection_ == nullptr)
        return false;
    if (!connection_->take_acks())
        return false;
    QByteArray block(kBlock, '\0');
    int received = 0;
    if (connection_->receive_block(block.data(), kBlock, &received) != 0)
        return false;
    header_ = block.left(kHeaderBytes);
    read_header();
    if (!header_agrees(max_payload)) {
        if (header_agrees(kMaxSkipped) && skip_blocks(count_)) {
            too_large_ = true;
            return false;
        }
        fail();
        return false;
    }
    // Every block but the last is full: the payload is the blocks' bytes up to its size, received a batch at
    // a time.
    payload_.clear();
    payload_.resize(static_cast<int>(static_cast<qint64>(count_) * kBlock));
    for (qint32 i = 0; i < count_; i += kBatch) {
        const int blocks = qMin<qint32>(kBatch, count_ - i);
        if (connection_->receive_block(payload_.data() + static_cast<qint64>(i) * kBlock, blocks * kBlock,
                                       &received) != 0) {
            payload_.clear();
            return false;
        }
    }
    payload_.resize(static_cast<int>(size_));
    payload_set_ = true;
    return true;
}

bool StoreSyncRequest::send_file(const QString& path, qint64 size, bool later_ack)
{
    if (connection_ == nullptr || size < 0)
        return false;
    if (size == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return send_file(file, size, later_ack);
}

bool StoreSyncRequest::send_file(QIODevice& file, qint64 size, bool later_ack)
{
    if (connection_ == nullptr || size < 0)
        return false;
    if (size == 0)
        return true;
    const qint64 count = block_count(size);
    // The blocks go to the connection a batch at a time: the bytes on the wire are the same, the calls fewer.
    // Every block but the last is full, so a batch is the file's next bytes read at once, then the last
    // block's padding.
    std::unique_ptr<char[]> batch(new char[static_cast<std::size_t>(kBlock * qMin<qint64>(kBatch, count))]);
    for (qint64 i = 0; i < count; i += kBatch) {
        const qint64 blocks = qMin<qint64>(kBatch, count - i);
        const qint64 want = qMin<qint64>(blocks * kBlock, size - i * kBlock);
        qint64 have = 0;
        while (have < want) {
            const qint64 n = file.read(batch.get() + have, want - have);
            if (n <= 0)
                break;
            have += n;
        }
        std::memset(batch.get() + have, 0, static_cast<std::size_t>(blocks * kBlock - have));
        if (connection_->send_block(batch.get(), static_cast<int>(blocks * kBlock)) != 0)
            return false;
    }
    // The receiver's acknowledgment says nothing beyond its arrival.
    if (later_ack) {
        connection_->expect_ack();
        return true;
    }
    int received = 0;
    connection_->receive_block(batch.get(), kBlock, &received);
    return true;
}

bool StoreSyncRequest::receive_file(const QString& target, qint64 size)
{
    if (connection_ == nullptr || size < 0)
        return false;
    QFile file(target);
    errno = 0;
    write_error_ = 0;
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    else
        write_error_ = errno != 0 ? errno : EIO;
    const qint64 count = block_count(size);
    // Received a batch at a time; every block but the last is full, so a batch's bytes go to the file as
    // they stand, up to the size.
    std::unique_ptr<char[]> batch(new char[static_cast<std::size_t>(kBlock * qMax<qint64>(1, qMin<qint64>(kBatch, count)))]);
    for (qint64 i = 0; i < count; i += kBatch) {
        const qint64 blocks = qMin<qint64>(kBatch, count - i);
        const qint64 want = qMin<qint64>(blocks * kBlock, size - i * kBlock);
        int received = 0;
        if (connection_->receive_block(batch.get(), static_cast<int>(blocks * kBlock), &received) != 0) {
            file.close();
            file.remove();
            // The rest of the stream will not be read: the connection's framing is lost.
            fail();
            return false;
        }
        // A target that cannot be made or takes no more (a full disk): the rest of the stream is read past, so
        // that the connection goes on.
        errno = 0;
        if (write_error_ == 0 && want > 0 && file.write(batch.get(), want) != want)
            write_error_ = errno != 0 ? errno : EIO;
    }
    if (count > 0)
        connection_->send_block(batch.get(), kBlock);
    errno = 0;
    if (write_error_ == 0 && !file.flush())
        write_error_ = errno != 0 ? errno : EIO;
    if (write_error_ != 0) {
        if (file.isOpen()) {
            file.close();
            file.remove();
        }
        return false;
    }
    file.close();
    return true;
}

bool StoreSyncRequest::skip_file(qint64 size)
{
    if (connection_ == nullptr || size < 0)
        return false;
    const qint64 count = block_count(size);
    if (!skip_blocks(count)) {
        fail();
        return false;
    }
    std::vector<char> ack(kBlock, '\0');
    return count == 0 || connection_->send_block(ack.data(), kBlock) == 0;
}

bool StoreSyncRequest::receive_signature(const QString& target, qint64 size, qint64 listed_size)
{
    if (size < static_cast<qint64>(syncfiles::kSignatureHeader) || size > syncfiles::max_signature_size(listed_size)) {
        fail();
        return false;
    }
    if (!receive_file(target, size))
        return false;
    QFile file(target);
    QByteArray header;
    if (file.open(QIODevice::ReadOnly))
        header = file.read(static_cast<qint64>(syncfiles::kSignatureHeader));
    file.close();
    if (header.size() != static_cast<int>(syncfiles::kSignatureHeader) || get_le32(header.constData()) != syncfiles::kBlockSize ||
        static_cast<qint64>(syncfiles::kSignatureHeader) +
                static_cast<qint64>(syncfiles::kSignatureRecord) * get_le32(header.constData() + 4) != size) {
        QFile::remove(target);
        return false;
    }
    return true;
}
