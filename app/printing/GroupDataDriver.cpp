/*
 * Keeps the user's groups, each with its members, in a cache that cache_mutex_ guards, and sends
 * texts to members who are online. A load builds the complete list from the server's replies first
 * and swaps it in with one call, so readers see the old list or the new one. Lookups and notices
 * walk a copy taken through groups(), which keeps the lock free while texts go out. Joining a
 * group goes through the web API, then reloads the cache so that the new group's members can be
 * told.
 */
#include "printing/GroupDataDriver.h"

#include "TextHelpers.h"
#include "TextSplit.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "core/services/WebJson.h"
#include "qt/GbkCodec.h"
#include "qt/LocalCodePage.h"
#include "qt/ProgramFolders.h"
#include "qt/WebCall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// "vl.gs" holds one group number; anything longer is not such a file.
constexpr qint64 kPresetFileBytes = 32;
// Group numbers of preset groups start here.
constexpr int kFirstPresetGroup = 10000;

// The records of a "#"-separated reply: every piece between the status and the piece after the last "#".
bool reply_records(const std::string& reply, std::vector<std::vector<std::string>>& records)
{
    if (reply.empty() || reply[0] == '-')
        return false;
    const std::vector<std::string> pieces = split_text(reply, '#');
    // With "1#5,a#6,b#" the loop takes "5,a" and "6,b"; without the closing "#" the piece "6,b"
    // would count as the tail and be dropped. Writing i + 1 < size() avoids size() - 1, which
    // would wrap around for an empty list.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
        records.push_back(split_text(pieces[i], ','));
    // A reply with a status and no records is a success too, so an empty group list can replace a
    // filled cache.
    return true;
}

} // namespace

GroupDataDriver* GroupDataDriver::instance()
{
    static GroupDataDriver* const driver = new GroupDataDriver;
    return driver;
}

void GroupDataDriver::set_calls(Calls calls)
{
    std::lock_guard<std::mutex> lock(calls_mutex_);
    calls_ = std::move(calls);
}

GroupDataDriver::Calls GroupDataDriver::calls()
{
    // The defaults are filled into a copy and calls_ keeps its empty members. The lock covers only
    // the copying, so a slow server call never holds up set_calls.
    Calls calls;
    {
        std::lock_guard<std::mutex> lock(calls_mutex_);
        calls = calls_;
    }
    if (!calls.user_groups) {
        calls.user_groups = [](const std::string& uid) {
            std::string reply;
            int length = 0;
            SYSTEM_DK().get_user_group_ids(uid, reply, length);
            return reply;
        };
    }
    if (!calls.group_members) {
        calls.group_members = [](int gid) {
            std::string reply;
            int length = 0;
            SYSTEM_DK().get_group_members(gid, reply, length);
            return reply;
        };
    }
    if (!calls.send) {
        calls.send = [this](const std::string& account, const std::string& instance, const std::string& text) {
            if (ManageNetObj* net = network())
                net->send_server_message(account, instance, text);
        };
    }
    return calls;
}

std::string GroupDataDriver::own_web_uid() const
{
    ManageNetObj* net = network();
    return net != nullptr ? net->my_user_info_copy().web_uid() : std::string();
}

void GroupDataDriver::clear()
{
    std::lock_guard<std::mutex> lock(cache_mutex_);
    groups_.clear();
}

void GroupDataDriver::replace_groups(const QList<GroupRecord>& groups)
{
    std::lock_guard<std::mutex> lock(cache_mutex_);
    groups_ = groups;
}

void GroupDataDriver::groups(QList<GroupRecord>& out)
{
    std::lock_guard<std::mutex> lock(cache_mutex_);
    out = groups_;
}

void GroupDataDriver::group_ids(QList<int>& out)
{
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (groups_.isEmpty())
        return;
    out.clear();
    for (const GroupRecord& group : groups_)
        out.append(group.gid());
}

bool GroupDataDriver::parse_groups(const std::string& reply, QList<GroupRecord>& out)
{
    std::vector<std::vector<std::string>> records;
    if (!reply_records(reply, records))
        return false;
    // Cleared only once the reply is accepted: a failed reply leaves the caller's list as it was.
    out.clear();
    for (const std::vector<std::string>& fields : records)
        out.append(GroupRecord::from_fields(fields));
    return true;
}

bool GroupDataDriver::parse_members(const std::string& reply, QList<UserInformation_Model>& out)
{
    std::vector<std::vector<std::string>> records;
    if (!reply_records(reply, records))
        return false;
    out.clear();
    // Members A (online), B (offline), C (online) come out as C, A, B.
    for (std::vector<std::string>& fields : records) {
        // Fields beyond the tenth are not the member's.
        if (fields.size() > 10)
            fields.resize(10);
        const UserInformation_Model member = UserInformation_Model::from_friend_fields(fields);
        // Online members first, the last online one of the reply at the front.
        if (member.state() == 1)
            out.prepend(member);
        else
            out.append(member);
    }
    return true;
}

bool GroupDataDriver::load_groups()
{
    const std::string uid = own_web_uid();
    if (uid.empty())
        return false;
    const Calls call = calls();
    QList<GroupRecord> groups;
    if (!parse_groups(utf8_to_local(call.user_groups(uid)), groups))
        return false;
    // The result of load_members is not looked at: one group whose members could not be read does
    // not fail the whole load.
    for (GroupRecord& group : groups)
        load_members(group);
    replace_groups(groups);
    touch_last_update();
    return true;
}

bool GroupDataDriver::load_members(GroupRecord& group)
{
    QList<UserInformation_Model> members;
    // Asks the server only for positive group numbers. On failure the group keeps the members it
    // came with.
    if (group.gid() <= 0 || !parse_members(utf8_to_local(calls().group_members(group.gid())), members))
        return false;
    group.set_members(members);
    return true;
}

void GroupDataDriver::find_member_by_email(const std::string& account, UserInformation_Model& out)
{
    QList<GroupRecord> copy;
    groups(copy);
    for (const GroupRecord& group : copy) {
        for (const UserInformation_Model& member : group.members()) {
            if (member.account() == account) {
                out = member;
                return;
            }
        }
    }
}

void GroupDataDriver::find_member_by_uid(const std::string& web_uid, UserInformation_Model& out)
{
    QList<GroupRecord> copy;
    groups(copy);
    for (const GroupRecord& group : copy) {
        for (const UserInformation_Model& member : group.members()) {
            if (member.web_uid() == web_uid) {
                out = member;
                return;
            }
        }
    }
}

void GroupDataDriver::collect_members_by_key(const std::string& web_uid, QList<UserInformation_Model>& out)
{
    // When the reload fails, the search goes on with the groups cached before. Matches are
    // appended to out, which is not cleared, and a user found in three groups gives three entries.
    load_groups();
    QList<GroupRecord> copy;
    groups(copy);
    for (const GroupRecord& group : copy) {
        for (const UserInformation_Model& member : group.members()) {
            if (member.web_uid() == web_uid) {
                out.append(member);
                break;
            }
        }
    }
}

bool GroupDataDriver::join_group(int gid, const std::string& web_uid)
{
    const QByteArray body = WebCall::form_body(
        {{"gid", QByteArray::number(gid)}, {"uid", from_gbk(web_uid).toUtf8()}});
    if (!WebJson::status_is_one(data_driver_post(QStringLiteral("group/add_user/"), body)))
        return false;
    // The cache does not hold a group joined just now, so without this reload notify_members would
    // find no group with that number and tell nobody.
    bool reload = true;
    notify_members(gid, "GROUP_PRINTER,10", &reload);
    return true;
}

bool GroupDataDriver::join_group_from_file(int* joined)
{
    QString folder = application_folder;
    if (folder.isEmpty() && QCoreApplication::instance() != nullptr)
        folder = QCoreApplication::applicationDirPath();
    return join_group_from_file(joined, folder);
}

bool GroupDataDriver::join_group_from_file(int* joined, const QString& folder)
{
    // Runs before the file is looked for: the membership test below needs current groups, and the
    // cache is refreshed even when there is no file.
    load_groups();
    QFile file(QDir(folder).filePath(QStringLiteral("vl.gs")));
    if (!QFileInfo::exists(file.fileName()))
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte more than allowed is requested, so 33 bytes read prove the file too long without
    // reading the rest.
    const QByteArray head = file.read(kPresetFileBytes + 1);
    // A longer file is no group number; nor is anything but digits around blanks.
    const int gid = head.size() > kPresetFileBytes ? 0 : decimal_or_zero(head.trimmed().toStdString());
    if (gid < kFirstPresetGroup)
        return true;
    QList<int> ids;
    group_ids(ids);
    if (ids.contains(gid))
        return true;
    const std::string uid = own_web_uid();
    // A failed join still ends in true; the caller learns of a join only from *joined.
    if (!uid.empty() && join_group(gid, uid) && joined != nullptr)
        *joined = gid;
    return true;
}

void GroupDataDriver::send_to(const UserInformation_Model& member, const std::string& text)
{
    std::printf("互联网发送了%s\n", text.c_str());
    calls().send(member.account(), member.instance_id(), text);
}

void GroupDataDriver::notify_members(int gid, const std::string& text, bool* reload)
{
    // A null reload means the cached groups are used as they are. After a failed read the text
    // still goes to the members cached before, and the flag stays true for the next call.
    if (reload != nullptr && *reload)
        *reload = !load_groups();
    QList<GroupRecord> copy;
    groups(copy);
    for (const GroupRecord& group : copy) {
        // With -1, a member who belongs to two groups is sent the text twice.
        if (gid != -1 && group.gid() != gid)
            continue;
        for (const UserInformation_Model& member : group.members()) {
            if (member.state() == 1)
                send_to(member, text);
        }
    }
}

void GroupDataDriver::notify_group(const std::string& web_uid, const std::string& text, bool* reload)
{
    if (reload != nullptr && *reload)
        *reload = !load_groups();
    UserInformation_Model member;
    find_member_by_uid(web_uid, member);
    // The lookup leaves member untouched when nothing matches, so the id is compared again; the
    // test for an empty id keeps a blank record from passing as a match.
    if (!web_uid.empty() && member.web_uid() == web_uid && member.state() == 1)
        send_to(member, text);
}

void GroupDataDriver::notify_groups(const QList<int>& gids, const std::string& text)
{
    // One flag serves the whole loop: for groups 5, 7 and 9 the data is read before 5, and again
    // before 7 only if that first read failed.
    bool reload = true;
    for (int gid : gids)
        notify_members(gid, text, &reload);
}
