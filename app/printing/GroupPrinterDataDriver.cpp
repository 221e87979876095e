/*
 * Keeps the printers shared in the user's groups, read group by group from the web API, and builds
 * on that list the page entries, the installation of a group printer and the publishing of the
 * user's own ones. load_mutex_ admits one refresh at a time, while cache_mutex_ is held only to
 * copy or swap the list, so readers are not held up by web calls. Groups and members come from the
 * cache of GroupDataDriver, which has to be loaded first: with no group there, a refresh empties
 * the printer list. Changes to the user's printers are sent to the web API, and the online members
 * of the groups concerned are then notified.
 */
#include "printing/GroupPrinterDataDriver.h"

#include "ProcessCounter.h"
#include "ProgramLauncher.h"
#include "ProgramNames.h"
#include "TextSplit.h"
#include "core/TraceLog.h"
#include "core/network/ManageNetObj.h"
#include "core/services/WebJson.h"
#include "qt/WebCall.h"
#include "print/PrinterInstallArgument.h"
#include "printing/GroupDataDriver.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace {

// Sent after printer records of a group were added, changed or deleted; joining a group sends code
// 10 instead.
const char* const kPrinterNotice = "GROUP_PRINTER,20";

// Record texts are held in GBK, while the web forms are filled with UTF-8.
QByteArray utf8_of(const std::string& local)
{
    return from_gbk(local).toUtf8();
}

QByteArray decimal(int value)
{
    return QByteArray::number(value);
}

// For literals of this source, which are UTF-8, where the receiver expects GBK.
std::string local(const char* utf8)
{
    return to_gbk(QString::fromUtf8(utf8));
}

void append_once(QList<int>& ids, int gid)
{
    if (!ids.contains(gid))
        ids.append(gid);
}

} // namespace

GroupPrinterDataDriver* GroupPrinterDataDriver::instance()
{
    static GroupPrinterDataDriver* const driver = new GroupPrinterDataDriver;
    return driver;
}

void GroupPrinterDataDriver::set_calls(Calls calls)
{
    std::lock_guard<std::mutex> lock(calls_mutex_);
    calls_ = std::move(calls);
}

GroupPrinterDataDriver::Calls GroupPrinterDataDriver::calls()
{
    // Works on a copy, as the group driver does, so no lock is held while a program is launched or
    // the queues are listed. The folder default is worked out at each call and so follows a later
    // change of application_folder.
    Calls calls;
    {
        std::lock_guard<std::mutex> lock(calls_mutex_);
        calls = calls_;
    }
    if (!calls.launch)
        calls.launch = [](const std::string& program, const std::vector<std::string>& arguments) {
            return start_detached(program, arguments);
        };
    if (!calls.local_queues)
        calls.local_queues = [] { return printing().list_printer_entries(); };
    if (calls.program_folder.isEmpty()) {
        calls.program_folder = application_folder;
        if (calls.program_folder.isEmpty() && QCoreApplication::instance() != nullptr)
            calls.program_folder = QCoreApplication::applicationDirPath();
    }
    return calls;
}

UserInformation_Model GroupPrinterDataDriver::own_record() const
{
    ManageNetObj* net = network();
    // Without a network manager the caller gets a default record, which is why several callers
    // test the web user id for being empty before they compare it.
    return net != nullptr ? net->my_user_info_copy() : UserInformation_Model();
}

void GroupPrinterDataDriver::clear()
{
    std::lock_guard<std::mutex> lock(cache_mutex_);
    printers_.clear();
}

void GroupPrinterDataDriver::replace_printers(const QList<GroupPrinterRecord>& printers)
{
    std::lock_guard<std::mutex> lock(cache_mutex_);
    printers_ = printers;
}

void GroupPrinterDataDriver::printers(QList<GroupPrinterRecord>& out)
{
    std::lock_guard<std::mutex> lock(cache_mutex_);
    out = printers_;
}

bool GroupPrinterDataDriver::load_group_printers()
{
    // Busy counts as success, because another thread is already reading. The cache may therefore
    // still hold the old list when this returns true.
    return load() != Load::Failed;
}

GroupPrinterDataDriver::Load GroupPrinterDataDriver::load()
{
    // A second caller turns back at once instead of queuing up for another round of web calls.
    std::unique_lock<std::mutex> running(load_mutex_, std::try_to_lock);
    if (!running.owns_lock())
        return Load::Busy;
    busy_.store(true);
    const Load result = load_locked();
    busy_.store(false);
    return result;
}

// The caller must hold load_mutex_. One web call is made for each group, and readers keep getting
// the old list until the new one is complete.
GroupPrinterDataDriver::Load GroupPrinterDataDriver::load_locked()
{
    QList<int> ids;
    GroupDataDriver::instance()->group_ids(ids);
    const std::string uid = own_record().web_uid();

    QList<GroupPrinterRecord> old;
    printers(old);
    // Without a group there are no group printers: a user who left his last group must not keep seeing them.
    // (A failed group load keeps the groups it had, so an empty list is a real one.)
    if (ids.isEmpty()) {
        // The change flag is raised only if something was dropped, so repeated refreshes without a
        // group do not signal a change each time.
        if (!old.isEmpty()) {
            replace_printers({});
            changed_.store(true);
        }
        touch_last_update();
        return Load::Done;
    }
    QList<GroupPrinterRecord> fresh;
    // Becomes true with the first group that answers. If group 5 answers with two printers and
    // group 7 fails with three known from before, the new list has five records and the result is
    // Done. If both fail, the cache is not touched and the result is Failed.
    bool answered = false;
    for (int gid : ids) {
        const QByteArray body = WebCall::form_body({{"gid", decimal(gid)}, {"uid", utf8_of(uid)}});
        const WebJson reply(data_driver_post(QStringLiteral("group/list_print/"), body));
        if (!reply.status_is_one()) {
            // A group whose call failed keeps what was read for it before.
            for (const GroupPrinterRecord& record : old) {
                if (record.gid() == gid)
                    fresh.append(record);
            }
            continue;
        }
        answered = true;
        for (const Json::Value& element : WebJson::array_of(reply.root(), "print_list")) {
            if (element.isObject())
                fresh.append(GroupPrinterRecord::from_json(gid, element));
        }
    }
    // Replaced also when every answer was empty, so a printer withdrawn everywhere disappears.
    if (answered) {
        // The list is swapped before the flag is raised, so whoever sees the flag finds the new
        // records.
        replace_printers(fresh);
        changed_.store(true);
    }
    touch_last_update();
    return answered ? Load::Done : Load::Failed;
}

// There are three outcomes: a reply that cannot be parsed gives false and leaves text alone, a
// refusal gives false with text "1", and a grant gives true with text "0" and the type filled in.
// Here puid and mid belong to the printer's owner, uid to the person who wants to print.
bool GroupPrinterDataDriver::print_verify(const std::string& puid, const std::string& code, const std::string& mid,
                                          const std::string& uid, std::string& text, int& type)
{
    const QByteArray body = WebCall::form_body(
        {{"puid", utf8_of(puid)}, {"code", utf8_of(code)}, {"mid", utf8_of(mid)}, {"uid", utf8_of(uid)}});
    const WebJson reply(data_driver_post(QStringLiteral("group/print_verify/"), body));
    if (!reply.parsed())
        return false;
    if (!reply.status_is_one()) {
        text = "1";
        return false;
    }
    text = "0";
    type = WebJson::int_of(reply.root(), "type");
    return true;
}

// Asked on the owner's side: the sender's account is turned into a web user id through the cached
// groups, and the web API then decides whether that user may print on this machine's printer. The
// result 0 means no right.
int GroupPrinterDataDriver::group_print_right(const std::string& sender, const std::string& code)
{
    UserInformation_Model member;
    GroupDataDriver::instance()->find_member_by_email(sender, member);
    const UserInformation_Model own = own_record();
    // find_member_by_email leaves member as it was when nobody matches, so comparing the account
    // again is what detects a miss.
    if (sender.empty() || member.account() != sender || member.web_uid().empty() || own.web_uid().empty())
        return 0;
    std::string text;
    int type = 0;
    if (!print_verify(own.web_uid(), code, own.machine_key(), member.web_uid(), text, type) || text != "0")
        return 0;
    // Type 1 gives all rights; any other granted type allows browsing only.
    return type == 1 ? FilePermission::kAllRights : FilePermission::kBrowseOnly;
}

std::vector<UserInformation_Model> GroupPrinterDataDriver::group_member_instances()
{
    // A member of two groups is listed twice, and the user's own client is not left out.
    std::vector<UserInformation_Model> instances;
    QList<GroupRecord> groups;
    GroupDataDriver::instance()->groups(groups);
    for (const GroupRecord& group : groups) {
        for (const UserInformation_Model& member : group.members()) {
            if (member.state() == 1 && !member.instance_id().empty())
                instances.push_back(member);
        }
    }
    return instances;
}

void GroupPrinterDataDriver::own_printer_group_ids(QList<int>& out)
{
    out.clear();
    const std::string uid = own_record().web_uid();
    QList<GroupPrinterRecord> copy;
    printers(copy);
    for (const GroupPrinterRecord& record : copy) {
        // An empty own id would otherwise match records that have no owner id. Two printers shared
        // in group 5 still give the number 5 once.
        if (!uid.empty() && record.puid() == uid)
            append_once(out, record.gid());
    }
}

void GroupPrinterDataDriver::collect_page_entries(QList<PrinterGroupEntry>& out)
{
    out.clear();
    const std::string machine = own_record().machine_key();
    QList<GroupRecord> groups;
    GroupDataDriver::instance()->groups(groups);
    QList<GroupPrinterRecord> copy;
    printers(copy);
    for (const GroupRecord& group : groups) {
        PrinterGroupEntry entry;
        entry.gid = group.gid();
        entry.name = group.name();
        for (const GroupPrinterRecord& record : copy) {
            // Leaves out this machine's printers by machine key, not by user, so a printer the
            // same user shares from another computer is still listed.
            if (record.gid() != group.gid() || record.mid() == machine)
                continue;
            PrinterRowData row = record.to_row();
            // The row starts with state 3 and gets 2 only if the owner is found in the cached
            // groups and has an instance id.
            row.state = 3;
            UserInformation_Model member;
            GroupDataDriver::instance()->find_member_by_uid(record.puid(), member);
            if (!member.account().empty()) {
                // The same "%" follows the account in virtual_driver_key and in the install
                // argument.
                row.owner_account = member.account() + "%";
                if (!member.instance_id().empty())
                    row.state = 2;
            }
            entry.printers.append(row);
        }
        // A group without printers is added too, with an empty list.
        out.append(entry);
    }
}

void GroupPrinterDataDriver::local_printers(QList<PrinterRowData>& out)
{
    out.clear();
    for (const PrinterEntry& entry : calls().local_queues()) {
        // A queue without a printer description has no key to be found by.
        if (entry.make_and_model.empty())
            continue;
        PrinterRowData row;
        // The description is preferred and the queue name used when it is empty; either is
        // converted from UTF-8 to the local code page.
        row.printer_name = to_gbk(QString::fromStdString(entry.description.empty() ? entry.name : entry.description));
        row.colour_mode = entry.colour;
        row.driver_key = printer_key_from_model(entry.make_and_model);
        // Compares the part of the key before the first "#". Keys beginning with "VLprinter" pass,
        // and they must, because install_group_printer looks for them in this list.
        if (split_text(row.driver_key, '#').front() == "Duvrekprinter")
            continue;
        out.append(row);
    }
}

// Account "ann@x" and code "Laser 10" give "VLprinter#ann@x%#Laser_10". The result has to equal
// the driver key of an installed queue character by character, or install_group_printer would not
// notice that the printer is there already.
std::string GroupPrinterDataDriver::virtual_driver_key(const std::string& account, const std::string& code)
{
    std::string key = "VLprinter#" + account + "%#" + code;
    std::replace(key.begin(), key.end(), ' ', '_');
    return key;
}

bool GroupPrinterDataDriver::install_group_printer(const GroupPrinterRecord& record)
{
    UserInformation_Model member;
    GroupDataDriver::instance()->find_member_by_uid(record.puid(), member);
    // Stops when the owner is not in the cached groups, since member then stays blank, and for
    // accounts of one or two characters.
    if (member.account().size() <= 2)
        return false;
    const std::string key = virtual_driver_key(member.account(), record.code());
    QList<PrinterRowData> installed;
    local_printers(installed);
    for (const PrinterRowData& row : installed) {
        // An installed printer also returns false, so false does not have to mean an error.
        if (row.driver_key == key) {
            trace_log_instance()->write(local("群打印机已安装，无需重复安装"));
            return false;
        }
    }
    const Calls call = calls();
    const std::string argument =
        printer_install_argument(member.account() + "%", record.code(), record.color(), record.name(), call.program_folder);
    std::printf("#####执行安装打印参数：%s\n", argument.c_str());
    std::fflush(stdout);
    const std::string program =
        (call.program_folder + QLatin1Char('/')).toStdString() + ProcessCounter::linux_name(program_names::kPrinterProgram);
    // The program runs detached by default, so the result tells about its start and not about the
    // installation.
    return call.launch(program, {argument});
}

bool GroupPrinterDataDriver::auto_install_group_printer(int gid)
{
    {
        // Waits for a refresh that runs, so the decision below sees this sign-in's records.
        std::lock_guard<std::mutex> running(load_mutex_);
        busy_.store(true);
        load_locked();
        busy_.store(false);
    }
    // Group number 0 asks for the refresh alone.
    if (gid == 0)
        return false;
    const std::string machine = own_record().machine_key();
    QList<GroupPrinterRecord> copy;
    printers(copy);
    QList<GroupPrinterRecord> candidates;
    // Printers of this machine are no candidates, as installing them here would lead back to the
    // same computer.
    for (const GroupPrinterRecord& record : copy) {
        if (record.gid() == gid && record.mid() != machine)
            candidates.append(record);
    }
    // Goes on only with exactly one candidate; with two, nothing here tells which one is wanted.
    if (candidates.size() != 1)
        return false;
    const GroupPrinterRecord& record = candidates.front();
    // Auth 1 installs at once. Auth -1 depends on the type: 1 sends the owner a request first,
    // anything else installs. Other auth values do nothing, yet the result is still true, so true
    // means that a single candidate was found and not that it was installed.
    if (record.auth() == 1) {
        install_group_printer(record);
    } else if (record.auth() == -1) {
        if (record.auth_type() == 1)
            PrinterVerificationDataDriver::instance()->go_auth(record.puid(), local("请通过验证，谢谢了"));
        else
            install_group_printer(record);
    }
    return true;
}

bool GroupPrinterDataDriver::save_group_printer(const GroupPrinterRecord& record, bool add)
{
    // The flag is "1" for a new record and "2" for a changed one. The owner's id travels as "uid",
    // although the record calls it puid.
    const QByteArray body = WebCall::form_body({{"flag", add ? "1" : "2"},
                                                {"uid", utf8_of(record.puid())},
                                                {"name", utf8_of(record.name())},
                                                {"code", utf8_of(record.code())},
                                                {"mid", utf8_of(record.mid())},
                                                {"remark", utf8_of(record.remark())},
                                                {"type", decimal(record.type())},
                                                {"color", decimal(record.color())},
                                                {"gid", decimal(record.gid())}});
    return WebJson::status_is_one(data_driver_post(QStringLiteral("group/save_print/"), body));
}

bool GroupPrinterDataDriver::delete_group_printer(const GroupPrinterRecord& record)
{
    // Group, owner, printer code and machine pick out the record; name, type and colour are not
    // needed.
    const QByteArray body = WebCall::form_body({{"gid", decimal(record.gid())},
                                                {"uid", utf8_of(record.puid())},
                                                {"code", utf8_of(record.code())},
                                                {"mid", utf8_of(record.mid())}});
    return WebJson::status_is_one(data_driver_post(QStringLiteral("group/del_print/"), body));
}

// Fills all with the groups in which the user has role 1, and granted with those where this
// machine already shares the printer. Each entry of rights belongs to the entry of granted at the
// same position, so the two must be appended together. The lists are not cleared first.
void GroupPrinterDataDriver::collect_share_groups(const std::string& code, QList<UserInformation_Model>& all,
                                                  QList<UserInformation_Model>& granted,
                                                  QList<FilePermission>& rights)
{
    const UserInformation_Model own = own_record();
    QList<GroupRecord> groups;
    GroupDataDriver::instance()->groups(groups);
    QList<GroupPrinterRecord> copy;
    printers(copy);
    for (const GroupRecord& group : groups) {
        if (group.role() != 1)
            continue;
        // Only the user's own record counts: another member's printer of the same model has the same key.
        for (int i = 0; i < copy.size(); ++i) {
            const GroupPrinterRecord& record = copy[i];
            if (record.gid() == group.gid() && record.code() == code
                && record.is_own(own.web_uid(), own.machine_key())) {
                granted.append(group.as_contact());
                rights.append(record.as_permission());
                // Removing the element ends the life of the reference record, so it is used before
                // this and the loop is left right after.
                copy.removeAt(i);
                break;
            }
        }
        all.append(group.as_contact());
    }
}

// Sorts the groups in which this machine shares the printer by the type of the record: 1 goes to
// direct, everything else to queue. The user's role does not matter here, unlike in
// collect_share_groups.
void GroupPrinterDataDriver::split_groups_by_type(const std::string& code, QList<UserInformation_Model>& direct,
                                                  QList<UserInformation_Model>& queue)
{
    const UserInformation_Model own = own_record();
    QList<GroupRecord> groups;
    GroupDataDriver::instance()->groups(groups);
    QList<GroupPrinterRecord> copy;
    printers(copy);
    for (const GroupRecord& group : groups) {
        for (int i = 0; i < copy.size();) {
            const GroupPrinterRecord& record = copy[i];
            if (record.gid() == group.gid() && record.code() == code
                && record.is_own(own.web_uid(), own.machine_key())) {
                (record.type() == 1 ? direct : queue).append(group.as_contact());
                // The next record moves into position i, so the index must not advance here or
                // that record would be skipped. As the search goes on, a group with two matching
                // records is added twice.
                copy.removeAt(i);
                continue;
            }
            ++i;
        }
    }
}

// Returns copies, so callers may edit the records or strike them off without touching the cache.
QList<GroupPrinterRecord> GroupPrinterDataDriver::own_records(const UserInformation_Model& own,
                                                               const std::string& code)
{
    QList<GroupPrinterRecord> copy;
    printers(copy);
    QList<GroupPrinterRecord> own_ones;
    for (const GroupPrinterRecord& record : copy) {
        if (record.is_own(own.web_uid(), own.machine_key()) && record.code() == code)
            own_ones.append(record);
    }
    return own_ones;
}

void GroupPrinterDataDriver::reload_and_tell(const QList<int>& changed)
{
    {
        // Waits for the lock instead of giving up as load() does: a refresh already running may
        // have read its groups before the change was made. The lock is released before the notices
        // go out, as those read the groups again and use the network.
        std::lock_guard<std::mutex> running(load_mutex_);
        load_locked();
    }
    // The own list is read again in any case, but members are told only if at least one change was
    // accepted.
    if (!changed.isEmpty())
        GroupDataDriver::instance()->notify_groups(changed, kPrinterNotice);
}

void GroupPrinterDataDriver::publish_to_groups(const SharePrint& share)
{
    const UserInformation_Model own = own_record();
    const std::string uid = own.web_uid();
    const std::string machine = own.machine_key();
    // Starts as the records that exist now; each chosen group takes its own out, and what remains
    // is deleted. With records in groups 5 and 7 and a choice of 7 and 9, group 7 is kept, 9 added
    // and 5 deleted.
    QList<GroupPrinterRecord> working = own_records(own, share.printer_name());
    QList<int> changed;
    for (const FilePermission& entry : share.permissions()) {
        // Friends are reached by announcements, not through the web API.
        if (entry.account().find('@') != std::string::npos)
            continue;
        // For a group, the account of the permission is the group number written in decimal.
        auto found = std::find_if(working.begin(), working.end(), [&entry](const GroupPrinterRecord& record) {
            return std::to_string(record.gid()) == entry.account();
        });
        if (found != working.end()) {
            // Copied first, because erase invalidates the iterator.
            GroupPrinterRecord record = *found;
            working.erase(found);
            // An unchanged right costs no web call and causes no notice.
            if (record.type() != entry.right()) {
                record.set_type(entry.right());
                if (modify_group_printer(record))
                    changed.append(record.gid());
            }
            continue;
        }
        GroupPrinterRecord record;
        record.set_gid(decimal_or_zero(entry.account()));
        record.set_color(share.colour_mode());
        record.set_mid(machine);
        // Name and code both start as the printer name. The code is what later calls search by,
        // while rename_group_printer changes the name alone.
        record.set_name(share.printer_name());
        record.set_code(share.printer_name());
        record.set_puid(uid);
        record.set_type(entry.right());
        if (add_group_printer(record))
            changed.append(record.gid());
    }
    // The groups no longer chosen.
    for (const GroupPrinterRecord& record : working) {
        if (delete_group_printer(record))
            changed.append(record.gid());
    }
    reload_and_tell(changed);
}

// Deletes only the records of groups named in the share's permissions; unlike in
// publish_to_groups, records in other groups stay.
void GroupPrinterDataDriver::withdraw_from_groups(const SharePrint& share)
{
    QList<GroupPrinterRecord> working = own_records(own_record(), share.printer_name());
    QList<int> changed;
    for (const FilePermission& entry : share.permissions()) {
        if (entry.account().find('@') != std::string::npos)
            continue;
        auto found = std::find_if(working.begin(), working.end(), [&](const GroupPrinterRecord& record) {
            return std::to_string(record.gid()) == entry.account() && record.code() == share.printer_name();
        });
        if (found == working.end())
            continue;
        const GroupPrinterRecord record = *found;
        // Struck off so that a repeated entry for the same group does not delete this record
        // twice.
        working.erase(found);
        if (delete_group_printer(record))
            changed.append(record.gid());
    }
    reload_and_tell(changed);
}

void GroupPrinterDataDriver::change_own_records(const std::string& code,
                                                const std::function<bool(GroupPrinterRecord&)>& change)
{
    // Shared by all passes, so the groups are not read again once a read has succeeded.
    bool reload = true;
    for (GroupPrinterRecord& record : own_records(own_record(), code)) {
        // The callback edits the copy and returns whether anything differs. Only then is the
        // record sent, and only an accepted change is announced to its group.
        if (change(record) && modify_group_printer(record))
            GroupDataDriver::instance()->notify_members(record.gid(), kPrinterNotice, &reload);
    }
}

// The first argument is not used: the code alone selects the records, in every group where this
// machine shares the printer. A record that already has the name is skipped without a web call.
void GroupPrinterDataDriver::rename_group_printer(const std::string&, const std::string& new_name,
                                                  const std::string& code)
{
    change_own_records(code, [&new_name](GroupPrinterRecord& record) {
        if (record.name() == new_name)
            return false;
        record.set_name(new_name);
        return true;
    });
}

// Works like renaming, with the remark as the compared and replaced field; the first argument is
// ignored here too.
void GroupPrinterDataDriver::set_group_printer_remark(const std::string&, const std::string& new_remark,
                                                      const std::string& code)
{
    change_own_records(code, [&new_remark](GroupPrinterRecord& record) {
        if (record.remark() == new_remark)
            return false;
        record.set_remark(new_remark);
        return true;
    });
}
