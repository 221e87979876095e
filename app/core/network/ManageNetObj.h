#pragma once
// The network manager: this client's identity on the network, its settings, the login and network flags, and
// the lists that the peer engine and the pages share (friends, LAN peers, downloads, shares, printers,
// transfers), each under its own non-recursive mutex. One per program, made and kept by the main window.
//
// Lock rules: whoever walks or changes a list through its accessor holds that list's mutex for the whole walk;
// lookups take the mutex themselves and work on a copy, so they must not be called with it held; no operation
// holds two list mutexes at once, and none holds one while it calls out.

#include "LoadTimeFile.h"
#include "LocalNetwork.h"
#include "core/records/ShareFile.h"
#include "core/records/SharePrint.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/UserSharePrint.h"
#include "qt/WebCall.h"
#include "qt/DK_Stting.h"
#include "core/records/TransferRecord.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DynamicLibrary;

class ManageNetObj {
public:
    // What the manager takes from the machine and the service; tests replace any of them.
    struct Services {
        std::function<std::vector<NetworkInterfaceInfo>()> interfaces;
        std::function<void(int milliseconds)> sleep;
        QString web_base;          // the web API's base address
        std::string bind_address;  // when set, the client's own address (several copies on one machine)
        std::string machine_key;   // when set, replaces the CPU id in the client-instance id
        WebCall::Limits web_limits;
        // The machine's computer name; empty: the host name.
        std::string computer_name;
        // Defaults: the running machine and the service configuration.
        static Services from_machine();
    };

    static constexpr int kDiscoveryTries = 5;
    static constexpr int kDiscoveryPauseMs = 3000;

    ManageNetObj();
    explicit ManageNetObj(Services services);
    ~ManageNetObj();
    ManageNetObj(const ManageNetObj&) = delete;
    ManageNetObj& operator=(const ManageNetObj&) = delete;

    // Start-up: finds the address and MAC (5 tries, a pause after each failure), posts the usage record, builds
    // the identity, reads and writes the settings. 0 also when no network was found (is_network_ok() tells);
    // 3 when the identity, 5 when the settings step failed.
    int init();

    bool is_network_ok() const { return network_ok_.load(); }
    bool is_logging_in() const { return logging_in_.load(); }
    void set_logging_in(bool on) { logging_in_.store(on); }
    // Peers are served only while a user is signed in; the login sequence sets this, the logout path clears it.
    bool is_signed_in() const { return signed_in_.load(); }
    void set_signed_in(bool on) { signed_in_.store(on); }
    void bump_list_version();
    int list_version() const { return list_version_.load(); }
    void set_current_account(const char* text);
    void set_selected_contact(const char* text);
    void restore_local_instance_id();
    void restore_local_nickname();
    // The own record itself, for the thread that owns it (login, logout). Other threads read it with
    // my_user_info_copy, and a writer that may race them replaces it with set_my_user_info.
    UserInformation_Model& my_user_info() { return my_user_info_; }
    UserInformation_Model my_user_info_copy();
    void set_my_user_info(const UserInformation_Model& record);
    // The settings made by init (null before).
    DK_Stting* get_setting() { return setting_.get(); }
    // Posts the usage record and waits (bounded) for the reply, which is only printed. Always true.
    bool post_usage_record(const std::string& version_text, const std::string& ip, const std::string& mac);

    std::string instance_id() const { return instance_id_; }
    std::string local_instance_id() const { return local_instance_id_; }
    std::string computer_name() const { return computer_name_; }
    std::string broadcast_address() const { return broadcast_address_; }
    QString local_address() const { return QString::fromStdString(ip_); }
    std::string mac_text() const { return mac_; }

    // "3.3.8.1.0.0" for 338100: the six digits, each but the last followed by a point.
    static std::string version_text(int version_number);
    // "@C++" + version / 100 + "|" + machine key.
    static std::string client_instance_id(int version_number, const std::string& machine_key);
    // The usage form: ver, clientIdentifie (the MAC) and md5str, the MD5 hex of version text + MAC + salt.
    static WebCall::Fields usage_record_fields(const std::string& version_text, const std::string& mac);

    // Address, MAC and broadcast address of this machine; sets the broadcast address. True when an address
    // was found (the MAC may still be empty).
    bool get_ip_and_mac(std::string& ip, std::string& mac);
    std::string mac_for_ip(const std::string& ip);
    std::string any_mac();
    // The system's name (blanks as "_") and word size. 0.
    int os_name(std::string& name, int* bits);

    // Lists. Each accessor hands out the manager's own list; hold its mutex while using it.
    std::list<UserInformation_Model>& friend_list() { return friend_list_; }
    std::list<UserInformation_Model>& lan_user_list() { return lan_user_list_; } // under the friend-list mutex
    std::list<QString>& download_list() { return download_list_; }               // under the download mutex
    // Drops the shares whose path has gone first; the share-file mutex is the caller's.
    std::list<ShareFile>& share_file_list();
    std::list<SharePrint>& share_print_list() { return share_print_list_; }
    std::list<UserSharePrint>& friend_print_list() { return friend_print_list_; }
    std::list<TransferRecord>& transfer_list() { return transfer_list_; }

    void lock_friend_list() { friend_mutex_.lock(); }
    void unlock_friend_list() { friend_mutex_.unlock(); }
    void lock_share_file_list() { share_file_mutex_.lock(); }
    void unlock_share_file_list() { share_file_mutex_.unlock(); }
    void lock_share_print_list() { printer_mutex_.lock(); }
    void unlock_share_print_list() { printer_mutex_.unlock(); }
    void lock_transfer_list() { transfer_mutex_.lock(); }
    void unlock_transfer_list() { transfer_mutex_.unlock(); }
    void lock_download_list() { download_mutex_.lock(); }
    void unlock_download_list() { download_mutex_.unlock(); }
    std::mutex& print_log_mutex() { return print_log_mutex_; }
    std::mutex& pipe_log_mutex() { return pipe_log_mutex_; }

    // Lookups: each takes its list's mutex.
    bool find_friend(UserInformation_Model& record);
    std::string friend_nickname(std::string account);
    bool is_friend_machine(std::string machine_key);
    UserInformation_Model friend_by_machine(std::string machine_key);
    UserInformation_Model friend_by_account(std::string account);
    bool instance_and_ip_by_machine(std::string machine_key, std::string* instance, std::string* ip);
    // A friend's instance went offline. The caller holds the friend-list mutex.
    bool drop_friend_instance(std::string account, std::string instance);
    void copy_friend_list(std::list<UserInformation_Model>& out);
    // A friend's printer announcement: replaces the entries of the same owner and printer name, and keeps the
    // new one only while it is shared. Takes the printer mutex.
    void update_friend_print_share(const UserSharePrint& printer);
    // A friend's instance signed out: drops that owner's printers of the instance and those without an
    // instance. Takes the printer mutex; the number removed.
    int drop_friend_printers(const std::string& account, const std::string& instance);
    void copy_share_print_list(std::list<SharePrint>& out);
    std::list<ShareFile> find_share_files(std::string owner);
    bool share_grants_friend(std::string path, std::string account);
    bool has_unfinished_transfer();
    bool is_downloading(const QString& name);
    void add_download(const QString& name);
    void remove_download(const QString& name);

    // List files of the data folder: printlist.dk, sharelist.dk, translist.dk. Older layouts are read and
    // migrated; every write replaces the whole file through a temporary file, so a crash keeps the old one.
    // Loading runs before other threads use the manager and takes no lock.
    bool load_print_list();
    // Takes the printer mutex itself; false when the file could not be replaced (the old one stays).
    bool save_print_list();
    // Saves on a thread of its own; the manager waits for it before it goes.
    bool save_print_list_async();
    bool load_share_list();
    // The caller holds the share-file mutex when other threads may touch the list.
    bool save_share_list();
    bool replace_share_files(const std::list<ShareFile>& shares);
    void load_transfer_list();
    // Takes the transfer mutex for its copy: call it with the mutex released.
    void save_transfer_list();
    void mark_transfer_record(std::string key, int value);
    // A listed job the library never took: no report will come, so the entry shows the break ("传输中断") and is
    // saved, to be resumed. Call it with the transfer mutex released.
    void mark_transfer_not_started(const std::string& key);
    void update_transfer_record(TransferRecord record);

    // Messages to friends' clients. Through the call server's relay to one instance of an account: always true.
    bool send_server_message(std::string account, std::string instance, std::string text);
    // Over a new peer connection to the address; the connection is left to the library's idle cleanup.
    bool send_lan_message(std::string ip, std::string text);
    // Announces one own shared printer to every online instance (but this one) of every account it grants.
    void announce_shared_printers(SharePrint printer);
    // "printshare," + the announcement archive + ",".
    static std::string announcement_message(const SharePrint& printer);
    // The connection library the messages go through; null (the default) is the program's own.
    void set_cont_module(const DynamicLibrary* module) { cont_module_.store(module); }

    // One line each (time stamp, CR LF, the 8-bit text, CR LF) to LOG_TEXT/pipelinelist.dk and
    // LOG_TEXT/printerlist.dk; the folder is made again when it went. Always true.
    bool write_pipe_log(std::string text);
    bool write_print_log(std::string text);
    static std::string log_line(const std::string& text);

    QString web_base() const { return services_.web_base; }
    WebCall::Limits web_limits() const { return services_.web_limits; }

    // Rewrites loadtime.dk with its hours, minutes and date and the given restart flag, under the record's lock
    // (LoadTimeFile), which it waits for within lock_wait_ms. The program never makes the record, the watchdog
    // does: a missing one is left missing, and so is a damaged one (the watchdog replaces it). still_wanted, when
    // given, is asked with the lock held; false writes nothing (Cancelled).
    enum class FlagWrite { Written, NoRecord, Damaged, Busy, Failed, Cancelled };
    static FlagWrite write_restart_flag(const QString& path, bool restart,
                                        const std::function<bool()>& still_wanted = {},
                                        int lock_wait_ms = LoadTimeFile::kLockWaitMs,
                                        const LoadTimeFile::Seams& seams = {});
    static QString loadtime_path();
    // The same with a plain answer: true when written or when there is no record yet.
    bool write_loadtime(bool restart);
    static bool write_loadtime(const QString& path, bool restart);

private:
    void drop_missing_shares();

    Services services_;

    std::mutex friend_mutex_;
    std::mutex share_file_mutex_;
    std::mutex printer_mutex_;
    std::mutex transfer_mutex_;
    std::mutex print_log_mutex_;
    std::mutex pipe_log_mutex_;
    std::mutex download_mutex_;
    // One transfer-list save at a time, so an older copy never lands after a newer one.
    std::mutex transfer_save_mutex_;
    std::mutex async_mutex_;
    std::condition_variable async_done_;
    int async_saves_ = 0;
    // Guards the own record for my_user_info_copy and set_my_user_info.
    std::mutex own_mutex_;

    std::atomic<bool> logging_in_{false};
    std::atomic<bool> network_ok_{true};
    std::atomic<bool> signed_in_{false};
    std::atomic<int> list_version_{0};

    std::string instance_id_;
    std::string local_instance_id_;
    std::string computer_name_;
    std::string current_account_;
    std::string selected_contact_;
    std::string broadcast_address_;
    std::string ip_;
    std::string mac_;

    std::list<UserInformation_Model> friend_list_;
    std::list<UserInformation_Model> lan_user_list_;
    std::list<QString> download_list_;
    std::list<ShareFile> share_file_list_;
    std::list<SharePrint> share_print_list_;
    std::list<UserSharePrint> friend_print_list_;
    std::list<TransferRecord> transfer_list_;

    std::unique_ptr<DK_Stting> setting_;
    UserInformation_Model my_user_info_;
    std::atomic<const DynamicLibrary*> cont_module_{nullptr};
};
