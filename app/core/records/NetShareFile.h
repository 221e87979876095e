/*
 * Extends a share with values from the server's replies, held as plain members behind getters and
 * setters. It adds no serialize, so the inherited one would cover the ShareFile part alone. The
 * base constructor also runs here and gives each new object a fresh share id, which stays until
 * set_share_id replaces it.
 */
#pragma once
// A share as the share pages and discussions show it: the share and what the server's share list says about
// it. Built from server replies, never archived.

#include "core/records/ShareFile.h"

#include <string>

class NetShareFile : public ShareFile {
public:
    NetShareFile() = default;
    // Explicit, so that a plain string is not taken for a share by accident.
    explicit NetShareFile(std::string room_key)
        : room_key_(std::move(room_key))
    {
    }

    std::string sharer_machine_key() const { return sharer_machine_key_; }
    void set_sharer_machine_key(std::string key) { sharer_machine_key_ = std::move(key); }
    // Separate from the rights in permissions() and from the one inside file(); setting one does
    // not change the others. It starts at 0, which is neither kAllRights nor kBrowseOnly.
    int right() const { return right_; }
    void set_right(int right) { right_ = right; }
    std::string fifth_text() const { return fifth_text_; }
    void set_fifth_text(std::string text) { fifth_text_ = std::move(text); }
    std::string room_key() const { return room_key_; }
    void set_room_key(std::string key) { room_key_ = std::move(key); }
    bool owner_online() const { return owner_online_; }
    void set_owner_online(bool on) { owner_online_ = on; }
    int comment_count() const { return comment_count_; }
    void set_comment_count(int count) { comment_count_ = count; }
    int discussion_flag() const { return discussion_flag_; }
    void set_discussion_flag(int flag) { discussion_flag_ = flag; }
    bool store_house() const { return store_house_; }
    void set_store_house(bool on) { store_house_ = on; }

private:
    std::string sharer_machine_key_;
    int right_ = 0;
    std::string fifth_text_;
    std::string room_key_;
    bool owner_online_ = false;
    int comment_count_ = 0;
    int discussion_flag_ = 0;
    bool store_house_ = false;
};
