#pragma once
// A printer the user shares with friends, kept in printlist.dk and announced to friends. Files of the oldest
// layout have no tail (writer version, printer option, remark): the list loader clears the tail flag for them.
// SharePrint_old is the layout written from 300000 up to 337300, read only to be converted.

#include "core/records/FilePermission.h"
#include "core/records/RecordList.h"

#include <boost/serialization/string.hpp>
#include <istream>
#include <string>
#include <vector>

class ArchiveIn;

class SharePrint {
public:
    static constexpr std::size_t kMaxRemarkBytes = 800;

    SharePrint();

    bool tail_flag() const { return tail_flag_; }
    void set_tail_flag(bool on) { tail_flag_ = on; }
    int writer_version() const { return writer_version_; }
    int printer_option() const { return printer_option_; }
    void set_printer_option(int option) { printer_option_ = option; }
    std::string owner_account() const { return owner_account_; }
    void set_owner_account(std::string text) { owner_account_ = std::move(text); }
    std::string printer_name() const { return printer_name_; }
    void set_printer_name(std::string text) { printer_name_ = std::move(text); }
    std::string display_text() const { return display_text_; }
    void set_display_text(std::string text) { display_text_ = std::move(text); }
    std::string remark() const { return remark_; }
    void set_remark(std::string text) { remark_ = std::move(text); }
    std::string owner_instance() const { return owner_instance_; }
    void set_owner_instance(std::string text) { owner_instance_ = std::move(text); }
    int grant_count() const { return grant_count_; }
    void set_grant_count(int count) { grant_count_ = count; }
    std::vector<FilePermission>& permissions() { return permissions_; }
    const std::vector<FilePermission>& permissions() const { return permissions_; }
    // The names the network manager's users know them by: the share option is the archived printer option,
    // the permission count the archived grant count, the third text the display text.
    int share_option() const { return printer_option_; }
    void set_share_option(int option) { printer_option_ = option; }
    void set_permission_count(int count) { grant_count_ = count; }
    std::string third_text() const { return display_text_; }
    int share_state() const { return share_state_; }
    void set_share_state(int state) { share_state_ = state; }
    // The names the printer pages use: the colour mode (1 monochrome, 2 colour) is the archived printer option,
    // the announcement kind (1 shared, 2 withdrawn) the share state, the display name the display text.
    int colour_mode() const { return printer_option_; }
    void set_colour_mode(int mode) { printer_option_ = mode; }
    int announce_kind() const { return share_state_; }
    void set_announce_kind(int kind) { share_state_ = kind; }
    std::string display_name() const { return display_text_; }
    void set_display_name(std::string text) { display_text_ = std::move(text); }

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & owner_account_ & printer_name_;
        archive_counted_list(ar, permissions_, grant_count_);
        if (!tail_flag_)
            return;
        if constexpr (Archive::is_loading::value) {
            // A missing or unreadable tail gives a usable record; the error stays here.
            try {
                ar & writer_version_ & printer_option_ & remark_;
            } catch (...) {
                set_tail_defaults();
            }
        } else {
            ar & writer_version_ & printer_option_ & remark_;
        }
        if (remark_.size() > kMaxRemarkBytes)
            remark_.clear();
    }

    // Reads one record of a printer list. Unlike a plain read, a record whose tail cannot be read puts the
    // stream back where its tail should have begun, so the records after it in the list still read. stream
    // is the stream ar reads from.
    void read_from_list(ArchiveIn& ar, std::istream& stream);

protected:
    void set_tail_defaults();

    bool tail_flag_ = true;
    int writer_version_;
    int printer_option_ = 1;
    std::string owner_account_;
    std::string printer_name_;
    std::string display_text_;
    std::string remark_;
    std::string owner_instance_;
    int grant_count_ = 0;
    std::vector<FilePermission> permissions_;
    int share_state_ = 1;
};

class SharePrint_old : public SharePrint {
public:
    SharePrint_old() = default;

    const std::vector<std::string>& accounts() const { return accounts_; }
    std::vector<std::string>& accounts() { return accounts_; }

    // The current record: every account becomes a grant with all rights; the writer version is this release's.
    SharePrint to_share_print() const;

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & owner_account_ & printer_name_;
        archive_counted_list(ar, accounts_, grant_count_);
        if (!tail_flag_)
            return;
        if constexpr (Archive::is_loading::value) {
            try {
                ar & writer_version_ & printer_option_;
            } catch (...) {
                set_tail_defaults();
            }
        } else {
            ar & writer_version_ & printer_option_;
        }
    }

private:
    std::vector<std::string> accounts_;
};
