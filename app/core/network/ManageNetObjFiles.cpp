// The network manager's list files: printlist.dk (version, count, printers), sharelist.dk (count, shares),
// translist.dk (count, version, transfers). Readers accept the older layouts and migrate them; writers replace
// the whole file through a temporary file.

#include "core/network/ManageNetObj.h"

#include "AtomicFile.h"
#include "VersionNumber.h"
#include "archive/ArchiveFiles.h"
#include "core/DataFolder.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <sstream>
#include <thread>

namespace {

// Printer lists: from this version on the records carry grants; from 300000 on the file starts with a version.
constexpr int kPrinterGrantsVersion = 337300;
constexpr int kPrinterVersionedFile = 300000;
// Transfer lists: records carry their tail from 337500 on; files older than 333000 are not read.
constexpr int kTransferTailVersion = 337500;
constexpr int kTransferOldestRead = 333000;
// What a damaged transfer list is replaced with: nothing to read, the next save writes the current layout.
constexpr int kTransferResetVersion = 1000;
constexpr int kTransferSaveAttempts = 10;

// An empty data folder would put the files wherever the program runs.
std::string list_file(const char* name)
{
    if (data_folder.isEmpty())
        return std::string();
    return QFile::encodeName(data_folder + QString::fromLatin1(name)).toStdString();
}

// What the connection library's resume record of key says is on disk: whole pieces of the file in progress and
// the job's byte total (LOG_TEXT/<key>, an archive ending in file number, piece count and total). False when
// there is none or it cannot be read.
bool resume_progress(const std::string& key, std::int64_t& pieces, std::int64_t& total)
{
    if (data_folder.isEmpty() || key.empty() || key.size() > 64)
        return false;
    for (const char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    QFile file(data_folder + QStringLiteral("LOG_TEXT/") + QString::fromLatin1(key.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> words = file.read(4096).simplified().split(' ');
    if (words.size() < 3)
        return false;
    bool ok_pieces = false, ok_total = false;
    pieces = words[words.size() - 2].toLongLong(&ok_pieces);
    total = words[words.size() - 1].toLongLong(&ok_total);
    return ok_pieces && ok_total && pieces >= 0 && total >= 0;
}

bool file_exists(const std::string& path)
{
    return QFileInfo::exists(QFile::decodeName(path.c_str()));
}

// Reads an archive file with access to the stream under it (records that find their own end need it).
bool read_list_file(const std::string& path, const std::function<void(ArchiveIn&, std::istream&)>& read)
{
    std::string text;
    if (path.empty() || !read_whole_file(path, text))
        return false;
    try {
        std::istringstream stream(text);
        ArchiveIn archive(stream);
        read(archive, stream);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool write_transfer_header(const std::string& path, int count, int version)
{
    return write_archive_file(path, [&](ArchiveOut& ar) { ar << count << version; });
}

} // namespace

bool ManageNetObj::load_print_list()
{
    const std::string path = list_file("printlist.dk");
    if (path.empty())
        return true;
    if (!file_exists(path)) {
        const int version = kProgramVersionNumber;
        const int count = 0;
        write_archive_file(path, [&](ArchiveOut& ar) { ar << version << count; });
    }
    bool migrate = false;
    read_list_file(path, [&](ArchiveIn& ar, std::istream& stream) {
        int first = 0;
        ar >> first;
        if (first >= kPrinterGrantsVersion) {
            int count = 0;
            ar >> count;
            share_print_list_.clear();
            for (int i = 0; i < count; ++i) {
                SharePrint print;
                print.set_tail_flag(true);
                print.read_from_list(ar, stream);
                share_print_list_.push_back(print);
            }
        } else if (first >= kPrinterVersionedFile) {
            int count = 0;
            ar >> count;
            share_print_list_.clear();
            for (int i = 0; i < count; ++i) {
                SharePrint_old old;
                old.set_tail_flag(true);
                ar >> old;
                share_print_list_.push_back(old.to_share_print());
            }
            migrate = true;
        } else {
            // The oldest layout: no version, the first int is the count, records without their tail.
            share_print_list_.clear();
            for (int i = 0; i < first; ++i) {
                SharePrint print;
                print.set_tail_flag(false);
                ar >> print;
                share_print_list_.push_back(print);
            }
        }
    });
    if (migrate)
        save_print_list();
    return true;
}

bool ManageNetObj::save_print_list()
{
    const std::string path = list_file("printlist.dk");
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> lock(printer_mutex_);
    return write_archive_file(path, [&](ArchiveOut& ar) {
        const int version = kProgramVersionNumber;
        const int count = static_cast<int>(share_print_list_.size());
        ar << version << count;
        for (const SharePrint& print : share_print_list_) {
            SharePrint copy(print);
            copy.set_tail_flag(true);
            ar << copy;
        }
    });
}

bool ManageNetObj::save_print_list_async()
{
    {
        std::lock_guard<std::mutex> lock(async_mutex_);
        ++async_saves_;
    }
    std::thread([this] {
        save_print_list();
        std::lock_guard<std::mutex> lock(async_mutex_);
        --async_saves_;
        async_done_.notify_all();
    }).detach();
    return true;
}

bool ManageNetObj::load_share_list()
{
    const std::string path = list_file("sharelist.dk");
    if (path.empty())
        return true;
    if (!file_exists(path)) {
        const int count = 0;
        write_archive_file(path, [&](ArchiveOut& ar) { ar << count; });
    }
    read_list_file(path, [&](ArchiveIn& ar, std::istream&) {
        int count = 0;
        ar >> count;
        share_file_list_.clear();
        for (int i = 0; i < count; ++i) {
            ShareFile share;
            ar >> share;
            const QString shared = from_gbk(share.file().get_path());
            if (!shared.isEmpty() && QFileInfo::exists(shared))
                share_file_list_.push_back(share);
        }
    });
    return true;
}

bool ManageNetObj::save_share_list()
{
    const std::string path = list_file("sharelist.dk");
    if (path.empty())
        return false;
    return write_archive_file(path, [&](ArchiveOut& ar) {
        const int count = static_cast<int>(share_file_list_.size());
        ar << count;
        for (const ShareFile& share : share_file_list_)
            ar << share;
    });
}

bool ManageNetObj::replace_share_files(const std::list<ShareFile>& shares)
{
    std::lock_guard<std::mutex> lock(share_file_mutex_);
    share_file_list_ = shares;
    return save_share_list();
}

void ManageNetObj::load_transfer_list()
{
    const std::string path = list_file("translist.dk");
    if (path.empty())
        return;
    if (!file_exists(path))
        write_transfer_header(path, 0, kProgramVersionNumber);
    const std::string interrupted = to_gbk(QStringLiteral("连接中断"));
    bool migrate = false;
    std::list<TransferRecord> loaded;
    const bool read = read_list_file(path, [&](ArchiveIn& ar, std::istream&) {
        int count = 0;
        int version = 0;
        ar >> count >> version;
        if (version < kTransferOldestRead)
            return;
        const bool with_tail = version >= kTransferTailVersion;
        for (int i = 0; i < count; ++i) {
            TransferRecord record(with_tail);
            ar >> record;
            if (!with_tail) {
                record.set_auto_sync(0);
                record.set_extended(true);
            }
            if (record.state() == TransferRecord::Deleted || record.refused())
                continue;
            // It was running when the program ended.
            if (record.state() == TransferRecord::Running) {
                record.set_state(TransferRecord::Interrupted);
                record.set_speed_text(interrupted);
            }
            // Progress is not saved as it goes: an interrupted record shows what its resume record has on disk.
            std::int64_t pieces = 0, total = 0;
            if (record.state() == TransferRecord::Interrupted && !record.ended()
                && resume_progress(record.key(), pieces, total)) {
                if (record.get_transfer_data().flag1()) {
                    record.set_bytes_done(total);
                } else if (total > 0) {
                    const std::int64_t on_disk = std::min<std::int64_t>(pieces * 6112, total);
                    record.set_bytes_done(on_disk);
                    record.set_percent(static_cast<int>(on_disk * 100 / total));
                }
            }
            loaded.push_back(record);
        }
        migrate = !with_tail;
    });
    if (!read) {
        write_transfer_header(path, 0, kTransferResetVersion);
        transfer_list_.clear();
        return;
    }
    transfer_list_ = std::move(loaded);
    if (migrate)
        save_transfer_list();
}

void ManageNetObj::save_transfer_list()
{
    const std::string path = list_file("translist.dk");
    if (path.empty())
        return;
    // The copy is taken inside the save lock: a save never writes an older list over a newer one.
    std::lock_guard<std::mutex> save_lock(transfer_save_mutex_);
    std::list<TransferRecord> copy;
    {
        std::lock_guard<std::mutex> lock(transfer_mutex_);
        copy = transfer_list_;
    }
    for (int attempt = 0; attempt < kTransferSaveAttempts; ++attempt) {
        const bool written = write_archive_file(path, [&](ArchiveOut& ar) {
            const int count = static_cast<int>(copy.size());
            const int version = kProgramVersionNumber;
            ar << count << version;
            for (const TransferRecord& record : copy)
                ar << record;
        });
        if (written)
            return;
        console_trace(QStringLiteral("传输列表写入失败"));
    }
}

void ManageNetObj::mark_transfer_not_started(const std::string& key)
{
    lock_transfer_list();
    for (TransferRecord& listed : transfer_list_) {
        if (listed.key() == key) {
            listed.set_state(TransferRecord::Interrupted);
            listed.set_speed_text(to_gbk(QStringLiteral("传输中断")));
            break;
        }
    }
    unlock_transfer_list();
    save_transfer_list();
}

void ManageNetObj::mark_transfer_record(std::string key, int value)
{
    {
        std::lock_guard<std::mutex> lock(transfer_mutex_);
        for (TransferRecord& record : transfer_list_) {
            if (record.key() == key) {
                TransferRecord changed(record);
                changed.set_auto_sync(value);
                record.assign(changed);
                break;
            }
        }
    }
    save_transfer_list();
}

void ManageNetObj::update_transfer_record(TransferRecord record)
{
    {
        std::lock_guard<std::mutex> lock(transfer_mutex_);
        for (TransferRecord& item : transfer_list_) {
            if (item.key() == record.key()) {
                item.assign(record);
                break;
            }
        }
    }
    save_transfer_list();
}
