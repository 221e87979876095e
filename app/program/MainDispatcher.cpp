/*
 * Turns one incoming text into at most a few calls on the targets. dispatch cuts the message at
 * its first NUL, brings it to the 8-bit code page, logs it and passes it to route, which chooses
 * by the text before the first "#"; "msg" texts go on to route_msg, where the first comma part
 * chooses again. Print jobs also need the raw bytes, so these travel beside the converted text
 * down to parse_print_job. The state kept between messages is the last accepted print text,
 * guarded by a mutex because other threads may ask for it.
 */
#include "program/MainDispatcher.h"

#include "StringArchive.h"
#include "TextSplit.h"
#include "print/DevModeSettings.h"
#include "print/JobMessage.h"
#include "printing/WaitingPrintJobs.h"
#include "qt/GbkCodec.h"

#include <QFileInfo>
#include <QString>

#include <cstring>

namespace {

// A source literal (UTF-8) in the 8-bit code page the messages are handled in.
std::string g(const char* utf8)
{
    return to_gbk(QString::fromUtf8(utf8));
}

// The limit counts bytes of the 8-bit text, not characters; a shorter text comes back unchanged.
std::string bounded_text(const std::string& text)
{
    return text.substr(0, 1024);
}

// Decimal value of a text the way the senders write numbers; 0 when it does not start with one.
int decimal(const std::string& text)
{
    bool ok = false;
    const int value = QString::fromLatin1(text.c_str()).trimmed().toInt(&ok);
    // toInt fails on trailing letters and also on a value too large for int; both cases go on to
    // job_message_number.
    if (ok)
        return value;
    // Leading digits only ("12abc" counts as 12), as a C reader of the text would take it.
    return job_message_number(text);
}

} // namespace

// A print message fills the pipe's buffer at most; its settings are the settings record.
static_assert(MainDispatcher::kBufferSize == static_cast<int>(kJobMessageBuffer), "the job message's buffer");
static_assert(MainDispatcher::kSettingsSize == DevModeSettings::kSize, "the job message's settings");

MainDispatcher::MainDispatcher(Targets targets)
    : t_(std::move(targets))
{
}

// Targets may be left empty, and calling an empty std::function throws, so every call on a target
// in this class is preceded by such a test.
void MainDispatcher::trace(const std::string& line) const
{
    if (t_.trace)
        t_.trace(line);
}

bool MainDispatcher::signed_in() const
{
    // Without an own_state target the user counts as signed out, so messages that need a sign-in
    // are refused.
    return t_.own_state && t_.own_state() >= 1;
}

std::string MainDispatcher::last_print_message() const
{
    // The copy to return is made while the lock is held, so a print worker cannot read the text
    // while print_job replaces it.
    std::lock_guard<std::mutex> lock(last_print_mutex_);
    return last_print_;
}

void MainDispatcher::dispatch(const QByteArray& text, Source source)
{
    // A private copy of at most one buffer; the caller's bytes are never written.
    const QByteArray raw = text.left(kBufferSize);
    // The text ends at the first NUL, but raw keeps what follows, since a print message has its
    // settings bytes there.
    const int length = static_cast<int>(::strnlen(raw.constData(), static_cast<std::size_t>(raw.size())));
    try {
        // Replayed and spooled texts are already in the 8-bit code page; decoding them as UTF-8
        // would garble their Chinese characters.
        const std::string converted = source == Source::Replay || source == Source::Spool
                                          ? std::string(raw.constData(), static_cast<std::size_t>(length))
                                          : to_gbk(QString::fromUtf8(raw.constData(), length));
        // Both logs are written before routing, so a message that is later refused or ignored
        // still leaves its text there.
        if (t_.pipe_log)
            t_.pipe_log(converted);
        trace(converted);
        route(raw, converted, source);
    } catch (...) {
        // An exception from parsing or from a target ends this message only; the caller never sees
        // it and the next message is handled as usual.
        trace(g(kFailure));
    }
}

void MainDispatcher::route(const QByteArray& raw, const std::string& text, Source source)
{
    // "login#bob,PC1" gives fields {"login", "bob,PC1"} and parts {"bob", "PC1"}. fields[0] is
    // read unchecked, so split_text has to return at least one element even for an empty text.
    const std::vector<std::string> fields = split_text(text, '#');
    const std::string& type = fields[0];
    const bool two_fields = fields.size() >= 2;
    const std::vector<std::string> parts = two_fields ? split_text(fields[1], ',') : std::vector<std::string>();

    if (type == "login" || type == "logout") {
        if (!two_fields || parts.size() < 2)
            return;
        // The shape is checked before the sign-in: a message with missing parts vanishes silently,
        // and only a complete one leaves a refusal in the trace.
        if (!signed_in()) {
            trace(type + "#" + g(kRefusal));
            return;
        }
        if (t_.friend_login)
            t_.friend_login(type == "login" ? 1 : 2, bounded_text(parts[0]), bounded_text(parts[1]));
        return;
    }
    if (type == "sock") {
        if (!two_fields || parts.size() < 2)
            return;
        // The socket is wrapped before the sign-in check because a refusal needs a connection
        // object to close.
        void* connection = t_.wrap_socket ? t_.wrap_socket(decimal(bounded_text(parts[0]))) : nullptr;
        if (!signed_in()) {
            // The connection is closed and freed, so the peer sees a refusal at once.
            if (connection != nullptr && t_.close_connection)
                t_.close_connection(connection);
            trace("sock#" + g(kRefusal));
            return;
        }
        if (connection != nullptr && t_.serve_connection)
            t_.serve_connection(connection, parts[1]);
        return;
    }
    if (type == "msg") {
        if (two_fields)
            route_msg(fields);
        return;
    }
    if (type == "deletegroupmember" || type == "addgroupmember" || type == "deletegroup") {
        // "addgroupmember" must carry a third part to be accepted, although only the first two are
        // handed on.
        const std::size_t needed = type == "addgroupmember" ? 3 : 2;
        if (!two_fields || parts.size() < needed)
            return;
        if (!signed_in()) {
            trace(type + "#" + g(kRefusal));
            return;
        }
        if (!t_.friend_worker)
            return;
        const std::string own = t_.own_account ? t_.own_account() : std::string();
        // The worker gets the parts in reverse order: "deletegroupmember#a,b" becomes kind 6 with
        // the own account, "b", "a". "deletegroup" has one value to pass and repeats it in all
        // three places.
        if (type == "deletegroupmember")
            t_.friend_worker(6, own, parts[1], parts[0]);
        else if (type == "addgroupmember")
            t_.friend_worker(7, own, parts[1], parts[0]);
        else
            t_.friend_worker(8, parts[1], parts[1], parts[1]);
        return;
    }
    if (type == "offline") {
        sign_out_offline(source);
        return;
    }
    if (type == "networkisok") {
        const int state = t_.own_state ? t_.own_state() : 0;
        const bool logging_in = t_.logging_in && t_.logging_in();
        // Login starts only from the signed-out state with no login under way, so repeated network
        // notices cannot start a second one beside the first.
        if (state == 0 && !logging_in) {
            if (t_.auto_login)
                t_.auto_login();
        } else {
            trace(g("消息忽略"));
        }
        return;
    }
    if (type == kJobMessageTag) {
        // Spool is let through along with Pipe because waiting jobs take this same path;
        // datagrams, replays and the library's messages are turned away.
        if (source != Source::Pipe && source != Source::Spool) {
            trace(g("Duvrekprinter#只接受本机管道的打印消息"));
            return;
        }
        if (!two_fields)
            return;
        if (!signed_in()) {
            trace("Duvrekprinter#" + g(kRefusal));
            return;
        }
        // "0" carries a job, "1" and "2" concern the printer page; another value does nothing. A
        // "0" message with too few fields is dropped here, before print_job could log it.
        if (fields[1] == "0") {
            if (fields.size() >= job_field_count)
                print_job(raw, text, fields);
        } else if (fields[1] == "1" || fields[1] == "2") {
            if (t_.show_window)
                t_.show_window();
            // The refresh runs for both values, but its result matters only for "1": the printers
            // folder opens when there was a page to refresh.
            const bool page = t_.refresh_printer_page && t_.refresh_printer_page();
            if (page && fields[1] == "1" && t_.open_printers_folder)
                t_.open_printers_folder();
        }
        return;
    }
    if (type == "shareFile") {
        if (source != Source::Pipe) {
            trace(g("shareFile#只接受本机管道的共享请求"));
            return;
        }
        if (!two_fields)
            return;
        if (t_.share_file)
            t_.share_file(fields[1]);
        return;
    }
    trace("Other#" + g(kRefusal));
}

void MainDispatcher::sign_out_offline(Source source)
{
    // Any local process can send a datagram or write to the pipe; only the network library's may end the sign-in.
    if (source != Source::Library) {
        trace(g("offline#只接受网络库的下线消息"));
        return;
    }
    if (t_.sign_out_offline)
        t_.sign_out_offline();
}

// route calls this only when there are two fields or more, so fields[1] exists. A kind that
// matches no branch is dropped without a trace.
void MainDispatcher::route_msg(const std::vector<std::string>& fields)
{
    const std::vector<std::string> parts = split_text(fields[1], ',');
    const std::string& kind = parts[0];
    if (kind == "addshareroom") {
        if (parts.size() < 2)
            return;
        trace(g("加入房间roomid_:") + parts[1]);
        if (t_.discussion_flag && t_.discussion_flag(parts[1]) > 0 && t_.enter_room)
            t_.enter_room(parts[1]);
    } else if (kind == "MsgOfAddFriend") {
        if (parts.size() < 4)
            return;
        // The live request names the sender first; the offline replay names the own account first. The
        // inviter is the one that is not the own account.
        std::string inviter = parts[1];
        std::string invited = parts[2];
        const std::string own = t_.own_account ? t_.own_account() : std::string();
        // With own account "bob", a replayed "MsgOfAddFriend,bob,amy,x" is swapped so that amy is
        // the inviter; a live "MsgOfAddFriend,amy,bob,x" stays as it is. An empty second name
        // blocks the swap, which would leave nobody to ask about.
        if (!own.empty() && inviter == own && !invited.empty())
            std::swap(inviter, invited);
        if (t_.show_window)
            t_.show_window();
        // Counted before the question is put, so a request the user declines counts too.
        if (t_.count_friend_request)
            t_.count_friend_request();
        // The order of the tests matters: the question is asked first, and the worker starts only
        // on a yes.
        if (t_.ask_friend_request && t_.ask_friend_request(inviter) && t_.friend_worker)
            t_.friend_worker(1, bounded_text(inviter), bounded_text(invited), bounded_text(parts[0]));
    } else if (kind == "HaveNewFriends") {
        if (t_.friend_worker)
            t_.friend_worker(2, parts[0], parts[0], parts[0]);
    } else if (kind == "offline") {
        // The call server prefixes every client's relayed text with "msg#": this may be any signed-in account's.
        trace(g("msg#offline#不接受转发的下线消息"));
    } else if (kind == "fileshare") {
        if (parts.size() < 2)
            return;
        if (t_.balloon)
            t_.balloon(2, g("文件共享"), bounded_text(parts[1]), "other");
        if (t_.reload_friend_shares)
            t_.reload_friend_shares(0);
    } else if (kind == "printshare") {
        if (parts.size() < 2)
            return;
        trace(g("收到消息了") + parts[1]);
        // A printer name may hold ",": the archive is everything between "printshare," and the last ",".
        std::string archive = parts[1];
        // For "printshare,A,B,x" there are four parts and parts[1] is just "A". The archive starts
        // at offset 11 and the last comma is at 14, so three bytes, "A,B", are taken. With three
        // parts or fewer parts[1] is already whole.
        if (parts.size() > 3) {
            const std::size_t start = std::strlen("printshare,");
            const std::size_t end = fields[1].rfind(',');
            if (end != std::string::npos && end > start)
                archive = fields[1].substr(start, end - start);
        }
        UserSharePrint printer;
        if (!parse_printer_announcement(archive, printer))
            return;
        trace(g("进入线程"));
        if (t_.update_friend_print_share)
            t_.update_friend_print_share(printer);
    } else if (kind == "PRINT_QUEUE") {
        if (t_.spool_select)
            t_.spool_select();
    } else if (kind == "GROUP_PRINTER") {
        if (parts.size() < 2)
            return;
        if (t_.trace_log)
            t_.trace_log(fields[0] + "#" + fields[1]);
        if (t_.data_refresh)
            t_.data_refresh(decimal(parts[1]));
    }
}

// The reads must follow the order in which the archive was written, as each one moves on to the
// next value. On failure out is left untouched.
bool MainDispatcher::parse_printer_announcement(const std::string& archive, UserSharePrint& out)
{
    StringArchive in(archive);
    if (in.read_string() != "duvrek" || !in.good())
        return false;
    // This number is not used, but it has to be read to reach the state behind it.
    in.read_int();
    const int state = in.read_int();
    const std::string owner = in.read_string();
    const std::string instance = in.read_string();
    const std::string name = in.read_string();
    // One test covers the five reads above; without these values the announcement is rejected.
    if (!in.good())
        return false;
    // The last two values are optional: an archive that ends after the printer name counts as
    // listed (1) and shows the name itself.
    int listed = in.read_int();
    if (!in.good())
        listed = 1;
    std::string display = in.read_string();
    if (!in.good())
        display = name;
    out = UserSharePrint();
    out.set_owner_account(owner);
    out.set_owner_instance(instance);
    out.set_printer_name(name);
    out.set_announced_display_text(display);
    out.set_int5(listed);
    out.set_int7(state);
    return true;
}

bool MainDispatcher::parse_print_job(const QByteArray& raw, const std::vector<std::string>& fields, PrintJob& out)
{
    JobMessageParts parts;
    // raw is passed as well because the settings bytes lie behind the NUL at which the converted
    // text was cut.
    if (!parse_job_message(fields, raw.constData(), static_cast<std::size_t>(raw.size()), parts))
        return false;
    // The last page's file name gives the picture count: for "/spool/j1/12.png" the folder is
    // "/spool/j1", the base name "12" and pictures 12.
    const QFileInfo page_file(from_gbk(parts.last_page_path));
    const QString folder = page_file.absolutePath();
    out.picture_text = to_gbk(page_file.baseName());
    out.pictures = decimal(out.picture_text);
    // The copies that count come from the settings record; the number in the message itself is
    // kept only for the log.
    out.copies = DevModeSettings(parts.settings).field(DevModeSettings::dmCopies);
    // 12 pictures at 3 copies make 4 pages. Zero copies would divide by zero, so the picture count
    // stands then, and 1 picture at 2 copies gives 0, raised to 1.
    int pages = out.copies != 0 ? out.pictures / out.copies : out.pictures;
    if (pages < 1)
        pages = 1;
    out.job = Printfer_model();
    out.job.set_text1(parts.printer_key);
    out.job.set_text2(parts.owner);
    // The folder is stored with a closing slash; print_job takes it off again before claiming.
    out.job.set_text3(to_gbk(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')));
    out.job.set_text4(parts.document);
    out.job.set_value(pages);
    out.settings = std::move(parts.settings);
    out.sender_copies = parts.copies;
    return true;
}

void MainDispatcher::print_job(const QByteArray& raw, const std::string& text, const std::vector<std::string>& fields)
{
    PrintJob job;
    if (!parse_print_job(raw, fields, job)) {
        if (t_.print_log)
            t_.print_log(g("管道打印消息无效-打印设置长度-")
                         + bounded_text(fields.size() > job_settings_length ? fields[job_settings_length] : std::string()));
        return;
    }
    {
        // The lock covers only this block, so the targets called further down may ask for
        // last_print_message. The duplicate trace runs inside it, and the mutex is not recursive,
        // so the trace target must not.
        std::lock_guard<std::mutex> lock(last_print_mutex_);
        // Only the directly preceding accepted text is compared, and only up to its NUL, so
        // different settings bytes alone do not make a new job.
        if (text == last_print_) {
            trace(g("重复的打印消息"));
            return;
        }
        last_print_ = text;
    }
    // A job found waiting after sign-in may also arrive by the pipe: the first to claim its folder hands it on.
    QString folder = from_gbk(job.job.text3());
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (!waiting_print_jobs::claim(folder)) {
        trace(g("重复的打印消息"));
        return;
    }
    // Reached only after both duplicate checks, so a job sent twice is counted, logged and started
    // once.
    if (t_.count_print_job)
        t_.count_print_job();
    if (t_.print_log)
        t_.print_log(g("管道打印记录-") + job.job.text3() + g("-生成的图片总数-") + job.picture_text
                     + g("-结构体的cop-") + std::to_string(job.copies) + g("-管道cop-") + job.sender_copies);
    if (t_.start_print)
        t_.start_print(job.job, job.settings);
}
