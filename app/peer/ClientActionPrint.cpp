// Print jobs from friends: receiving a job (sub-code 1001), printing its pages on a local queue, and printing a
// held job later. Everything about a job goes to the print log.
#include "peer/ClientAction.h"

#include "DynamicLibrary.h"
#include "Printing.h"
#include "StringArchive.h"
#include "core/ProgramStatics.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/SystemServices.h"
#include "core/network/ManageNetObj.h"
#include "print/DevModeSettings.h"
#include "print/PrinterInstallArgument.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The leading slash lets the name be appended straight to a folder path.
const char* const kArchiveName = "/printeimg.zip";
// Who sent a held job, in its folder.
const char* const kSenderFile = "sender";

// A name from a peer that stays inside the folder it is joined to.
bool is_plain_name(const std::string& name)
{
    // Both slash styles are refused, and so is a NUL, at which a C-style file call would end the
    // name early. An empty name passes; the callers decide what that means.
    return name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

struct JobName {
    std::string page_folder; // empty: the pages lie in the job folder itself
    std::string document;
};

// "page folder/document": one piece is the document alone; pieces after the second are dropped.
JobName split_job_name(const std::string& text)
{
    // "a/b/c" gives page folder "a" and document "b"; "a/" gives an empty document, and "/b" an
    // empty page folder.
    JobName out;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        out.document = text;
        return out;
    }
    out.page_folder = text.substr(0, slash);
    const std::size_t next = text.find('/', slash + 1);
    out.document = text.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    return out;
}

// Empty pieces are allowed: an empty page folder means the job folder, and an empty document gets
// a default title in gdi_print(). This test has to come before pages_folder(), which joins the
// name without looking at it.
bool job_name_is_safe(const JobName& name)
{
    return (name.page_folder.empty() || is_plain_name(name.page_folder))
           && (name.document.empty() || is_plain_name(name.document));
}

QString pages_folder(const QString& job_folder, const std::string& page_folder)
{
    return page_folder.empty() ? job_folder : job_folder + "/" + from_gbk(page_folder);
}

// QString holds UTF-16 as well, so the units are copied one for one, without conversion.
std::u16string wide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

} // namespace

// Does nothing without a job id, which is how jobs whose id could not be read pass through here
// unreported.
void ClientAction::update_spool_status(const std::string& uuid, int status) const
{
    if (uuid.empty() || !spool_calls_.update_status)
        return;
    PrintQueueModel record;
    record.uuid = from_gbk(uuid);
    record.status = status;
    spool_calls_.update_status(record);
}

// An explicitly set root wins over the program's data folder. Creating, counting and checking job
// folders all go through this, so they agree on the place.
QString ClientAction::job_root() const
{
    return job_root_.isEmpty() ? data_folder : job_root_;
}

// Accepts the names make_job_folder() gives: 14 digits, optionally followed by a number without
// leading zeros. A suffix "_12" passes, "_012" and "_0" do not.
bool ClientAction::is_job_folder_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{14}(_[1-9][0-9]{0,5})?$"));
    return pattern.match(name).hasMatch();
}

// The folder must exist, be a real directory and not a link, carry a job folder's name, and lie
// directly in the root. The parent is compared in canonical form, so links or dots in either path
// do not change the outcome. A missing path has an empty canonical form and fails.
bool ClientAction::is_held_job_folder(const QString& path, const QString& root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString canonical_root = QFileInfo(root).canonicalFilePath();
    return !canonical_root.isEmpty() && !info.canonicalFilePath().isEmpty() && info.isDir() && !info.isSymLink()
           && is_job_folder_name(info.fileName())
           && QFileInfo(info.absolutePath()).canonicalFilePath() == canonical_root;
}

// Creates a folder named after the current second and returns its absolute path, or an empty text
// on failure.
QString ClientAction::make_job_folder(const QString& root)
{
    // Never relative to whatever the working folder happens to be.
    if (root.isEmpty() || QDir::isRelativePath(root))
        return QString();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    QDir base(root);
    // Jobs arriving within the same second get the stamp, then the stamp with _1, _2 and so on up
    // to _999; after that the call gives up.
    for (int i = 0; i < 1000; ++i) {
        const QString name = i == 0 ? stamp : stamp + "_" + QString::number(i);
        // mkdir fails for an existing name, so two jobs never share a folder.
        if (base.mkdir(name)) {
            const QString path = base.absoluteFilePath(name);
            // The folder will hold somebody's pages, so other users of the machine get no access.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            return path;
        }
        // With the root gone each further attempt would fail as well, so the loop stops early.
        if (!base.exists())
            return QString();
    }
    return QString();
}

// Collects the blocks of one archive into a new file. On failure the partial file stays behind;
// op_print_request() removes it together with the job folder.
bool ClientAction::receive_page_archive(PeerConnection& connection, const QString& path, qint64 max_bytes)
{
    QFile file(path);
    // NewOnly makes the open fail if the file already exists, so nothing is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // Small payloads are gathered here, so the file is written in larger pieces than the blocks
    // arrive in.
    std::vector<char> staging(static_cast<std::size_t>(kStagingBytes));
    std::size_t fill = 0;
    qint64 total = 0;
    auto flush = [&] {
        const bool written = fill == 0 || file.write(staging.data(), static_cast<qint64>(fill)) == qint64(fill);
        fill = 0;
        return written;
    };
    for (;;) {
        PeerBlock block{};
        if (!connection.receive_block(block))
            return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
        // Byte 1020 tells the block's role: 1 carries data with more to follow, 2 carries the last
        // data. Blocks with another value are skipped without ending the transfer.
        const char kind = block[1020];
        if (kind != 1 && kind != 2)
            continue;
        // The payload length is little-endian in the first four bytes: F4 01 00 00 is 0x01F4, that
        // is 500. The bytes are read as unsigned because a signed char of 0x80 or more would
        // spread its sign over the higher bytes.
        const auto n = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8)
                                            | (static_cast<uint32_t>(bytes[2]) << 16)
                                            | (static_cast<uint32_t>(bytes[3]) << 24));
        // A length with the top bit set comes out negative. Both bounds must be tested before the
        // copy below uses n.
        if (n < 0 || n > kMaxPayload)
            return false;
        // Counted before the bytes are stored, so the file never exceeds max_bytes; a total
        // exactly at the limit is still accepted.
        total += n;
        if (total > max_bytes)
            return false;
        // Makes room before the copy: if the free space is not larger than n, the gathered bytes
        // go to the file and filling starts over at 0.
        if (staging.size() - fill <= static_cast<std::size_t>(n) && !flush())
            return false;
        std::copy(block.data() + 4, block.data() + 4 + n, staging.data() + fill);
        fill += static_cast<std::size_t>(n);
        // The staging bytes go to the file first, then Qt's own buffer to the system. The transfer
        // succeeds only if both work.
        if (kind == 2)
            return flush() && file.flush();
    }
}

bool ClientAction::extract_archive(const QString& archive, const QString& folder) const
{
    // Kept in named variables, because the pointers handed to zip_extract() must stay valid
    // throughout the call.
    const std::u16string from = wide(archive);
    const std::u16string to = wide(folder);
    const DynamicLibrary& library = zip_library_ ? *zip_library_ : zip_module;
    return zip_succeeded(zip_extract(library, from.c_str(), to.c_str()));
}

// The order follows the sender's protocol: request fields, one settings block, our one-character
// answer, then the archive blocks, and "over" at the end. The decision to accept falls before the
// archive is read, so a refused job leaves nothing on disk.
ClientAction::OpResult ClientAction::op_print_request(StringArchive& request, PeerConnection& connection)
{
    net_->write_print_log(to_gbk(QStringLiteral("收到好友的打印请求")));
    const std::string job_text = request.read_string();
    const std::string printer_owner = request.read_string();
    const std::string sender = request.read_string();
    const std::string printer_name = request.read_string();
    const int pages = request.read_int();
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    const JobName job = split_job_name(job_text);
    // Tested before any folder exists, because the page folder later becomes part of a path and
    // the page count drives a loop.
    if (pages < 1 || pages > kMaxJobPages || !job_name_is_safe(job)) {
        net_->write_print_log(to_gbk(QStringLiteral("打印任务不合法，拒绝")) + job_text);
        connection.close();
        return OpResult::end;
    }
    // The length must lie within one block, since it is used below to cut the settings out of the
    // received one.
    const int settings_length = request.read_int();
    if (!request.good() || settings_length < 0 || settings_length > static_cast<int>(kBlockSize)) {
        net_->write_print_log(to_gbk(QStringLiteral("接受打印配置消息ERROR版本不兼容照成的")));
        connection.close();
        return OpResult::end;
    }
    PeerBlock settings_block{};
    if (!connection.receive_block(settings_block)) {
        net_->write_print_log(to_gbk(QStringLiteral("消息接受ERROR版本不兼容照成的")));
        connection.close();
        return OpResult::end;
    }
    const std::string settings(settings_block.data(), static_cast<std::size_t>(settings_length));
    // The id is optional. When it cannot be read the job still runs, and the empty id makes the
    // status updates do nothing.
    std::string spool_id = request.read_string();
    if (!request.good()) {
        net_->write_print_log(
            to_gbk(QStringLiteral("接受打印配置消息ERROR版本不兼容照成的，不能解析出打印队列UUID")));
        spool_id.clear();
    }

    // The character sent back: '0' means go on, '1' that the sender has no right, '2' that the
    // printer does not exist here.
    char status = '0';
    int right = 0;
    // A sender the connection does not show is an unknown account.
    const bool sender_bound = binds(connection, sender);
    if (!sender_bound) {
        net_->write_print_log(sender + to_gbk(QStringLiteral("对方没有权限")));
        status = '1';
    } else if (printer_owner.find('@') == std::string::npos) {
        // A group printer's job names its owner by web user id: only this user's printers are printed here,
        // and only when the web API lets the sender use it.
        if (printer_owner.empty() || printer_owner != net_->my_user_info_copy().web_uid()) {
            net_->write_print_log(printer_name + to_gbk(QStringLiteral("打印机不存在")));
            status = '2';
        } else {
            // The web API's answer serves as the right itself: 0 is a refusal, and without a hook
            // it stays 0, so the job is refused.
            right = group_print_right_ ? group_print_right_(sender, printer_name) : 0;
            status = right == 0 ? '1' : '0';
            net_->write_print_log(sender + to_gbk(status == '0' ? QStringLiteral("群打印机权限OK")
                                                                : QStringLiteral("群打印机对方没有权限")));
        }
    } else {
        // found points into the shared list, so the lock stays held until its permissions have
        // been read.
        net_->lock_share_print_list();
        const SharePrint* found = nullptr;
        for (const SharePrint& printer : net_->share_print_list()) {
            if (printer.owner_account() == printer_owner && printer.printer_name() == printer_name) {
                found = &printer;
                break;
            }
        }
        if (found == nullptr) {
            net_->write_print_log(printer_name + to_gbk(QStringLiteral("打印机不存在")));
            status = '2';
        } else {
            // Refused until a grant names the sender; the first matching grant decides.
            status = '1';
            for (const FilePermission& grant : found->permissions()) {
                if (grant.account() == sender) {
                    right = grant.right();
                    status = '0';
                    break;
                }
            }
            net_->write_print_log(sender + to_gbk(status == '0' ? QStringLiteral("权限OK")
                                                                : QStringLiteral("对方没有权限")));
        }
        net_->unlock_share_print_list();
    }

    // A job that is held (the sender may use the printer but not print at once) is kept only within the
    // bounds of held jobs, per sender and in all.
    qint64 budget = kMaxArchiveBytes;
    // Lives until the function returns. A held job's sender file is therefore written before the
    // reservation ends, so there is no moment in which the job counts neither as pending nor as
    // held.
    HeldReservation reservation(*this);
    if (status == '0' && right != FilePermission::kAllRights) {
        // The budget returned here also limits the archive received below, so a sender near the
        // limit can send only a smaller one.
        budget = reservation.reserve(sender);
        if (budget <= 0) {
            net_->write_print_log(sender + to_gbk(QStringLiteral("保留的打印任务已满，拒绝")));
            status = '1';
        }
    }

    if (!connection.send_block(make_block(std::string(1, status) + "*"))) {
        connection.close();
        return OpResult::end;
    }
    if (status != '0') {
        // The sender reads nothing more after a refusal.
        connection.close();
        return OpResult::end;
    }

    const QString folder = make_job_folder(job_root());
    if (folder.isEmpty() || !receive_page_archive(connection, folder + kArchiveName, budget)) {
        net_->write_print_log(to_gbk(QStringLiteral("接收打印图片zip失败")));
        if (!folder.isEmpty())
            remove_dir_recursive(folder);
        connection.close();
        return OpResult::end;
    }

    // With full rights the job is printed now and its folder removed whatever the result. With
    // lesser rights it stays packed on disk until print_job() is called for it.
    if (right == FilePermission::kAllRights) {
        if (!extract_archive(folder + kArchiveName, folder)) {
            net_->write_print_log(to_gbk(QStringLiteral("文件解压失败")));
            update_spool_status(spool_id, PrintQueueModel::failed);
        } else {
            net_->write_print_log(to_gbk(QStringLiteral("开始打印")));
            const bool printed = gdi_print(pages_folder(folder, job.page_folder), pages, printer_name,
                                           job.document, settings);
            update_spool_status(spool_id, printed ? PrintQueueModel::printed : PrintQueueModel::failed);
        }
        remove_dir_recursive(folder);
    } else {
        if (!spool_id.empty() && spool_calls_.update_file_path) {
            // The record ties the id to the folder; print_job() later expects this path back in
            // file_path.
            PrintQueueModel record;
            record.uuid = from_gbk(spool_id);
            record.file_path = folder;
            spool_calls_.update_file_path(record);
        }
        // The file name carries the length: 220 used bytes give 220.devmode, while the content is
        // the whole block. print_job() takes the number from the name to cut the content again.
        QFile devmode(folder + "/" + QString::number(settings_length) + ".devmode");
        if (devmode.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            devmode.write(settings_block.data(), static_cast<qint64>(settings_block.size()));
        // held_usage() counts only folders with this file, and charges them to the account written
        // in it.
        QFile owner(folder + "/" + kSenderFile);
        if (owner.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            owner.write(sender.data(), static_cast<qint64>(sender.size()));
    }

    // One job per connection: a sender never gets to keep a connection that sends job after job.
    connection.send_block(make_block("over"));
    connection.close();
    return OpResult::end;
}

// Counted afresh from the folders on each call, so jobs held by an earlier run of the program are
// included.
ClientAction::HeldUsage ClientAction::held_usage(const std::string& sender) const
{
    HeldUsage usage;
    const QDir root(job_root());
    const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !is_job_folder_name(entry.fileName()))
            continue;
        // A folder without the sender file is not counted. That covers jobs still being received,
        // which reserve() adds from the pending list.
        QFile owner(entry.filePath() + "/" + kSenderFile);
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        const std::string held_by = owner.read(static_cast<qint64>(kBlockSize)).toStdString();
        const qint64 bytes = QFileInfo(entry.filePath() + kArchiveName).size();
        ++usage.total_count;
        usage.total_bytes += bytes;
        if (held_by == sender) {
            ++usage.sender_count;
            usage.sender_bytes += bytes;
        }
    }
    return usage;
}

// Returns how many bytes the job may take, or 0 for a refusal. The lock covers counting and
// entering, so two jobs arriving together cannot both take the last place.
qint64 ClientAction::HeldReservation::reserve(const std::string& sender)
{
    std::lock_guard<std::mutex> lock(engine_.held_mutex_);
    HeldUsage usage = engine_.held_usage(sender);
    // Jobs being received count with the whole budget they were given.
    for (const auto& pending : engine_.held_pending_) {
        ++usage.total_count;
        usage.total_bytes += pending.second.second;
        if (pending.second.first == sender) {
            ++usage.sender_count;
            usage.sender_bytes += pending.second.second;
        }
    }
    const HeldJobLimits& limits = engine_.held_limits_;
    if (usage.sender_count >= limits.per_sender_count || usage.total_count >= limits.total_count)
        return 0;
    // The tightest of three limits wins: with 30 MB left for the sender and 10 MB left in all, a
    // job gets 10 MB, provided one archive may be that large.
    const qint64 budget = std::min({kMaxArchiveBytes, limits.per_sender_bytes - usage.sender_bytes,
                                    limits.total_bytes - usage.total_bytes});
    if (budget <= 0)
        return 0;
    // An id of 0 means that nothing was reserved, and the destructor relies on that.
    id_ = ++engine_.next_held_;
    engine_.held_pending_[id_] = {sender, budget};
    return budget;
}

// Gives the budget back on every way out of op_print_request(), early returns included. A refused
// or never requested reservation has nothing to remove.
ClientAction::HeldReservation::~HeldReservation()
{
    if (id_ == 0)
        return;
    std::lock_guard<std::mutex> lock(engine_.held_mutex_);
    engine_.held_pending_.erase(id_);
}

// Looks for the local queue whose model gives the requested name as its key, and prints there.
// Returns false for bad arguments or when no queue matches.
bool ClientAction::gdi_print(const QString& folder, int pages, const std::string& printerName,
                             const std::string& documentName, const std::string& settings)
{
    if (pages < 1 || pages > kMaxJobPages || printerName.empty())
        return false;
    const QString document = documentName.empty() ? QStringLiteral("Varbolinte打印文档") : from_gbk(documentName);
    Printing& service = printing();
    for (const PrinterEntry& entry : service.list_printer_entries()) {
        // The key comes from make and model, not from the queue's name. With two queues of the
        // same model the first one listed is used; an empty key never matches.
        const std::string key = printer_key_from_model(entry.make_and_model);
        if (key.empty() || key != printerName)
            continue;
        PagePrintJob job;
        job.printer = entry.name;
        job.document = document.left(1024).toStdString();
        // The pages are expected as 1.bmp, 2.bmp and so on, so three pages ask for 1.bmp to 3.bmp
        // in this order. Whether they exist is not tested here.
        for (int n = 1; n <= pages; ++n)
            job.pages.push_back((folder + "/" + QString::number(n) + ".bmp").toStdString());
        job.settings = DevModeSettings(settings).page_settings();
        trace("结构体配置的打印分数" + std::to_string(job.settings.copies));
        const bool printed = service.print_pages(job);
        if (printed)
            trace("EndDoc成功");
        return printed;
    }
    return false;
}

void ClientAction::start_print_job_thread(PrintQueueModel job)
{
    {
        // Counted before the thread starts, and counted down with the lock held, so that a waiter
        // on all_done_ cannot let the engine go while the thread still uses it.
        std::lock_guard<std::mutex> lock(running_mutex_);
        ++running_;
    }
    std::thread([this, job = std::move(job)]() {
        print_job(job);
        std::lock_guard<std::mutex> lock(running_mutex_);
        --running_;
        all_done_.notify_all();
    }).detach();
}

// Prints a job that op_print_request() kept, and consumes it: once the folder has passed the test
// below, it is removed whether printing works or not.
bool ClientAction::print_job(PrintQueueModel job)
{
    // The path comes from the web API: act only on a folder that this engine made for a job.
    if (!is_held_job_folder(job.file_path, job_root())) {
        net_->write_print_log(to_gbk(QStringLiteral("打印任务目录不合法，拒绝")) + to_gbk(job.file_path));
        return false;
    }
    const QString folder = QFileInfo(job.file_path).canonicalFilePath();
    const JobName name = split_job_name(to_gbk(job.file_client_path));

    std::string settings;
    const QStringList entries =
        QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!entry.contains(QStringLiteral(".devmode")))
            continue;
        QFile file(folder + "/" + entry);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(static_cast<qint64>(kBlockSize));
            // Reads back the number op_print_request() put into the name: "220.devmode" gives 220,
            // and a name that does not start with a number gives 0.
            const int declared = entry.section('.', 0, 0).toInt();
            // Limited to the bytes really read, so a wrong number in the name cannot reach past
            // them. With 220 declared and 100 read, 100 are used.
            const int length = std::max(0, std::min(declared, static_cast<int>(bytes.size())));
            settings.assign(bytes.constData(), static_cast<std::size_t>(length));
        }
        // Only the first matching entry is looked at. Without one the settings stay empty.
        break;
    }

    // Text that is no number becomes 0 and is refused by the range test below.
    const int pages = job.page_num.toInt();
    bool printed = false;
    if (!job_name_is_safe(name) || pages < 1 || pages > kMaxJobPages) {
        net_->write_print_log(to_gbk(QStringLiteral("打印任务不合法，拒绝")) + to_gbk(job.file_client_path));
        update_spool_status(to_gbk(job.uuid), PrintQueueModel::failed);
    } else if (!extract_archive(folder + kArchiveName, folder)) {
        net_->write_print_log(to_gbk(QStringLiteral("文件解压失败")));
        update_spool_status(to_gbk(job.uuid), PrintQueueModel::failed);
    } else {
        net_->write_print_log(to_gbk(QStringLiteral("开始打印")));
        printed = gdi_print(pages_folder(folder, name.page_folder), pages, to_gbk(job.printer_name),
                            to_gbk(job.file_name), settings);
        update_spool_status(to_gbk(job.uuid), printed ? PrintQueueModel::printed : PrintQueueModel::failed);
    }
    remove_dir_recursive(folder);
    return printed;
}

// Returns true for an empty path, since there is nothing to remove.
bool ClientAction::remove_file(const QString& path)
{
    if (path.isEmpty())
        return true;
    return QFile::remove(path);
}

// Deletes a tree from the inside out and returns true if nothing is left of it. Paths shorter than
// three characters, such as an empty one or a bare slash, are refused.
bool ClientAction::remove_dir_recursive(const QString& path)
{
    if (path.size() < 3)
        return false;
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone reports false; the second test keeps
    // such a link from being taken for already removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link is removed, never followed.
    if (info.isSymLink() || !info.isDir())
        return remove_file(path);
    bool all = true;
    QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // The call stands before "&& all" on purpose: in the other order one failure would keep
        // the remaining entries from being tried.
        if (entry.isDir() && !entry.isSymLink())
            all = remove_dir_recursive(entry.filePath()) && all;
        else
            all = remove_file(entry.filePath()) && all;
    }
    // rmdir takes only an empty directory, so an entry that could not be removed makes this fail
    // too.
    return QDir().rmdir(path) && all;
}
