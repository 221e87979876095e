#pragma once
// One peer chat message, written as a text archive into one block after the chat operation. The four
// address texts joined the layout in 333600. A loaded message keeps its writer's version.

#include "VersionNumber.h"

#include <QString>

#include <boost/serialization/string.hpp>
#include <cstddef>
#include <string>

class dk_Chitchat_MSG {
public:
    static constexpr int kAddressVersion = 333600;
    // 24: the extra line that follows a share notice.
    enum Kind { ChatText = 1, ShareNotice = 8, ShareNoticeExtra = 24, WindowClosed = 200 };
    // The receiver reads one block: the archive text must leave room for the block's closing NUL.
    static constexpr std::size_t kMaxArchiveBytes = 1024;

    dk_Chitchat_MSG() = default;
    dk_Chitchat_MSG(const dk_Chitchat_MSG&) = default;
    dk_Chitchat_MSG& operator=(const dk_Chitchat_MSG&) = default;
    dk_Chitchat_MSG& assign(const dk_Chitchat_MSG& other) { return *this = other; }

    std::string room_id() const { return room_id_; }
    void set_room_id(std::string text) { room_id_ = std::move(text); }
    int version() const { return version_; }
    void set_version(int version) { version_ = version; }
    std::string sender_nickname() const { return sender_nickname_; }
    void set_sender_nickname(std::string text) { sender_nickname_ = std::move(text); }
    std::string receiver_nickname() const { return receiver_nickname_; }
    void set_receiver_nickname(std::string text) { receiver_nickname_ = std::move(text); }
    std::string time_text() const { return time_text_; }
    void set_time_text(std::string text) { time_text_ = std::move(text); }
    std::string text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }
    std::string receiver_key() const { return receiver_key_; }
    void set_receiver_key(std::string text) { receiver_key_ = std::move(text); }
    std::string sender_key() const { return sender_key_; }
    void set_sender_key(std::string text) { sender_key_ = std::move(text); }
    std::string receiver_ip() const { return receiver_ip_; }
    void set_receiver_ip(std::string text) { receiver_ip_ = std::move(text); }
    std::string receiver_instance_id() const { return receiver_instance_id_; }
    void set_receiver_instance_id(std::string text) { receiver_instance_id_ = std::move(text); }
    std::string sender_ip() const { return sender_ip_; }
    void set_sender_ip(std::string text) { sender_ip_ = std::move(text); }
    std::string sender_instance_id() const { return sender_instance_id_; }
    void set_sender_instance_id(std::string text) { sender_instance_id_ = std::move(text); }
    bool flag() const { return flag_; }
    void set_flag(bool on) { flag_ = on; }
    int kind() const { return kind_; }
    void set_kind(int kind) { kind_ = kind; }

    // The message as the text archive that travels in one block (with the archive's closing line break).
    // Writing clears the flag, as every writer does.
    std::string save();
    // Reads a block's archive text; false when it is not a whole message.
    bool load(const std::string& text);
    // Whether the archive text fits in one block.
    bool fits_in_block() const;

    // The message as rich text for the chat pane; own: the local user sent it. Escapes the angle brackets
    // of the text in place, and a share notice's text becomes its notice line.
    QString to_html(bool own);

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & version_;
        ar & sender_nickname_ & receiver_nickname_ & time_text_ & text_ & receiver_key_ & sender_key_;
        flag_ = false;
        ar & flag_;
        ar & kind_;
        if (version_ >= kAddressVersion)
            ar & receiver_ip_ & receiver_instance_id_ & sender_ip_ & sender_instance_id_;
    }

private:
    std::string room_id_; // share discussions only; never archived
    int version_ = kProgramVersionNumber;
    std::string sender_nickname_;
    std::string receiver_nickname_;
    std::string time_text_;
    std::string text_;
    std::string receiver_key_;
    std::string sender_key_;
    std::string receiver_ip_;
    std::string receiver_instance_id_;
    std::string sender_ip_;
    std::string sender_instance_id_;
    bool flag_ = false;
    int kind_ = 0;
};
