#pragma once
// One group of the user as the call server lists it, with its members (online members first).

#include "core/records/UserInformation_Model.h"

#include <QList>
#include <string>
#include <vector>

class GroupRecord {
public:
    GroupRecord() = default;

    // The nine fields of one record of the group-list reply, in order; missing fields keep their defaults and
    // a number field that is no number reads as 0.
    static GroupRecord from_fields(const std::vector<std::string>& fields);

    int gid() const { return gid_; }
    void set_gid(int gid) { gid_ = gid; }
    std::string name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }
    int role() const { return role_; }
    void set_role(int role) { role_ = role; }
    const QList<UserInformation_Model>& members() const { return members_; }
    void set_members(const QList<UserInformation_Model>& members) { members_ = members; }

    // The group as a contact entry beside friends.
    UserInformation_Model as_contact() const;

private:
    int gid_ = 0;
    std::string name_;
    std::string text3_;
    int int4_ = 0;
    int int5_ = 0;
    int int6_ = 0;
    std::string text7_;
    std::string text8_;
    int role_ = 0;
    QList<UserInformation_Model> members_;
};

// A decimal number of the whole text (an optional sign, then digits, within the int range); 0 otherwise.
int decimal_or_zero(const std::string& text);
