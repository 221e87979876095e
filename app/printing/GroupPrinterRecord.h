#pragma once
// One printer published to one group, as "group/list_print/" lists it, with the reader's standing towards its
// publisher (auth) and the publisher's verification setting (auth_type, issue). Texts in the 8-bit code page.

#include "core/records/FilePermission.h"
#include "core/records/PrinterRowData.h"

#include <json/value.h>

#include <string>

class GroupPrinterRecord {
public:
    // One element of "print_list" for that group; a missing member (or one of another type) reads 0 or empty.
    static GroupPrinterRecord from_json(int gid, const Json::Value& element);

    int gid() const { return gid_; }
    void set_gid(int gid) { gid_ = gid; }
    std::string puid() const { return puid_; }
    void set_puid(std::string text) { puid_ = std::move(text); }
    std::string name() const { return name_; }
    void set_name(std::string text) { name_ = std::move(text); }
    // The printer key of the publisher's local printer.
    std::string code() const { return code_; }
    void set_code(std::string text) { code_ = std::move(text); }
    // The publisher's machine key.
    std::string mid() const { return mid_; }
    void set_mid(std::string text) { mid_ = std::move(text); }
    std::string remark() const { return remark_; }
    void set_remark(std::string text) { remark_ = std::move(text); }
    // 1: members' jobs print at once; otherwise they wait in the owner's queue.
    int type() const { return type_; }
    void set_type(int type) { type_ = type; }
    int color() const { return color_; }
    void set_color(int color) { color_ = color; }
    // -1 no request yet, 0 under review, 1 approved, 2 refused.
    int auth() const { return auth_; }
    void set_auth(int auth) { auth_ = auth; }
    int auth_type() const { return auth_type_; }
    void set_auth_type(int auth_type) { auth_type_ = auth_type; }
    std::string issue() const { return issue_; }
    void set_issue(std::string text) { issue_ = std::move(text); }

    // Published by that web user from that machine.
    bool is_own(const std::string& own_uid, const std::string& own_machine) const
    {
        return puid_ == own_uid && mid_ == own_machine;
    }

    // The printer page's row of a group printer (kind 4, state 1).
    PrinterRowData to_row() const;
    // The group's right in the sharing dialog: the group id in decimal and the record's type.
    FilePermission as_permission() const { return FilePermission(std::to_string(gid_), type_); }

private:
    int gid_ = 0;
    std::string puid_;
    std::string name_;
    std::string code_;
    std::string mid_;
    std::string remark_;
    int type_ = 0;
    int color_ = 0;
    int auth_ = 0;
    int auth_type_ = 0;
    std::string issue_;
};
