/*
 * Runs one watch from start to end across two threads. start_watch settles the day record, posts
 * an ended day's minutes without waiting for the answer, and starts watch_loop on its own thread;
 * once the main program has gone, that loop closes the record and emits signal_close. The signal
 * is queued to the thread this object lives in, where report_and_quit does the cleanup, the
 * uploads and the restart and then emits signal_finished. That thread therefore needs a running
 * event loop. The destructor stops the clock before it joins the watch thread.
 */
#include "Duvrek_Watch_start.h"

#include "ProcessCounter.h"
#include "ProgramLauncher.h"
#include "ProgramNames.h"
#include "ServiceConfig.h"
#include "UsageCode.h"
#include "WatchReports.h"
#include "WatchTrace.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "qt/TraceOutput.h"
#include "qt/WebCall.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTextCodec>
#include <QThread>
#include <QTimer>

#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Twelve sleeps of 5000 ms make one minute, so the two constants change together: a tick of 10000
// ms would need 6 ticks.
constexpr int kTickMs = 5000;
constexpr int kTicksPerMinute = 12;
// What the reports' posts take at most: the newest part of the fatal-error log, and a crash report.
constexpr qint64 kMaxErrorLogBytes = qint64(1) << 20;
// read_report_file refuses a larger file, so a report of exactly 65536 bytes is still sent.
constexpr qint64 kMaxCrashReportBytes = 64 * 1024;

// 5 March 2024 gives "2024-03-05". The record compares this text with its stored date for
// equality, so another format would make a stored day look ended.
QString today_text(const WatchClock& clock)
{
    return clock.today().toString(QStringLiteral("yyyy-MM-dd"));
}

QString reply_text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

// Needs the application object, since Qt takes the executable's folder from it. data_folder keeps
// its closing "/" because file names are appended to it directly; program_folder gets its "/"
// where the restart path is built.
WatchEnvironment WatchEnvironment::system()
{
    WatchEnvironment environment;
    environment.data_folder =
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/DuvrekData") + QLatin1Char('/');
    environment.program_folder = QCoreApplication::applicationDirPath();
    // Our own folder in the data folder: the system's temporary folder is shared by every user and program.
    environment.temp_folder = program_temp_folder(environment.data_folder);
    environment.web_base = QString::fromStdString(ServiceConfig::current().web);
    environment.clock = std::make_shared<WatchClock>();
    environment.count_processes = [](const std::string& name) { return ProcessCounter(name).count(); };
    environment.start_program = [](const std::string& path) { return start_detached_after_exit(path); };
    // With any other value of the variable hold_start_until stays empty, and hold_start returns at
    // once.
    if (qgetenv("VARBOLINTE_TEST_HOOKS") == "1")
        environment.hold_start_until = QFile::decodeName(qgetenv("VARBOLINTE_TEST_HOLD_WATCH"));
    return environment;
}

Duvrek_Watch_start::Duvrek_Watch_start(QObject* parent, const QString& executable_name, WatchEnvironment environment)
    : QObject(parent)
    , environment_(std::move(environment))
{
    Q_UNUSED(executable_name);
    // The clock is used without a check from here on, so an environment that brings none gets the
    // real one.
    if (!environment_.clock)
        environment_.clock = std::make_shared<WatchClock>();
    // data_folder is not a member of this class. It has to be set before DK_Stting is made below.
    data_folder = environment_.data_folder;
    watch_trace(QStringLiteral("用户目录文件路径为：") + data_folder);
    settings_ = std::make_unique<DK_Stting>();
    version_number_ = settings_->version_number;
    fatal_error_log_path_ = data_folder + QStringLiteral("LOG_TEXT") + QStringLiteral("/fatal_error.dk");
    crash_dump_path_ = data_folder + QStringLiteral("LOG_TEXT") + QStringLiteral("/MiniDump.dmp");
    connect(this, &Duvrek_Watch_start::signal_close, this, &Duvrek_Watch_start::slot_close);
    // This signal goes straight to the finish, past the reports and the restart.
    connect(this, &Duvrek_Watch_start::signal_close_to_update, this, &Duvrek_Watch_start::finishedSlot);
}

// stop() makes the current or next sleep_ms return false, so watch_loop returns within one pass
// and the join ends. Without the join the thread would go on using members that are being
// destroyed.
Duvrek_Watch_start::~Duvrek_Watch_start()
{
    environment_.clock->stop();
    if (watch_thread_.joinable())
        watch_thread_.join();
}

// Call it once per object: assigning to watch_thread_ while an earlier thread is still joinable
// ends the program. No thread runs yet when this returns false.
bool Duvrek_Watch_start::start_watch(const QString& executable_name)
{
    run_minutes_ = 0;
    hold_start();
    const std::string today = today_text(*environment_.clock).toStdString();
    LoadTimeRecord::EndedDay ended;
    // One locked read-modify-write: a restart flag the main program writes meanwhile waits for it and stays.
    if (!record_.start_day(loadtime_path(), today, ended, environment_.record_lock_wait_ms,
                           environment_.record_seams)) {
        // Without a record there is nothing to watch for; a record that could not be changed now (its lock held
        // past the bound) is watched all the same, and its day posted at a later start.
        if (!QFileInfo::exists(loadtime_path())) {
            watch_trace(QStringLiteral("异常关闭了"));
            return false;
        }
    }
    // A record of an earlier day with 1 hour 30 minutes is posted as 90 minutes under that earlier
    // date. The post only starts here; its answer comes through the event loop while the watch
    // already runs.
    if (ended.ended) {
        try {
            watch_trace(QStringLiteral("上传咯"));
            settings_->readsetting();
            post_utime(ended.total_minutes, ended.date);
        } catch (const std::exception&) {
            return false;
        }
    }
    // Started last, when the record has its day and the counter is 0, because from here on the
    // watch thread changes both.
    watch_thread_ = std::thread(&Duvrek_Watch_start::watch_loop, this, executable_name.toStdString());
    return true;
}

void Duvrek_Watch_start::hold_start()
{
    if (environment_.hold_start_until.isEmpty())
        return;
    watch_trace(QStringLiteral("test hold: ") + environment_.hold_start_until);
    // The file is looked for every 50 ms. When the bound passes without it, the start goes on just
    // as if it had been released.
    QDeadlineTimer deadline(environment_.hold_bound_ms);
    while (!QFileInfo::exists(environment_.hold_start_until) && !deadline.hasExpired())
        QThread::msleep(50);
    watch_trace(QStringLiteral("test hold released"));
}

// Returns as soon as the request is under way. The timer has the reply as its context object, so
// it dies with the reply and cannot abort one that was already deleted. An abort also emits
// finished, so a timed-out reply takes the same way through finishedSlot_A.
void Duvrek_Watch_start::post_utime(long long total_minutes, const std::string& old_date)
{
    const QByteArray body = utime_body(settings_->mac_text(), total_minutes, from_gbk(old_date));
    utime_manager_ = new QNetworkAccessManager(this);
    connect(utime_manager_, &QNetworkAccessManager::finished, this, &Duvrek_Watch_start::finishedSlot_A);
    QNetworkRequest request(WebCall::address(environment_.web_base, QStringLiteral("/SoftRecord/utime")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    utime_reply_ = utime_manager_->post(request, body);
    // Nothing waits for this reply, but it may not hang on for ever either.
    QTimer::singleShot(environment_.web_timeout_ms, utime_reply_, [reply = utime_reply_] { reply->abort(); });
    watch_trace(QStringLiteral("post数据:") + QString::fromLatin1(body));
}

void Duvrek_Watch_start::finishedSlot_A(QNetworkReply* reply)
{
    watch_trace(QStringLiteral("返回数据:") + reply_text(reply->readAll()));
    // Cleared before the deletion, so that wait_for_utime_reply never looks at a deleted reply.
    // deleteLater is needed because the reply is still in the middle of its own signal.
    if (reply == utime_reply_)
        utime_reply_ = nullptr;
    reply->deleteLater();
}

// A reply that has finished would not emit the signal again, hence the check before the loop. The
// loop ends at the latest with the abort timer of post_utime, which runs on this same thread and
// so fires inside the loop.
void Duvrek_Watch_start::wait_for_utime_reply()
{
    if (utime_reply_ == nullptr || utime_reply_->isFinished())
        return;
    // The reports may be over before the usage post of the start has its answer; it is not cut off.
    QEventLoop loop;
    connect(utime_reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs on the watch thread. It sleeps first and counts the minute before it looks for the program:
// when the program is found gone at the 30th pass, after about 150 seconds, run_minutes_ is 2 and
// the rest is dropped.
void Duvrek_Watch_start::watch_loop(std::string executable_name)
{
    int ticks = kTicksPerMinute;
    for (;;) {
        // A stopped clock means the watchdog itself is going away: the record is not closed and no
        // report is asked for.
        if (!environment_.clock->sleep_ms(kTickMs))
            return;
        // The trace file this watchdog shares with the program that started it stays within its bound.
        bound_trace_file(environment_.data_folder + QStringLiteral("LOG_TEXT/trace.log"));
        if (--ticks == 0) {
            ticks = kTicksPerMinute;
            watch_trace(QString::number(++run_minutes_) + QStringLiteral("上线分钟"));
        }
        if (environment_.count_processes(executable_name) <= 0)
            break;
        watch_trace(QStringLiteral("Varbolinte还在"));
    }

    // The result is not looked at, because restart is set even when the write failed and the
    // reports go out either way.
    bool restart = false;
    record_.end_run(loadtime_path(), run_minutes_, today_text(*environment_.clock).toStdString(), restart,
                    environment_.record_lock_wait_ms, environment_.record_seams);
    // Written before the emit: queuing the signal makes the value visible to the thread that reads
    // it in report_and_quit.
    restart_wanted_ = restart;
    emit signal_close();
}

void Duvrek_Watch_start::slot_close()
{
    report_and_quit();
}

// Does its work once, however often signal_close arrives. The flag is set before anything else
// because the wait further down runs an event loop, which could deliver the slot again.
void Duvrek_Watch_start::report_and_quit()
{
    if (reported_)
        return;
    reported_ = true;
    // upload_usage_facts sends this text, so it has to be made before the uploads.
    version_text_ = QString::fromStdString(usage_version_text(version_number_));
    settings_->readsetting();
    delete_temp_files();
    // The usage facts and the crash report follow only a fatal-error log that the web API took.
    // With no log, or with a failed post, neither is sent in this run and the crash report stays
    // on disk.
    if (upload_error_log()) {
        upload_usage_facts();
        upload_crash_dump();
    }
    watch_trace(QStringLiteral("上传结束"));
    wait_for_utime_reply();
    // Last of all, so that the new program finds no watchdog running and starts its own.
    if (restart_wanted_) {
        const QString program = environment_.program_folder + QLatin1Char('/')
            + QString::fromStdString(ProcessCounter::linux_name(program_names::kMainProgram));
        // An empty start_program counts as a failed start. Either way the watchdog goes on to its
        // finish.
        const bool started = environment_.start_program && environment_.start_program(QFile::encodeName(program).toStdString());
        watch_trace((started ? QStringLiteral("重新启动：") : QStringLiteral("重新启动失败：")) + program);
    }
    finishedSlot();
}

void Duvrek_Watch_start::finishedSlot()
{
    emit signal_finished();
}

// A missing folder means there is nothing to clean. The open files are gathered once, before the
// loop, and each candidate is then looked up by device and inode.
bool Duvrek_Watch_start::delete_temp_files()
{
    const QDir folder(environment_.temp_folder);
    if (!folder.exists())
        return true;
    const uid_t own_uid = ::getuid();
    const std::set<std::pair<dev_t, ino_t>> held = files_held_open(own_uid);
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // The marker's place is counted in GBK bytes, where a Chinese character takes two, so the
        // name is converted before the test.
        const QByteArray bytes = QByteArray::fromStdString(to_gbk(name));
        if (!is_leftover_temp_name(bytes))
            continue;
        const QString path = folder.filePath(name);
        const QByteArray file = QFile::encodeName(path);
        // Only plain files of this user; a link or a folder of a matching name stays.
        struct stat info {};
        // lstat looks at the entry itself; stat would follow a link and judge its target instead.
        if (::lstat(file.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != own_uid)
            continue;
        if (held.count({info.st_dev, info.st_ino}) != 0) {
            watch_trace(name + QStringLiteral(" 仍被打开，保留"));
            continue;
        }
        watch_trace(name + QStringLiteral(" 14 ") + path);
        if (::unlink(file.constData()) != 0)
            watch_trace(QStringLiteral("删除异常！"));
    }
    return true;
}

// True only when a log was there and the web API took it, which is what report_and_quit needs to
// know. A missing, empty or unreadable log gives false without a post.
bool Duvrek_Watch_start::upload_error_log()
{
    QFile file(fatal_error_log_path_);
    if (!file.exists())
        return false;
    watch_trace(QStringLiteral("错误日志存在"));
    watch_trace(QStringLiteral("文件长度为：") + QString::number(file.size()));
    if (file.size() == 0) {
        watch_trace(QStringLiteral("错误日志不存在"));
        return false;
    }
    // A log that grew without end is sent by its newest part.
    ReportFile read = read_report_file(fatal_error_log_path_, kMaxErrorLogBytes, true);
    if (!read.readable)
        return false;
    if (read.cut)
        watch_trace(QStringLiteral("错误日志过大，只上传最后") + QString::number(read.bytes.size()) + QStringLiteral("字节"));
    // Done on the raw bytes, before decoding; error_log_body takes text and encodes it to GBK
    // again.
    read.bytes.replace("\r\n", "\n");
    const QString log = gbk_codec()->toUnicode(read.bytes);
    WebCall::Limits limits;
    limits.timeout_ms = environment_.web_timeout_ms;
    const WebReply reply = WebCall::post_form(WebCall::address(environment_.web_base, QStringLiteral("/BugReport/bug_log")),
                                              error_log_body(settings_->mac_text(), log), limits);
    watch_trace(QStringLiteral("ErrorMsg上传：") + reply_text(reply.body));
    // Kept for the next time unless the web API took it.
    if (!reply.ok()) {
        watch_trace(QStringLiteral("错误日志上传失败：") + reply.error + QLatin1Char(' ') + QString::number(reply.http_status));
        return false;
    }
    // Removed only after the post succeeded, so that an accepted log is not sent again at the next
    // end.
    QFile::remove(fatal_error_log_path_);
    return true;
}

bool Duvrek_Watch_start::upload_usage_facts()
{
    const DK_Stting& s = *settings_;
    watch_trace(QStringLiteral("mac:") + s.mac_text());
    watch_trace(QStringLiteral("操作系统:") + s.os_name());
    watch_trace(QStringLiteral("32/64") + QString::number(s.os_bits()));
    watch_trace(QStringLiteral("是否开机启动:") + QString::number(s.started_by_autostart() ? 1 : 0));
    watch_trace(QStringLiteral("是否注册用户:") + QString::number(s.registered_user() ? 1 : 0));
    watch_trace(QStringLiteral("注册帐号:") + s.last_account());
    watch_trace(QStringLiteral("局域网成员数:") + QString::number(s.lan_member_count()));
    WebCall::Limits limits;
    limits.timeout_ms = environment_.web_timeout_ms;
    const WebReply reply = WebCall::post_form(WebCall::address(environment_.web_base, QStringLiteral("/BugReport/soft_bug")),
                                              usage_facts_body(version_text_, s), limits);
    watch_trace(QStringLiteral("ErrorInfor上传：") + reply_text(reply.body));
    return reply.ok();
}

bool Duvrek_Watch_start::upload_crash_dump()
{
    QFile file(crash_dump_path_);
    if (!file.exists() || file.size() == 0)
        return true;
    // The crash handler writes a few KB: a larger file is not its report. Neither it nor one that cannot be
    // read is sent; it stays for the next time.
    const ReportFile read = read_report_file(crash_dump_path_, kMaxCrashReportBytes, false);
    if (!read.readable) {
        watch_trace(QStringLiteral("dump文件无法读取或过大，不上传：") + QString::number(file.size()));
        return true;
    }
    const QByteArray& dump = read.bytes;
    watch_trace(QStringLiteral("开始上传dump："));
    const QByteArray mac = settings_->mac_text().toUtf8();
    const QByteArray path = QByteArray::fromStdString(to_gbk(crash_dump_path_));
    // The boundary is tested against the three values that go into the body, so a value added to
    // crash_report_body belongs in this list too.
    const QByteArray boundary =
        crash_report_boundary(static_cast<unsigned>(QDateTime::currentSecsSinceEpoch()), {dump, mac, path});
    const QByteArray body = crash_report_body(boundary, mac, path, dump);
    WebCall::Limits limits;
    limits.timeout_ms = environment_.web_timeout_ms;
    const WebReply reply = WebCall::post(WebCall::address(environment_.web_base, QStringLiteral("/BugReport/upload_bug")),
                                         body, "multipart/form-data; boundary=" + boundary, limits);
    watch_trace(QStringLiteral("dump上传：") + reply_text(reply.body));
    if (!reply.ok()) {
        watch_trace(QStringLiteral("dump上传失败：") + reply.error + QLatin1Char(' ') + QString::number(reply.http_status));
        return true;
    }
    // Reached only when the web API took the report; after a failed post the file stays for a
    // later run.
    QFile::remove(crash_dump_path_);
    return true;
}
