/*
 * Asks the web API for the published version and acts on the answer in one of two ways. At
 * start-up, run_version_check posts the account and version number, finishedSlot turns the reply
 * into published_, and loadOver starts the updater and closes the label. When that does not
 * happen, a timer runs recheck, which asks again, downloads the first file of a newer version,
 * checks its digest and raises the update-ready flag. Requests and downloads hold the caller until
 * they end. Everything outside the class comes through services_, and timer_id_ being 0 means that
 * no re-check is pending.
 */
#include "mainwindow/LogoLoad.h"

#include "ProgramLauncher.h"
#include "ProgramNames.h"
#include "core/DowmUrlFile.h"
#include "core/ProgramStatics.h"
#include "core/network/ManageNetObj.h"
#include "core/services/WebJson.h"
#include "qt/DK_Stting.h"
#include "qt/LocalCodePage.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimerEvent>

#include <cstdio>
#include <memory>

namespace {

// Waits for the download in a local event loop; the downloader's own time limit ends a stalled transfer.
bool download_package(const QUrl& address, const QString& target)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    DowmUrlFile download(target, address.toString());
    QEventLoop loop;
    QObject::connect(&download, &DowmUrlFile::dowm_finish, &loop, &QEventLoop::quit);
    if (!download.start_download())
        return false;
    loop.exec();
    // True means that the transfer ended, not that it succeeded; recheck learns that from the
    // digest check.
    return true;
}

// Reads up to the first zero byte, so the field must be a non-null, terminated string in the local
// code page.
std::string local_text(const char* field)
{
    return local_to_utf8(std::string(field));
}

} // namespace

LogoLoad::Services LogoLoad::Services::defaults()
{
    Services services;
    services.web_base = QString::fromStdString(web_base_address);
    services.program_folder = application_folder.isEmpty() ? QCoreApplication::applicationDirPath() : application_folder;
    // The two parts are joined as they are, so data_folder has to end with its own separator.
    services.download_folder = data_folder + QStringLiteral("update");
    services.launch = [](const std::string& path, const std::vector<std::string>& arguments) {
        return start_detached(path, arguments);
    };
    services.download = download_package;
    services.check_md5 = DowmUrlFile::check_md5;
    const DK_Stting settings;
    services.version_number = settings.version_number;
    services.version_text = settings.version_text;
    return services;
}

LogoLoad::LogoLoad(bool automatic)
    : LogoLoad(automatic, Services::defaults())
{
}

LogoLoad::LogoLoad(bool automatic, Services services)
    : services_(std::move(services))
    , automatic_(automatic)
{
}

LogoLoad::~LogoLoad()
{
    stop_recheck_timer();
}

QUrl LogoLoad::version_address() const
{
    return WebCall::address(services_.web_base, QStringLiteral("Pub/published/"));
}

// The flag counts on the first call alone. update_ready and set_update_ready come here with the
// default false, so a caller that needs true has to ask before either of them runs.
LogoLoad& LogoLoad::instance(bool automatic)
{
    static LogoLoad* const loader = new LogoLoad(automatic);
    return *loader;
}

bool LogoLoad::update_ready()
{
    return instance().update_ready_;
}

void LogoLoad::set_update_ready(bool ready)
{
    instance().update_ready_ = ready;
}

// Settles account_ in three steps: the last account in the settings, then the first share with an
// owner, then the first printer with one. When all fail, account_ stays empty and the version
// request is sent with an empty email.
void LogoLoad::find_account()
{
    DK_Stting settings;
    settings.readsetting();
    account_ = settings.last_account().toStdString();
    if (!account_.empty() || services_.version_number <= 337999)
        return;

    // No one has signed in on this copy yet: the owner of a stored share or printer tells whose it is.
    auto net = std::make_unique<ManageNetObj>();
    std::string found;
    net->load_share_list();
    for (const ShareFile& share : net->share_file_list()) {
        if (!share.owner_email().empty()) {
            found = local_to_utf8(share.owner_email());
            break;
        }
    }
    if (found.empty()) {
        net->load_print_list();
        for (const SharePrint& printer : net->share_print_list()) {
            if (!printer.owner_account().empty()) {
                found = local_to_utf8(printer.owner_account());
                break;
            }
        }
    }
    if (found.empty())
        return;
    account_ = found;
    // The found account is written back, so the next start can take it from the settings without
    // loading the lists.
    if (settings.set_last_account(QString::fromStdString(found)))
        settings.writesetting();
}

bool LogoLoad::run_version_check()
{
    find_account();
    const QByteArray body = WebCall::form_body(
        {{"email", QByteArray::fromStdString(account_)}, {"ver", QByteArray::number(services_.version_number)}});
    const WebReply reply = WebCall::post_form(version_address(), body, services_.limits);
    bool started = false;
    if (reply.ok() && finishedSlot(reply.body))
        started = loadOver();
    // A failed request, an unreadable reply, no newer version and an updater that did not start
    // all end here, so each of them leads to the periodic re-check.
    if (!started)
        start_recheck_timer();
    return started;
}

bool LogoLoad::finishedSlot(const QByteArray& reply)
{
    // Cleared before parsing, so a reply that cannot be read leaves no versions from an earlier
    // one.
    published_.clear();
    const WebJson json(reply);
    if (!json.parsed())
        return false;
    for (const Json::Value& element : WebJson::array_of(json.root(), "standAloneVersion"))
        published_.push_back(PublishedVersion::from_reply_element(element));
    // True says that the reply was JSON, not that it named a version; loadOver and recheck both
    // test published_ for being empty.
    return true;
}

// Builds, for automatic true and edition "v", YES#path1#url1#md51#path2#url2#md52#v. Records after
// the second are ignored, and fewer than two give an empty result, which loadOver treats as a
// refusal.
std::string LogoLoad::updater_argument(bool automatic, const PublishedVersion& version, const std::string& edition)
{
    const auto& files = version.file_records();
    if (files.size() < 2 || version.has_cut_field())
        return {};
    std::vector<std::string> fields{automatic ? "YES" : "NO"};
    for (std::size_t i = 0; i < 2; ++i) {
        fields.push_back(local_text(files[i].relative_path));
        fields.push_back(local_text(files[i].url));
        fields.push_back(local_text(files[i].md5));
    }
    fields.push_back(edition);
    std::string argument;
    for (const std::string& field : fields) {
        if (field.find('#') != std::string::npos)
            return {};
        // The first field is YES or NO and so never empty, which means that a later empty field
        // still gets its separator and the count stays at eight.
        if (!argument.empty())
            argument += '#';
        argument += field;
    }
    return argument;
}

bool LogoLoad::loadOver()
{
    if (published_.empty() || published_.front().file_records().size() < 2)
        return false;
    const PublishedVersion& version = published_.front();
    if (!version.is_newer_than(services_.version_number))
        return false;
    const std::string argument = updater_argument(automatic_, version, edition_.toStdString());
    if (argument.empty()) {
        std::printf("updater argument refused: a field holds \"#\" or was cut\n");
        return false;
    }
    // The updater's file name ends in the version text of the running program, not of the
    // published one. A folder with a trailing slash gives a double slash here, which cleanPath
    // removes below.
    const QString program = services_.program_folder + QLatin1Char('/')
        + QLatin1String(program_names::kUpdaterPrefix) + services_.version_text;
    // The program exits for the updater only when the updater is really running.
    if (!services_.launch || !services_.launch(QDir::cleanPath(program).toStdString(), {argument}))
        return false;
    tamrov_close();
    return true;
}

void LogoLoad::tamrov_close()
{
    close();
}

QString LogoLoad::package_file_name(const QUrl& address)
{
    // Decoding comes before the split, so an encoded slash separates too: the path
    // "/pub/a%2Fb.zip" gives "b.zip". A path that ends in a slash gives an empty name, and a query
    // is not part of the path.
    const QString name = QFileInfo(address.path(QUrl::FullyDecoded)).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('\\'))
        || name.startsWith(QLatin1Char('.')))
        return {};
    return name;
}

void LogoLoad::recheck()
{
    const QByteArray body = WebCall::form_body({{"email", QByteArray::fromStdString(account_)}});
    const WebReply reply = WebCall::post_form(version_address(), body, services_.limits);
    // The timer is still running at this point, so these early returns simply wait for its next
    // tick.
    if (!reply.ok() || !finishedSlot(reply.body) || published_.empty())
        return;
    // A copy, because the download below runs an event loop in which other code may refill
    // published_ while this version is still needed.
    const PublishedVersion version = published_.front();
    if (!version.is_newer_than(services_.version_number))
        return;

    // Timers keep firing inside the download's event loop. Without this stop, a transfer longer
    // than the period would start a second recheck within the first.
    stop_recheck_timer();
    if (version.file_records().empty())
        return;
    const UpdateFileRecord& record = version.file_records().front();
    const QUrl address(QString::fromStdString(local_text(record.url)));
    const QString name = package_file_name(address);
    // The package goes to a folder of its own under a plain name: the server must not choose which file of the
    // user's home is replaced.
    if (name.isEmpty() || version.has_cut_field() || !services_.download) {
        start_recheck_timer();
        return;
    }
    const QString target = services_.download_folder + QLatin1Char('/') + name;
    std::printf("###loop.exec();0\n");
    const bool started = services_.download(address, target);
    std::printf("###loop.exec();1\n");
    if (!started) {
        start_recheck_timer();
        return;
    }
    if (services_.check_md5 && services_.check_md5(target, QString::fromStdString(local_text(record.md5)))) {
        // Set before the signal, so a connected slot that asks update_ready already gets true. The
        // flag belongs to the process-wide loader, even when another LogoLoad object runs this.
        // The timer stays stopped from here on.
        set_update_ready(true);
        emit signal_ReadyToSoftUpdate(0);
        return;
    }
    // Counts digest failures and not failed starts. From 3, the first three failures restart the
    // timer and leave 2, 1 and 0; the fourth finds 0 and the re-checks end.
    if (download_retries_ > 0)
        start_recheck_timer();
    --download_retries_;
}

void LogoLoad::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_id_) {
        QLabel::timerEvent(event);
        return;
    }
    recheck();
}

void LogoLoad::start_recheck_timer()
{
    // The guard keeps one timer at a time: a second startTimer would overwrite the id, and the
    // first timer could no longer be stopped.
    if (timer_id_ == 0)
        timer_id_ = startTimer(services_.recheck_ms);
}

void LogoLoad::stop_recheck_timer()
{
    if (timer_id_ != 0)
        killTimer(timer_id_);
    timer_id_ = 0;
}
