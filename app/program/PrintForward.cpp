/*
 * Takes one print job from its spool folder to a peer: the folder is checked and packed, the
 * owner's client records are looked up, and these are tried in turn until one gives an answer that
 * ends the job. run holds that sequence and blocks its caller throughout. Outside work goes
 * through the functions in calls_, some of which have a fallback when empty. Blocks travel over a
 * PeerConnection, which is wrapped for the upload so that a stop request makes its sends and
 * receives fail. User texts are GBK bytes; paths are QString.
 */
#include "program/PrintForward.h"

#include "GuidText.h"
#include "StringArchive.h"
#include "TextHelpers.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/SystemServices.h"
#include "core/WorkerStop.h"
#include "core/network/ManageNetObj.h"
#include "peer/ClientAction.h"
#include "peer/PrintRequest.h"
#include "print/DevModeSettings.h"
#include "printing/GroupDataDriver.h"
#include "printing/PrintQueueDataDriver.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The source literals are UTF-8, while job fields, log lines and balloons are GBK. A literal
// joined to a job's text without this conversion would mix two encodings in one string.
std::string local(const char* utf8)
{
    return to_gbk(QString::fromUtf8(utf8));
}

const char* const kForwardOffline = "打印机连接失败，请查看打印机是否在线";

// Reads dmSize, the little-endian 16-bit field at offset 68 of a DEVMODEW: bytes DC 00 give 220.
// The casts to unsigned char keep a byte above 7F from turning negative. Fewer than 70 bytes
// cannot hold the field and count as size 0, which means no settings.
unsigned settings_size(const std::string& settings)
{
    if (settings.size() < 70)
        return 0;
    return static_cast<unsigned char>(settings[68]) | (static_cast<unsigned char>(settings[69]) << 8);
}

// A connection of the connection library through the facade.
class FacadeConnection : public PeerConnection {
public:
    FacadeConnection(const SYSTEM_DK& facade, VL_ContHandle handle)
        : facade_(facade)
        , handle_(handle)
    {
    }
    ~FacadeConnection() override { close(); }
    bool send_block(const PeerBlock& block) override
    {
        // cont_send reports success as 0. A null handle fails here without reaching the library.
        return handle_ != nullptr && facade_.cont_send(handle_, block.data(), static_cast<int>(block.size())) == 0;
    }
    bool receive_block(PeerBlock& block) override
    {
        std::size_t have = 0;
        // One cont_recv may deliver just part of a block, so the loop asks for the remainder until
        // the block is full. An error or a count of zero or less ends it with false, and the
        // caller must then ignore the partly filled block.
        while (handle_ != nullptr && have < block.size()) {
            int received = 0;
            if (facade_.cont_recv(handle_, block.data() + have, static_cast<int>(block.size() - have), &received) != 0 ||
                received <= 0)
                return false;
            have += static_cast<std::size_t>(received);
        }
        return have == block.size();
    }
    void close() override
    {
        if (handle_ != nullptr)
            facade_.cont_close(handle_);
    }

private:
    // Held by reference, so the facade has to live longer than the connection; the destructor
    // still calls it.
    const SYSTEM_DK& facade_;
    VL_ContHandle handle_;
};

// A connection whose sends fail once a stop was asked for, so that an upload ends between its blocks.
class StoppableConnection : public PeerConnection {
public:
    StoppableConnection(PeerConnection& inner, std::function<bool()> stopped)
        : inner_(inner)
        , stopped_(std::move(stopped))
    {
    }
    // The stop is tested before each block, so a block already being sent is not interrupted.
    // close, unlike the two transfers, passes straight through, because a stopped job must still
    // be able to close its connection.
    bool send_block(const PeerBlock& block) override { return !stopped_() && inner_.send_block(block); }
    bool receive_block(PeerBlock& block) override { return !stopped_() && inner_.receive_block(block); }
    void close() override { inner_.close(); }
    int handle() const override { return inner_.handle(); }
    PeerIdentity identity() const override { return inner_.identity(); }

private:
    // Borrowed: the wrapped connection must outlive this object and stays the caller's to close.
    PeerConnection& inner_;
    std::function<bool()> stopped_;
};

} // namespace

PrintForward::PrintForward(ManageNetObj* net, Calls calls, QString spool_root)
    : net_(net)
    , calls_(std::move(calls))
    , spool_root_(std::move(spool_root))
{
}

void PrintForward::balloon(const std::string& text) const
{
    if (calls_.balloon)
        calls_.balloon(text);
}

void PrintForward::log(const std::string& text) const
{
    // A log function in calls_ replaces the network manager's print log rather than adding to it.
    // With neither present the line is dropped.
    if (calls_.log)
        calls_.log(text);
    else if (net_)
        net_->write_print_log(text);
}

void PrintForward::trace(const std::string& line) const
{
    if (calls_.trace) {
        calls_.trace(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool PrintForward::is_job_folder(const QString& spool_root, const QString& folder)
{
    if (spool_root.isEmpty() || folder.isEmpty() || QFileInfo(folder).isRelative() ||
        QFileInfo(spool_root).isRelative())
        return false;
    // Both paths are cleaned before they are compared, so ".." cannot lead out: with root
    // /d/PrintSpool, the folder /d/PrintSpool/../x becomes /d/x and is refused. The added slash
    // also keeps out a sibling such as /d/PrintSpool2, and the root itself.
    const QString root = QDir::cleanPath(spool_root);
    const QString path = QDir::cleanPath(folder);
    if (!path.startsWith(root + QLatin1Char('/')) || path.size() <= root.size() + 1)
        return false;
    // No link below the root may lead the folder elsewhere.
    const QStringList parts = path.mid(root.size() + 1).split(QLatin1Char('/'));
    // Walks down from the root one component at a time, since checking the last folder alone would
    // miss a link in the middle. The root itself is not tested for being a link.
    QString walked = root;
    for (const QString& part : parts) {
        walked += QLatin1Char('/') + part;
        const QFileInfo info(walked);
        if (info.isSymLink() || !info.isDir())
            return false;
    }
    return true;
}

bool PrintForward::stopped() const
{
    return calls_.stopped ? calls_.stopped() : WorkerStop::requested();
}

std::string PrintForward::document_name(const Printfer_model& job)
{
    return job.text4().empty() ? local(kDefaultDocument) : job.text4();
}

std::string PrintForward::broken_text(const std::string& document)
{
    return local("《") + document + local("》打印异常无法打印");
}

int PrintForward::spool_page_count(int pages, int copies)
{
    // One page with 3 copies is recorded as 3, but 5 pages with 3 copies stay 5.
    return (pages == 1 && copies > 1) ? copies : pages;
}

// The order matters: nothing is deleted until the folder has passed its check, and the source
// folder goes once packing was tried, so later steps depend on the zip alone. Every return after
// the folder check removes the zip, which means a failed job cannot be retried from disk.
PrintForward::Outcome PrintForward::run(Printfer_model job, std::string settings)
{
    using Kind = Outcome::Kind;
    auto outcome = [](Kind kind, std::string reason) { return Outcome{kind, std::move(reason)}; };
    const std::string printer = job.text1();
    std::string owner_key = job.text2();
    const std::string document = document_name(job);
    const std::string broken = broken_text(document);
    const int pages = std::max(1, job.value());
    const std::string job_id = calls_.make_job_id ? calls_.make_job_id() : make_guid_text();
    const UserInformation_Model own = net_ ? net_->my_user_info_copy() : UserInformation_Model();

    log(local("主动打印:<") + document + "><" + owner_key + "><" + own.account() + "><" + printer + ">");

    // The trailing slash must go before the names are built: /d/job1/ becomes /d/job1, giving the
    // name job1 and the zip /d/job1.zip beside the folder. With the slash kept, the name would be
    // empty and the zip would land inside the folder being packed.
    QString folder = from_gbk(job.text3().substr(0, kBlockSize - 1));
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Only the virtual printer's own job folders are packed and deleted.
    if (!is_job_folder(spool_root_, folder)) {
        // Returns without deleting anything, because a folder that failed the check may belong to
        // somebody else.
        log(local("打印任务目录无效，已拒绝:") + job.text3().substr(0, kBlockSize - 1));
        return outcome(Kind::Refused, local("打印任务无效，已拒绝"));
    }
    const QString name = QFileInfo(folder).fileName();
    const QString zip = folder + QStringLiteral(".zip");
    const std::string label = to_gbk(name) + "/" + PrintRequest::label_document(document);

    // A job whose sign-in ended on the way is a broken print, said once, never a sent one.
    auto cut_off = [&](PeerConnection* connection) {
        if (connection != nullptr)
            connection->close();
        log(broken);
        ClientAction::remove_dir_recursive(folder);
        ClientAction::remove_file(zip);
        return outcome(Kind::Failed, broken);
    };
    if (stopped())
        return cut_off(nullptr);
    balloon(local("开始压缩打印数据，如打印页面很多请耐心等待"));
    const bool packed = calls_.compress && calls_.compress(folder, zip);
    ClientAction::remove_dir_recursive(folder);
    // Tested only after successful packing, so a packing failure keeps its own message even when a
    // stop was requested too.
    if (packed && stopped())
        return cut_off(nullptr);
    if (!packed) {
        log(local("打印压缩失败"));
        ClientAction::remove_dir_recursive(folder);
        QFile::remove(zip);
        return outcome(Kind::Failed, local("打印数据获取(压缩)失败，请尝试以管理员权限运行软件或联系Varbolinte群（Varbolinte用户群）反馈问题"));
    }

    std::vector<UserInformation_Model> candidates;
    // A trailing % marks a group printer: a@b% is looked up as a@b, and the web id found replaces
    // owner_key, also in the request sent later. An unknown member leaves the key empty and yields
    // no candidates.
    if (!owner_key.empty() && owner_key.back() == '%') {
        owner_key.pop_back();
        owner_key = calls_.group_member_web_id ? calls_.group_member_web_id(owner_key) : std::string();
        if (calls_.group_members_by_key && !owner_key.empty())
            candidates = calls_.group_members_by_key(owner_key);
    } else if (net_) {
        // Matching entries are copied under the lock, so the slow connecting below runs without
        // holding the friend list. One account can have several entries, one for each client
        // instance, and all of them become candidates.
        net_->lock_friend_list();
        for (const UserInformation_Model& entry : net_->friend_list())
            if (entry.account() == owner_key)
                candidates.push_back(entry);
        net_->unlock_friend_list();
    }

    auto finish = [&] { ClientAction::remove_file(zip); };
    if (candidates.empty()) {
        log(local("打印机不存在"));
        ClientAction::remove_dir_recursive(folder);
        finish();
        return outcome(Kind::Refused, local("该打印机不是来自您的好友共享或群共享了"));
    }

    const unsigned dm_size = settings_size(settings);
    const DevModeSettings devmode(settings);
    const int copies = devmode.present() ? devmode.field(DevModeSettings::dmCopies) : 1;
    const std::string request = PrintRequest::text(label, owner_key, own.account(), printer, pages, dm_size, job_id);
    // Starts zeroed, so the bytes after the settings are zero. The copy is bounded by the declared
    // size, the structure's size and the bytes really present: a declared 220 with 100 bytes given
    // copies 100. The block is sent even when there are no settings, as the peer is sent two
    // blocks before its reply is read.
    PeerBlock settings_block{};
    std::memcpy(settings_block.data(), settings.data(),
                std::min<std::size_t>({dm_size, DevModeSettings::kSize, settings.size()}));

    bool spool_flag = false;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const UserInformation_Model& candidate = candidates[index];
        const bool last = index + 1 == candidates.size();
        log(local("已搜索到打印机，开始连接。"));
        balloon(local("已搜索到打印机，开始连接。"));
        // The address is given only when both sides have the same non-empty network key; otherwise
        // it stays empty and the peer is reached by its instance id.
        const std::string address =
            (!own.network_key().empty() && own.network_key() == candidate.network_key()) ? candidate.ip() : "";
        std::unique_ptr<PeerConnection> connection;
        try {
            if (calls_.connect)
                connection = calls_.connect(address, candidate.instance_id());
        } catch (const std::exception&) {
            // An exception while connecting counts as no connection, so the next candidate still
            // gets its turn.
            connection.reset();
        }
        if (stopped())
            return cut_off(connection.get());
        if (!connection) {
            if (!last)
                continue;
            log(local(kForwardOffline) + local("——连接失败"));
            ClientAction::remove_dir_recursive(folder);
            finish();
            return outcome(Kind::Failed, local(kForwardOffline));
        }
        const char* failure = nullptr;
        if (!connection->send_block(make_block(request)))
            failure = "——传输时候失败1";
        else if (!connection->send_block(settings_block))
            failure = "——传输时候失败2";
        PeerBlock reply{};
        if (failure == nullptr && !connection->receive_block(reply))
            failure = "——接收时候失败";
        if (failure != nullptr) {
            connection->close();
            // A failed exchange is passed over silently while candidates remain; just the last
            // one's failure reaches the log and the user.
            if (!last)
                continue;
            trace("发送失败了1");
            log(local(kForwardOffline) + local(failure));
            ClientAction::remove_dir_recursive(folder);
            finish();
            return outcome(Kind::Failed, local(kForwardOffline));
        }
        std::string answer = block_text(reply);
        // The first character is the verdict, and anything after it asks for a spool record: "0"
        // accepts without one, while "0x" accepts with one.
        if (answer.size() > 1) {
            spool_flag = true;
            answer.resize(1);
        }
        // A refusal ends the job at once, even with candidates left. Other answers except "0", an
        // empty one included, move on to the next candidate.
        if (answer == "1") {
            // The peer does not wait for anything after a refusal: the connection is closed here.
            connection->close();
            trace("您没有打印权限");
            log(local("您没有打印权限"));
            finish();
            return outcome(Kind::Refused, local("您没有打印权限"));
        }
        if (answer != "0") {
            connection->close();
            if (!last)
                continue;
            trace("打印机不存在");
            log(local("打印机不存在，对方的打印机已经不存在了，可能已经删除了"));
            finish();
            return outcome(Kind::Refused, local("打印机不存在"));
        }

        trace("开始上传");
        log(local("打印机连接成功，开始上传数据……"));
        balloon(local("打印机连接成功，开始上传数据……"));
        if (spool_flag) {
            PrintQueueModel record;
            record.from_std_fields(job_id, own.account(), candidate.account(), second_bar_field(own.instance_id()),
                                   second_bar_field(candidate.instance_id()), printer, printer, document, label,
                                   spool_page_count(pages, copies));
            // A failed post is only logged; the upload goes ahead regardless.
            const bool posted = calls_.spool_add && calls_.spool_add(record);
            log(local(posted ? "打印队列上传到WEB服务器:成功" : "打印队列上传到WEB服务器:失败"));
        }
        if (stopped())
            return cut_off(connection.get());
        StoppableConnection stoppable(*connection, [this] { return stopped(); });
        // From here on there is no going to another candidate, whatever happens, so two clients
        // cannot both receive the job.
        if (!PrintRequest::upload(stoppable, zip)) {
            // The friend got part of the job at most: said as a broken print, not left unsaid.
            connection->close();
            log(broken + local("——上传失败"));
            finish();
            return outcome(Kind::Failed, broken);
        }
        trace("发送结束了");
        PeerBlock closing{};
        // The arrival of a closing block is what counts; its content is not looked at.
        // keep_outcome comes last because asking it claims the outcome: in Program it moves the
        // job from Running to Reported, after which it can no longer be reported as cut off.
        if (stoppable.receive_block(closing) && (!calls_.keep_outcome || calls_.keep_outcome())) {
            trace("打印结束了");
            const std::string text = local("《") + document + local("》开始打印");
            connection->close();
            log(text);
            finish();
            return outcome(Kind::Sent, text);
        }
        connection->close();
        trace("打印异常");
        ClientAction::remove_dir_recursive(folder);
        log(broken);
        finish();
        return outcome(Kind::Failed, broken);
    }
    finish();
    return outcome(Kind::Failed, local(kForwardOffline));
}

std::unique_ptr<PeerConnection> PrintForward::connect_with(const SYSTEM_DK& facade, const std::string& address,
                                                           const std::string& peer_id)
{
    StringArchive type(std::string{});
    // The tag and the operation type are written in this order into the text that goes along with
    // the connect call.
    type.write_string(ClientAction::kTag);
    type.write_int(ClientAction::kOperateType);
    VL_ContHandle handle =
        facade.cont_connect(address.substr(0, kBlockSize - 1), peer_id.substr(0, kBlockSize - 1), type.text());
    if (handle == nullptr)
        return nullptr;
    return std::make_unique<FacadeConnection>(facade, handle);
}

QString PrintForward::default_spool_root()
{
    return data_folder + QStringLiteral("PrintSpool/");
}

PrintForward::Calls PrintForward::program()
{
    Calls calls;
    calls.connect = [](const std::string& address, const std::string& peer_id) {
        // Static because each connection keeps a reference to the facade; a local one would be
        // gone once the lambda returned.
        static const SYSTEM_DK facade;
        return connect_with(facade, address, peer_id);
    };
    calls.compress = [](const QString& folder, const QString& zip) {
        // The UTF-16 copies are named variables so that their buffers last through the zip call.
        const std::u16string from = folder.left(kBlockSize - 1).toStdU16String();
        const std::u16string to = zip.left(kBlockSize - 1).toStdU16String();
        return zip_succeeded(zip_compress(from.c_str(), to.c_str(), 1));
    };
    calls.spool_add = [](PrintQueueModel record) { return PrintQueueDataDriver::instance().spool_add(record); };
    // A group printer's owner: his web user id from the cached groups, then his current records after a reload.
    calls.group_member_web_id = [](const std::string& email) {
        UserInformation_Model member;
        GroupDataDriver::instance()->find_member_by_email(email, member);
        return member.web_uid();
    };
    calls.group_members_by_key = [](const std::string& web_id) {
        QList<UserInformation_Model> members;
        GroupDataDriver::instance()->collect_members_by_key(web_id, members);
        return std::vector<UserInformation_Model>(members.begin(), members.end());
    };
    return calls;
}
