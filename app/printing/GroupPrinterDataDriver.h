#pragma once
// The printers published to the user's groups, one record per printer and group, read from the web API
// ("group/list_print/") for every cached group; the question the owner's client asks before it prints a
// member's job ("group/print_verify/"); installing a group printer as a virtual printer through DKprinter (at
// sign-in automatically for the preset group); and the writing side: publishing the user's own printers to
// groups, withdrawing them, renaming them and changing their remark, each followed by the notice
// "GROUP_PRINTER,20" to the groups concerned. One per process; web calls wait on the calling thread, so the
// callers are workers.

#include "printing/DataDriverBase.h"
#include "printing/GroupPrinterRecord.h"

#include "Printing.h"
#include "core/records/SharePrint.h"
#include "core/records/UserInformation_Model.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// One group of the printer page with the printers that other machines publish to it.
struct PrinterGroupEntry {
    int gid = 0;
    std::string name;
    QList<PrinterRowData> printers;
};

class GroupPrinterDataDriver : public DataDriverBase {
public:
    // What the driver starts and looks at on this machine. Empty members: the process launcher, the print
    // service's queues and the program folder.
    struct Calls {
        std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> launch;
        std::function<std::vector<PrinterEntry>()> local_queues;
        QString program_folder;
    };
    enum class Load { Done, Failed, Busy };

    static GroupPrinterDataDriver* instance();
    void set_calls(Calls calls);

    void clear();
    void replace_printers(const QList<GroupPrinterRecord>& printers);
    void printers(QList<GroupPrinterRecord>& out);

    // Reads the printers of every cached group. When at least one group answered, the cache becomes what the
    // answering groups list plus the records kept for the groups whose call failed; when none answered it stays.
    // True when one group answered; true at once while another load runs.
    bool load_group_printers();
    // The same, telling a load that found another one running (Busy) from one that was done.
    Load load();

    // Whether the requester (web user id) may print on the publisher's printer (key, machine): status 1 gives
    // text "0" and the right in type; another status text "1"; an unreadable reply leaves both as they were.
    bool print_verify(const std::string& puid, const std::string& code, const std::string& mid,
                      const std::string& uid, std::string& text, int& type);

    // The right of a group member (account) on the user's printer (key) of this machine, for the peer engine:
    // 1 print at once, 2 hold in the queue, 0 refused (no such member, or the web API said no).
    int group_print_right(const std::string& sender, const std::string& code);
    // The online instances of all cached group members, for binding connections to them.
    static std::vector<UserInformation_Model> group_member_instances();

    // The groups that hold a printer the user published, each once, in list order.
    void own_printer_group_ids(QList<int>& out);
    // Every cached group with the printers that other machines publish to it.
    void collect_page_entries(QList<PrinterGroupEntry>& out);
    // The local printers with their printer keys (earlier versions' "Duvrekprinter" printers left out).
    void local_printers(QList<PrinterRowData>& out);

    // At sign-in, for the preset group joined (0: none): the one printer another machine publishes to it is
    // installed, or asked for with the default answer when its owner wants a question answered first.
    bool auto_install_group_printer(int gid);
    // Starts DKprinter for the record unless a local printer already has its driver key. True when started.
    bool install_group_printer(const GroupPrinterRecord& record);
    // The driver key a virtual printer of that publisher's printer gets.
    static std::string virtual_driver_key(const std::string& account, const std::string& code);

    // group/save_print/ (add or modify) and group/del_print/; true on status 1.
    bool save_group_printer(const GroupPrinterRecord& record, bool add);
    bool add_group_printer(const GroupPrinterRecord& record) { return save_group_printer(record, true); }
    bool modify_group_printer(const GroupPrinterRecord& record) { return save_group_printer(record, false); }
    bool delete_group_printer(const GroupPrinterRecord& record);

    // The sharing dialog's groups (role 1) and, of them, those that hold the printer with their rights; only
    // the user's own records count.
    void collect_share_groups(const std::string& code, QList<UserInformation_Model>& all,
                              QList<UserInformation_Model>& granted, QList<FilePermission>& rights);
    // The groups that hold the user's printer, by type: 1 to direct, any other to queue.
    void split_groups_by_type(const std::string& code, QList<UserInformation_Model>& direct,
                              QList<UserInformation_Model>& queue);
    // Brings the printer's records in line with the group entries of its permissions (account: group id,
    // right: type), reloads and tells the groups that changed.
    void publish_to_groups(const SharePrint& share);
    // Deletes the printer's records of the share's group entries, reloads and tells those groups.
    void withdraw_from_groups(const SharePrint& share);
    // Every own record of the printer key gets the new name (remark) and each changed group is told.
    void rename_group_printer(const std::string& old_name, const std::string& new_name, const std::string& code);
    void set_group_printer_remark(const std::string& old_remark, const std::string& new_remark,
                                  const std::string& code);

private:
    GroupPrinterDataDriver() = default;
    Calls calls();
    UserInformation_Model own_record() const;
    // The cached records of own's printer with this key (own: publisher and machine key).
    QList<GroupPrinterRecord> own_records(const UserInformation_Model& own, const std::string& code);
    // Reads the records again, then tells each changed group once.
    void reload_and_tell(const QList<int>& changed);
    Load load_locked();
    // Every own record of the key changes by `change`; the changed groups are told.
    void change_own_records(const std::string& code, const std::function<bool(GroupPrinterRecord&)>& change);

    std::mutex load_mutex_;
    std::mutex cache_mutex_;
    QList<GroupPrinterRecord> printers_;
    std::mutex calls_mutex_;
    Calls calls_;
};
