#pragma once
// One user, or one running instance of a user's client: identity, where it runs and its presence. The element
// of every user list and the unit of the local-network presence datagrams.

#include "VersionNumber.h"

#include <boost/serialization/string.hpp>
#include <string>
#include <vector>

class SYSTEM_DK;

class UserInformation_Model {
public:
    // One friend record of a friend-list reply: account, instance id (empty while offline), nickname, picture,
    // department, mobile, IP, network key, role, web id; missing fields are empty.
    static UserInformation_Model from_friend_fields(const std::vector<std::string>& fields);
    // The network key joined the record in this release; older writers lack it.
    static constexpr int kNetworkKeyVersion = 333600;

    UserInformation_Model() = default;
    UserInformation_Model(const UserInformation_Model&) = default;
    UserInformation_Model& operator=(const UserInformation_Model&) = default;
    UserInformation_Model& assign(const UserInformation_Model& other) { return *this = other; }

    int writer_version() const { return writer_version_; }
    int state() const { return state_; }
    void set_state(int state) { state_ = state; }
    int login_result() const { return login_result_; }
    void set_login_result(int result) { login_result_ = result; }
    bool password_is_digest() const { return password_is_digest_; }
    void set_password_is_digest(bool on) { password_is_digest_ = on; }
    std::string account() const { return account_; }
    void set_account(std::string text) { account_ = std::move(text); }
    std::string password_text() const { return password_text_; }
    void set_password_text(std::string text) { password_text_ = std::move(text); }
    std::string nickname() const { return nickname_; }
    void set_nickname(std::string text) { nickname_ = std::move(text); }
    std::string mobile() const { return mobile_; }
    void set_mobile(std::string text) { mobile_ = std::move(text); }
    std::string department() const { return department_; }
    void set_department(std::string text) { department_ = std::move(text); }
    std::string avatar() const { return avatar_; }
    void set_avatar(std::string text) { avatar_ = std::move(text); }
    std::string ip() const { return ip_; }
    void set_ip(std::string text) { ip_ = std::move(text); }
    std::string instance_id() const { return instance_id_; }
    void set_instance_id(std::string text) { instance_id_ = std::move(text); }
    std::string machine_text() const { return machine_text_; }
    void set_machine_text(std::string text) { machine_text_ = std::move(text); }
    std::string network_key() const { return network_key_; }
    void set_network_key(std::string text) { network_key_ = std::move(text); }
    // The same two texts under the names the network manager uses: the address key (IP text then MAC text)
    // and the second address.
    std::string address_key() const { return machine_text_; }
    void set_address_key(std::string text) { machine_text_ = std::move(text); }
    std::string second_address() const { return network_key_; }
    void set_second_address(std::string text) { network_key_ = std::move(text); }
    int friend_kind() const { return friend_kind_; }
    void set_friend_kind(int kind) { friend_kind_ = kind; }
    std::string role_code() const { return role_code_; }
    void set_role_code(std::string text) { role_code_ = std::move(text); }
    std::string web_uid() const { return web_uid_; }
    void set_web_uid(std::string text) { web_uid_ = std::move(text); }

    // The machine key at the end of the client-instance id.
    std::string machine_key() const;
    // The same key under the name the printer records use for "this machine" (at most 1024 bytes).
    std::string web_uid_key() const;

    // Fills the profile for this record's account from the call server (through the program's VL_cont or the
    // given facade); false when the server could not be asked or does not know the account.
    bool refresh_from_server();
    bool refresh_from_server(const SYSTEM_DK& facade);

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & writer_version_ & state_ & login_result_ & password_is_digest_;
        ar & account_ & password_text_ & nickname_ & mobile_ & department_ & avatar_ & ip_ & instance_id_
            & machine_text_;
        if (writer_version_ >= kNetworkKeyVersion)
            ar & network_key_;
        // Whatever an older peer or file held, the next write uses this release's layout.
        writer_version_ = current_version_;
    }

private:
    int writer_version_ = kProgramVersionNumber;
    int state_ = 0;
    int login_result_ = 3;
    bool password_is_digest_ = false;
    std::string account_;
    std::string password_text_;
    std::string nickname_;
    std::string mobile_;
    std::string department_;
    std::string avatar_;
    std::string ip_;
    std::string instance_id_;
    std::string machine_text_;
    std::string network_key_;

    // Not archived.
    int current_version_ = kProgramVersionNumber;
    int friend_kind_ = 2;
    std::string role_code_;
    std::string web_uid_;
};
