#pragma once
// The user's groups and their members, read from the call server; the preset group of the program folder's
// "vl.gs" joined at sign-in through the web API; and the "GROUP_PRINTER,<code>" notices that tell the online
// members of a group (the user's own client included) to read their group data again. One per process; loads
// and web calls wait on the calling thread, so they run on workers.

#include "printing/DataDriverBase.h"
#include "printing/GroupRecord.h"

#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <string>

class GroupDataDriver : public DataDriverBase {
public:
    // How the driver reaches the call server. Empty members: the program's facade and network manager.
    struct Calls {
        // The replies as the facade gives them (UTF-8; empty when the server could not be asked).
        std::function<std::string(const std::string& web_uid)> user_groups;
        std::function<std::string(int gid)> group_members;
        // A text through the call server's relay to one client instance.
        std::function<void(const std::string& account, const std::string& instance, const std::string& text)> send;
    };

    static GroupDataDriver* instance();
    void set_calls(Calls calls);

    void clear();
    void replace_groups(const QList<GroupRecord>& groups);
    void groups(QList<GroupRecord>& out);
    // Leaves out unchanged while no group is cached.
    void group_ids(QList<int>& out);

    // Reloads every group with its members; false (the cache kept) when the group list could not be read.
    bool load_groups();
    bool load_members(GroupRecord& group);

    // The first member, in group and member order, with that account / web user id; out unchanged when none.
    void find_member_by_email(const std::string& account, UserInformation_Model& out);
    void find_member_by_uid(const std::string& web_uid, UserInformation_Model& out);
    // After a reload: the first member of each group with that web user id.
    void collect_members_by_key(const std::string& web_uid, QList<UserInformation_Model>& out);

    // group/add_user/; on success the group's online members are told "GROUP_PRINTER,10".
    bool join_group(int gid, const std::string& web_uid);
    // Joins the group named in "vl.gs" of the program folder (or of `folder`) unless the user is in it already;
    // *joined gets its id when joined. False only when the file exists but cannot be read.
    bool join_group_from_file(int* joined);
    bool join_group_from_file(int* joined, const QString& folder);

    // Sends the text to every online member of the group (every group for -1). When *reload is true the
    // groups are read first, and *reload stays true until one read has succeeded.
    void notify_members(int gid, const std::string& text, bool* reload);
    // Sends the text to the one cached member with that web user id, when online.
    void notify_group(const std::string& web_uid, const std::string& text, bool* reload);
    void notify_groups(const QList<int>& gids, const std::string& text);

    // The group-list and member-list reply texts (local code page) as records; false for a failed reply
    // (empty or beginning with "-").
    static bool parse_groups(const std::string& reply, QList<GroupRecord>& out);
    static bool parse_members(const std::string& reply, QList<UserInformation_Model>& out);

private:
    GroupDataDriver() = default;
    Calls calls();
    std::string own_web_uid() const;
    void send_to(const UserInformation_Model& member, const std::string& text);

    std::mutex cache_mutex_;
    QList<GroupRecord> groups_;
    std::mutex calls_mutex_;
    Calls calls_;
};
