/*
 * Keeps the program's settings in memory and stores them in one versioned archive file under
 * data_folder. Account, password, MAC and OS name are held as GBK bytes, with QString at the
 * accessors, and the archive works on a twin of each. Saving copies the buffers to the twins and
 * writes those; loading reads into the twins and copies them back only after a complete read. The
 * log and picture paths are composed in the constructor, so data_folder must be set, with its
 * trailing "/", before an object is made.
 */
#include "qt/DK_Stting.h"

#include "VersionNumber.h"
#include "archive/ArchiveFiles.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace {

constexpr std::size_t kBufferText = 1024;

// The parent of the data folder: "/home/u/data/" gives "/home/u". Trailing slashes go first
// because QFileInfo::path() would otherwise return the folder itself; a lone "/" is kept.
QString home_of_data_folder()
{
    if (data_folder.isEmpty())
        return QDir::homePath();
    QString folder = data_folder;
    while (folder.endsWith('/') && folder.size() > 1)
        folder.chop(1);
    return QFileInfo(folder).path();
}

} // namespace

DK_Stting::DK_Stting()
    : version_number(kProgramVersionNumber)
    , version_text(QString::fromLatin1(kProgramVersionText))
    , log_dir(data_folder + QStringLiteral("LOG_TEXT"))
    , log_file(log_dir + QStringLiteral("/log.dk"))
    , error_log_file(log_dir + QStringLiteral("/error.dk"))
    , fatal_error_log_file(log_dir + QStringLiteral("/fatal_error.dk"))
    , avatar_dir(data_folder + QStringLiteral("HeadImage/"))
    , printer_log_file(log_dir + QStringLiteral("/printerlist.dk"))
    , pipe_log_file(log_dir + QStringLiteral("/pipelinelist.dk"))
    , settings_file_name(QStringLiteral("setting.dk"))
{
}

// Written out because the LAN member count has to be read with load(). The twins are not copied,
// as saving and loading each fill them before use. A new member must be added here by hand.
DK_Stting::DK_Stting(const DK_Stting& other)
    : version_number(other.version_number)
    , version_text(other.version_text)
    , log_dir(other.log_dir)
    , log_file(other.log_file)
    , error_log_file(other.error_log_file)
    , fatal_error_log_file(other.fatal_error_log_file)
    , avatar_dir(other.avatar_dir)
    , printer_log_file(other.printer_log_file)
    , pipe_log_file(other.pipe_log_file)
    , settings_file_name(other.settings_file_name)
    , account_(other.account_)
    , password_(other.password_)
    , mac_(other.mac_)
    , os_name_(other.os_name_)
    , auto_login_(other.auto_login_)
    , auto_add_lan_friends_(other.auto_add_lan_friends_)
    , os_bits_(other.os_bits_)
    , started_by_autostart_(other.started_by_autostart_)
    , registered_user_(other.registered_user_)
    , lan_member_count_(other.lan_member_count_.load())
    , download_dir_(other.download_dir_)
    , show_home_guide_(other.show_home_guide_)
    , show_main_help_(other.show_main_help_)
    , show_printer_help_(other.show_printer_help_)
    , show_warehouse_guide_(other.show_warehouse_guide_)
    , auto_sync_choice_(other.auto_sync_choice_)
{
}

namespace {

// Refuses a text GBK cannot hold and leaves the buffer as it was, so the caller learns of it
// before anything is lost.
bool store_gbk(std::string& buffer, const QString& text)
{
    if (!gbk_holds(text))
        return false;
    buffer = to_gbk_bounded(text, kBufferText);
    return true;
}

} // namespace

QString DK_Stting::last_account() const { return from_gbk(account_); }
bool DK_Stting::set_last_account(QString account) { return store_gbk(account_, account); }
QString DK_Stting::last_password() const { return from_gbk(password_); }
bool DK_Stting::set_last_password(QString password) { return store_gbk(password_, password); }
QString DK_Stting::mac_text() const { return from_gbk(mac_); }
bool DK_Stting::set_mac_text(QString mac) { return store_gbk(mac_, mac); }
QString DK_Stting::os_name() const { return from_gbk(os_name_); }
bool DK_Stting::set_os_name(QString name) { return store_gbk(os_name_, name); }

bool DK_Stting::set_download_dir(QString folder)
{
    // Checked here because writesetting() stores the folder as GBK.
    if (!gbk_holds(folder))
        return false;
    download_dir_ = std::move(folder);
    return true;
}

QString DK_Stting::default_download_dir() const
{
    return home_of_data_folder() + QStringLiteral("/DKDownloads");
}

QString DK_Stting::settings_path() const
{
    return (data_folder + settings_file_name).left(1024);
}

void DK_Stting::copy_buffers_to_twins()
{
    account_twin_ = account_;
    password_twin_ = password_;
    mac_twin_ = mac_;
    os_name_twin_ = os_name_;
}

void DK_Stting::writesetting()
{
    copy_buffers_to_twins();
    const std::string download = to_gbk(download_dir_);
    const int bits = os_bits_;
    const int lan_members = lan_member_count_.load();
    // The order is the file format, and readsetting() follows the same sequence. version_number
    // comes first because it tells the reader which later fields exist. A new field belongs at the
    // end, read there under a new version threshold.
    write_archive_file(QFile::encodeName(settings_path()).toStdString(), [&](ArchiveOut& ar) {
        ar << version_number << auto_login_ << account_twin_ << password_twin_ << auto_add_lan_friends_;
        ar << mac_twin_ << os_name_twin_ << bits << started_by_autostart_ << registered_user_ << lan_members;
        ar << download;
        ar << show_home_guide_ << show_main_help_ << show_printer_help_ << show_warehouse_guide_;
        ar << auto_sync_choice_;
    });
}

void DK_Stting::readsetting()
{
    const QString path = settings_path();
    // On a first run the defaults are written out and then read back below, so both cases share
    // one path.
    if (!QFileInfo::exists(path)) {
        download_dir_ = default_download_dir();
        show_home_guide_ = show_main_help_ = show_printer_help_ = show_warehouse_guide_ = true;
        writesetting();
    }

    const bool complete = read_archive_file(QFile::encodeName(path).toStdString(), [this](ArchiveIn& ar) {
        int stored_version = 10000;
        ar >> stored_version >> auto_login_ >> account_twin_ >> password_twin_ >> auto_add_lan_friends_;

        // Defaults for fields an older file lacks, set before the version checks so that a stored
        // field overwrites them. A file of version 10001 supplies the values up to the LAN member
        // count and keeps the default download folder.
        mac_twin_.clear();
        os_name_twin_.clear();
        os_bits_ = 32;
        started_by_autostart_ = false;
        registered_user_ = false;
        lan_member_count_.store(0);
        download_dir_ = default_download_dir();
        show_home_guide_ = true;
        show_main_help_ = true;

        if (stored_version >= 10001) {
            int lan_members = 0;
            ar >> mac_twin_ >> os_name_twin_ >> os_bits_ >> started_by_autostart_ >> registered_user_;
            ar >> lan_members;
            lan_member_count_.store(lan_members);
        }
        if (stored_version >= 10002) {
            std::string download;
            ar >> download;
            download_dir_ = from_gbk(download);
        }
        // The thresholds rise in step with the write order: a file of version 332000 supplies the
        // home guide and main help flags, and reading stops there.
        if (stored_version >= 331000)
            ar >> show_home_guide_;
        if (stored_version >= 332000)
            ar >> show_main_help_;
        if (stored_version >= 335300)
            ar >> show_printer_help_;
        if (stored_version >= 337500)
            ar >> show_warehouse_guide_ >> auto_sync_choice_;
    });
    // After an incomplete read the account, password, MAC and OS name buffers keep their earlier
    // values.
    if (!complete)
        return;

    // A saved folder that is gone, or is now a plain file, gives way to the default, which is
    // created if nothing has that name.
    if (!QFileInfo(download_dir_).isDir()) {
        download_dir_ = default_download_dir();
        if (!QFileInfo::exists(download_dir_))
            QDir().mkpath(download_dir_);
    }
    account_ = account_twin_.substr(0, kBufferText);
    password_ = password_twin_.substr(0, kBufferText);
    mac_ = mac_twin_.substr(0, kBufferText);
    os_name_ = os_name_twin_.substr(0, kBufferText);
}
