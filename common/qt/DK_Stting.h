#pragma once
// The program's settings and paths: its version, the paths of the logs and avatars below the data folder, and
// the user's settings kept in setting.dk. Constructing one touches no file, so code that only needs a path or
// the version builds a temporary. data_folder must be set before the first one is made.

#include <QString>
#include <atomic>
#include <string>

class DK_Stting {
public:
    DK_Stting();

    // Loads setting.dk (creating it with defaults when missing). Failures are silent: items read before a
    // failure keep their new values, the rest keep what they had.
    void readsetting();
    // Saves all 17 items. The file is replaced atomically, so a failure keeps the previous file.
    void writesetting();

    bool auto_login() const { return auto_login_; }
    void set_auto_login(bool on) { auto_login_ = on; }
    // The file stores the 8-bit code page (GB18030), which holds every character. The text setters keep the old
    // value and answer false for a text that is not valid (a lone surrogate): a "?" in its place would come
    // back as a different account, password or folder.
    QString last_account() const;
    bool set_last_account(QString account);
    QString last_password() const;
    bool set_last_password(QString password);
    bool auto_add_lan_friends() const { return auto_add_lan_friends_; }
    void set_auto_add_lan_friends(bool on) { auto_add_lan_friends_ = on; }
    QString mac_text() const;
    bool set_mac_text(QString mac);
    QString os_name() const;
    bool set_os_name(QString name);
    int os_bits() const { return os_bits_; }
    void set_os_bits(int bits) { os_bits_ = bits; }
    bool started_by_autostart() const { return started_by_autostart_; }
    void set_started_by_autostart(bool on) { started_by_autostart_ = on; }
    bool registered_user() const { return registered_user_; }
    void set_registered_user(bool on) { registered_user_ = on; }
    int lan_member_count() const { return lan_member_count_.load(); }
    void set_lan_member_count(int count) { lan_member_count_.store(count); }
    void add_lan_member() { ++lan_member_count_; }
    QString download_dir() const { return download_dir_; }
    bool set_download_dir(QString folder);
    bool show_home_guide() const { return show_home_guide_; }
    void set_show_home_guide(bool on) { show_home_guide_ = on; }
    bool show_main_help() const { return show_main_help_; }
    void set_show_main_help(bool on) { show_main_help_ = on; }
    bool show_printer_help() const { return show_printer_help_; }
    void set_show_printer_help(bool on) { show_printer_help_ = on; }
    // The printer rows' first-install help, under the name the printer rows use; stored at the next write.
    bool printer_help_pending() const { return show_printer_help_; }
    void set_printer_help_pending(bool on) { show_printer_help_ = on; }
    bool show_warehouse_guide() const { return show_warehouse_guide_; }
    void set_show_warehouse_guide(bool on) { show_warehouse_guide_ = on; }
    int auto_sync_choice() const { return auto_sync_choice_; }
    void set_auto_sync_choice(int choice) { auto_sync_choice_ = choice; }

    // The folder received files go to when the user chose none: the home folder + "/DKDownloads".
    QString default_download_dir() const;
    // data folder + settings_file_name.
    QString settings_path() const;

    // Fixed at construction.
    const int version_number;
    const QString version_text;
    const QString log_dir;
    const QString log_file;
    const QString error_log_file;
    const QString fatal_error_log_file;
    const QString avatar_dir;
    const QString printer_log_file;
    const QString pipe_log_file;
    const QString settings_file_name;

    DK_Stting(const DK_Stting& other);
    DK_Stting& operator=(const DK_Stting&) = delete;

private:
    void copy_buffers_to_twins();

    // The four buffered texts, in the 8-bit code page, at most 1024 bytes each.
    std::string account_;
    std::string password_;
    std::string mac_;
    std::string os_name_;
    // Their archive twins: filled before a write, copied back after a complete read.
    std::string account_twin_;
    std::string password_twin_;
    std::string mac_twin_;
    std::string os_name_twin_;

    bool auto_login_ = false;
    bool auto_add_lan_friends_ = false;
    int os_bits_ = 32;
    bool started_by_autostart_ = false;
    bool registered_user_ = false;
    // Raised by the presence listener thread, read by others.
    std::atomic<int> lan_member_count_{1};
    QString download_dir_;
    bool show_home_guide_ = true;
    bool show_main_help_ = true;
    bool show_printer_help_ = true;
    bool show_warehouse_guide_ = true;
    int auto_sync_choice_ = 0;
};
