#include "storehouse/StoreSyncFileSender.h"

#include "storehouse/StoreSyncAsk.h"
#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/SyncCacheFileName.h"
#include "storehouse/SyncDeltaFiles.h"
#include "storehouse/SyncTurnTexts.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using syncscan::BelowOpen;
using syncscan::open_below;
using synctext::cache_unwritable;
using synctext::kBadSignature;
using synctext::kNoSignature;
using synctext::unreadable_file;

namespace {

// The file's identity, size and time as the open descriptor sees them.
bool stat_open(QFile& file, struct stat& st)
{
    return file.handle() >= 0 && ::fstat(file.handle(), &st) == 0;
}

// Whether two files hold the same bytes; a read that fails says no.
bool same_content(const QString& a, const QString& b)
{
    QFile one(a), other(b);
    if (!one.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly) || one.size() != other.size())
        return false;
    for (;;) {
        const QByteArray piece = one.read(1 << 16);
        if (piece != other.read(1 << 16))
            return false;
        // A failed read gives nothing too, short of the end.
        if (piece.isEmpty())
            return one.atEnd() && other.atEnd();
    }
}

QDateTime modified_of(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

} // namespace

struct StoreSyncFileSender::Changed {
    QString path;
    QString shown;                 // as the row names it
    int fd = -1;                   // the file as opened
    struct stat before {};         // what it was when opened
    StoreSyncFileRecord record;    // as announced
    qint64 remote_size = 0;        // the store's copy's
    qint64 allowed = 0;            // the largest signature that copy can need
};

StoreSyncFileSender::StoreSyncFileSender(StoreSyncTransfer& transfer, Settings settings)
    : transfer_(transfer)
    , settings_(std::move(settings))
{
}

QString StoreSyncFileSender::cache_folder() const
{
    return settings_.cache_folder.isEmpty() ? sync_cache_folder() : settings_.cache_folder;
}

void StoreSyncFileSender::recheck_after_stream(const QString& path, qint64 size, const QDateTime& modified,
                                               const SyncFileIdentity& identity) const
{
    struct stat st {};
    const bool same = ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_size == size &&
                      modified_of(st) == modified && syncscan::identity_of(st) == identity;
    if (same)
        return;
    sync_trace(QStringLiteral("###文件在发送时改变了，下次同步再发:") + path);
    if (settings_.changed_meanwhile)
        settings_.changed_meanwhile(QFileInfo(path).absolutePath());
}

int StoreSyncFileSender::upload(const QFileInfo& info, const QString& base, SyncFileIdentity* identity,
                                StoreSyncSkippedName* left_out, const Ready& ready)
{
    StoreSyncFileRecord record = StoreSyncFileRecord::from_local(info, base);
    QFile file;
    SyncFileIdentity read_as;
    BelowOpen opened;
    open_below(base, info.absoluteFilePath(), record.isFolder, false, opened);
    if (opened.fd < 0) {
        if (left_out != nullptr)
            *left_out = opened.left_out();
        return 0;
    }
    if (!record.isFolder) {
        struct stat st {};
        if (!file.open(opened.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !stat_open(file, st)) {
            if (left_out != nullptr)
                *left_out = {QDir(base).relativeFilePath(info.absoluteFilePath()), unreadable_file(EIO)};
            return 0;
        }
        // What is announced is what the open file holds now; the stream sends exactly that many bytes.
        record.size = st.st_size;
        record.modified = modified_of(st);
        read_as = syncscan::identity_of(st);
    }
    if (ready && ready() < 0)
        return -1;
    if (!store_ask(transfer_, StoreSyncRequest::Upload, StoreRecordMap{{"req_file_upload", record}}))
        return -1;
    StoreTextMap reply;
    if (!store_answer(transfer_, reply))
        return -1;
    if (reply.value("upload_result") != QLatin1String("yes"))
        return 0;
    if (record.isFolder)
        return 1;
    // The store's acknowledgment is read with its next answer, so the next request need not wait for it.
    StoreSyncRequest stream(&transfer_);
    if (!stream.send_file(file, record.size, true))
        return -1;
    recheck_after_stream(info.absoluteFilePath(), record.size, record.modified, read_as);
    if (identity != nullptr)
        *identity = read_as;
    return 1;
}

int StoreSyncFileSender::remove(const StoreSyncFileRecord& record)
{
    if (!store_ask(transfer_, StoreSyncRequest::Delete, StoreRecordMap{{"req_file", record}}))
        return -1;
    StoreTextMap reply;
    if (!store_answer(transfer_, reply))
        return -1;
    return reply.value("result") == QLatin1String("yes") ? 1 : 0;
}

int StoreSyncFileSender::patch(const QFileInfo& info, const QString& base, const StoreSyncFileRecord& remote,
                               SyncFileIdentity* identity, Patched patched, StoreSyncSkippedName* left_out,
                               const Ready& ready)
{
    Changed file;
    file.path = info.absoluteFilePath();
    file.shown = QDir(base).relativeFilePath(file.path);
    auto leave_out = [left_out, &file](const QString& why) {
        if (left_out != nullptr)
            *left_out = {file.shown, why};
        return 0;
    };
    // The local file is opened before the store is asked for its signature: what cannot be read here is
    // named as such, and the delta is made from what was opened.
    BelowOpen opened;
    open_below(base, file.path, false, false, opened);
    if (opened.fd < 0) {
        if (left_out != nullptr)
            *left_out = opened.left_out();
        return 0;
    }
    if (::fstat(opened.fd, &file.before) != 0)
        return leave_out(unreadable_file(errno));
    // A signature is asked for only when it is smaller than the file and within the bound: else the file goes
    // whole, which costs less. An emptied file has no delta either.
    file.allowed = syncfiles::max_signature_size(remote.size);
    if (file.before.st_size == 0 || file.allowed >= file.before.st_size || file.allowed > settings_.max_signature)
        return upload(QFileInfo(file.path), base, identity, left_out, ready);
    file.fd = opened.fd;
    file.remote_size = remote.size;
    file.record = StoreSyncFileRecord::from_local(info, base);
    file.record.size = file.before.st_size;
    file.record.modified = modified_of(file.before);
    if (ready && ready() < 0)
        return -1;

    QString signature, why;
    const int took = take_signature(file, signature, why);
    if (took < 0)
        return -1;
    if (took == 0)
        return leave_out(why);
    if (took == 2) {
        // More than the store's copy can need: the file goes whole.
        sync_trace(QStringLiteral("###签名超过上限，整个文件上传:") + file.path);
        return upload(QFileInfo(file.path), base, identity, left_out, ready);
    }
    QString delta;
    sync_cache_file_name(2, delta, cache_folder(), QDateTime::currentDateTime());
    const int built = build_delta(file, signature, delta, why, ready);
    if (built <= 0)
        return built < 0 ? -1 : leave_out(why);
    return send_delta(file, delta, identity, patched);
}

int StoreSyncFileSender::take_signature(const Changed& file, QString& signature, QString& why)
{
    if (!store_ask(transfer_, StoreSyncRequest::DeltaRequest, StoreRecordMap{{"req_file", file.record}}))
        return -1;
    StoreRecordMap chunk_reply;
    if (!store_answer(transfer_, chunk_reply))
        return -1;
    const StoreSyncFileRecord chunk = chunk_reply.value("req_chunk");
    if (chunk.size <= 0) {
        why = QString::fromUtf8(kNoSignature);
        return 0;
    }
    if (chunk.size > file.allowed) {
        // Past what the whole file costs, the connection is given up instead.
        if (chunk.size > std::max<qint64>(file.before.st_size, settings_.max_signature))
            return -1;
        StoreSyncRequest stream(&transfer_);
        return stream.skip_file(chunk.size) ? 2 : -1;
    }
    sync_cache_file_name(1, signature, cache_folder(), QDateTime::currentDateTime());
    StoreSyncRequest stream(&transfer_);
    if (!stream.receive_signature(signature, chunk.size, file.remote_size) || QFileInfo(signature).size() == 0) {
        QFile::remove(signature);
        if (transfer_.handle() == nullptr)
            return -1;
        // A cache that took no file or not all of it; else what came was no signature of that copy.
        why = stream.write_error() != 0 ? cache_unwritable(stream.write_error()) : QString::fromUtf8(kBadSignature);
        return 0;
    }
    return 1;
}

int StoreSyncFileSender::build_delta(const Changed& file, QString& signature, const QString& delta, QString& why,
                                     const Ready& ready)
{
    auto drop = [&] {
        QFile::remove(signature);
        QFile::remove(delta);
    };
    // A build that left the connection to be changed goes only against the signature it was built from: the
    // store's copy may have changed meanwhile. Built twice at most in a turn.
    for (int builds = 1;; ++builds) {
        syncfiles::DeltaFailure failure;
        ::lseek(file.fd, 0, SEEK_SET);
        const int built = syncfiles::make_delta(file.fd, QFile::encodeName(signature).toStdString(),
                                                QFile::encodeName(delta).toStdString(), 2, &failure, settings_.stop);
        if (built < 0 || QFileInfo(delta).size() == 0) {
            drop();
            // A stop does not wait for a large file's delta.
            if (failure.side == syncfiles::DeltaFailure::Stopped)
                return -1;
            why = failure.side == syncfiles::DeltaFailure::NewFile     ? unreadable_file(failure.error)
                  : failure.side == syncfiles::DeltaFailure::Signature ? QString::fromUtf8(kBadSignature)
                                                                       : cache_unwritable(failure.error != 0 ? failure.error : EIO);
            return 0;
        }
        const int went_on = ready ? ready() : 1;
        if (went_on < 0) {
            drop();
            return -1;
        }
        if (went_on == 1)
            break;
        QString again;
        const int took_again = take_signature(file, again, why);
        if (took_again < 0) {
            drop();
            return -1;
        }
        const bool same = took_again == 1 && same_content(signature, again);
        QFile::remove(signature);
        signature = again;
        if (same)
            break;
        if (took_again != 1 || builds == 2) {
            drop();
            if (took_again == 1 || took_again == 2)
                why = QStringLiteral("仓库中的此文件在计算差量时改变了，下次同步再试");
            return 0;
        }
    }
    QFile::remove(signature);
    return 1;
}

int StoreSyncFileSender::send_delta(const Changed& file, const QString& delta, SyncFileIdentity* identity,
                                    const Patched& patched)
{
    StoreSyncFileRecord delta_record = StoreSyncFileRecord::from_local(QFileInfo(delta), cache_folder());
    delta_record.path = file.record.path;
    delta_record.modified = file.record.modified;
    StoreTextMap reply;
    if (!store_ask(transfer_, StoreSyncRequest::DeltaUpload, StoreRecordMap{{"req_file", delta_record}}) ||
        !store_answer(transfer_, reply)) {
        QFile::remove(delta);
        return -1;
    }
    if (reply.value("result") != QLatin1String("yes")) {
        QFile::remove(delta);
        return 0;
    }
    // The store's acknowledgment and its answer are read before the next answer, so the next file's request
    // goes out while the store patches this one.
    const bool later = static_cast<bool>(patched);
    {
        StoreSyncRequest stream(&transfer_);
        const bool streamed = stream.send_file(delta, delta_record.size, later);
        QFile::remove(delta);
        if (!streamed)
            return -1;
    }
    const SyncFileIdentity read_as = syncscan::identity_of(file.before);
    // Holds what it needs by value: it may be read after this call returned.
    auto settle = [this, path = file.path, record = file.record, read_as](bool& yes) {
        StoreTextMap answered;
        if (!store_answer(transfer_, answered))
            return false;
        yes = answered.value("result") == QLatin1String("yes");
        if (yes)
            recheck_after_stream(path, record.size, record.modified, read_as);
        return true;
    };
    if (later) {
        transfer_.expect_later([settle, patched, read_as] {
            bool yes = false;
            if (!settle(yes))
                return false;
            patched(yes, read_as);
            return true;
        });
        return 2;
    }
    bool yes = false;
    if (!settle(yes))
        return -1;
    if (!yes)
        return 0;
    if (identity != nullptr)
        *identity = read_as;
    return 1;
}
