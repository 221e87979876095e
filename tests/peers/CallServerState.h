#pragma once
// What the fake call server knows (accounts, machines, friends, groups, shares, store houses, sync folders,
// messages, pictures) and how it answers each command, in the reply forms the client parses.

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testpeers {

struct Account {
    std::string email;
    std::string password_md5; // what the client sends: the MD5 hex of the password
    std::string nickname;
    std::string mobile;
    std::string department;
    std::string avatar = "default.png";
    std::string webuid;
    std::string role = "0";
    int refusal = 0; // 0 signs in; 3 not activated, 4 blocked (the "-N#" of the login)
};

// One running client of an account, as the machine list and the friend list show it.
struct Machine {
    std::string id; // the client-instance id the client registered
    std::string ip;
    std::string netkey;
    // Registered is not online: a machine is listed to friends only while a client of it is signed in at the
    // rendezvous and keeps its endpoint fresh, or when a test or seed puts it online on purpose (this flag).
    bool online = false;
    std::chrono::steady_clock::time_point fresh_until{};
};

struct Group {
    int id = 0;
    std::string name;
    std::string founder;
    std::vector<std::string> members;
};

struct Share {
    std::string id, path, size, owner, text100, text430;
    // "YYYY-MM-DD hh:mm:ss": when the share was made (local time); empty takes the time it reaches the state.
    std::string time;
    int kind = 0;
    std::map<std::string, int> followers; // e-mail -> right
    int discussion = 0;
    std::vector<std::string> comments;
    // A store house's store: its address list and peer id (listing fields 10 and 11), and the folder the
    // store test peer keeps its tree in.
    std::string store_ips, store_peer_id, store_tree;
};

struct SyncFolder {
    std::string email, text, id, path, folder_id, folder_path;
    int value = 0;
    std::map<std::string, int> followers;
};

class CallServerState {
public:
    void add_account(const Account& account);
    void add_machine(const std::string& email, const Machine& machine);
    void make_friends(const std::string& a, const std::string& b);
    void add_pending(const std::string& from, const std::string& to);
    // id 0: the next free number (from 100); a seed may name its own.
    int add_group(const std::string& name, const std::string& founder, const std::vector<std::string>& members,
                  int id = 0);
    // Adds the account with that web user id to the group (the web API's group/add_user/); false when either
    // is unknown.
    bool join_group_by_web_uid(int group_id, const std::string& webuid);
    void add_share(const Share& share);
    void add_store_house(const Share& store_house);
    // A sync folder registered already (a seed's): by its folder id, as command 87 keeps it.
    void add_sync_folder(const SyncFolder& folder);
    void add_message(const std::string& email, const std::string& text);
    // Pending messages stay for every later sign-in (the default), or go once handed over (command 39), as a
    // server that delivers each message once.
    void set_messages_handed_once(bool once);

    bool has_account(const std::string& email) const;
    bool are_friends(const std::string& a, const std::string& b) const;
    std::vector<std::string> pending_for(const std::string& email) const;
    std::vector<Machine> machines_of(const std::string& email) const;
    std::vector<Share> shares() const;
    std::vector<Share> store_houses() const;
    std::vector<SyncFolder> sync_folders() const;
    std::vector<Group> groups() const;

    // The rendezvous' view: whether id is a machine of email (registered by command 34 or seeded), the
    // sign-out that takes it off the list, and the accounts a notice about email goes to.
    bool has_machine(const std::string& email, const std::string& id) const;
    void set_machine_ip(const std::string& email, const std::string& id, const std::string& ip);
    bool remove_machine(const std::string& email, const std::string& id);
    // A signed-in client's datagram: its machine counts as online for the fresh window from now.
    void saw_machine(const std::string& email, const std::string& id);
    // Puts a registered machine online (or takes it off) on purpose, with no freshness to keep.
    bool set_online(const std::string& email, const std::string& id, bool online);
    bool is_online(const std::string& email, const std::string& id) const;
    // Every registered machine of the account, as if its clients ran elsewhere.
    void put_online(const std::string& email);
    // How long a signed-in machine stays online without a datagram (default 75 s: the client reminds every 20 s).
    void set_fresh_window(std::chrono::milliseconds window);
    std::vector<std::string> friends_of(const std::string& email) const;
    std::vector<std::string> group_members(int group_id) const;
    // Offline files: stored by the name the download asks for.
    void store_file(const std::string& key, const std::string& bytes);
    bool file(const std::string& key, std::string& bytes) const;

    // The reply text to a request (command, payload bytes).
    std::string answer(int command, const std::string& payload);
    // The picture upload: email and picture bytes; the reply text.
    std::string store_picture(const std::string& email, const std::string& data);
    // The picture download request text "12#" + serialised getuserinfo; the reply text.
    std::string picture_request(const std::string& text);

private:
    std::string friend_piece(const std::string& email) const;
    std::string member_pieces(const std::vector<std::string>& emails) const;
    std::string share_piece(const Share& share, const std::string& viewer) const;
    std::string store_piece(const Share& store_house) const;
    Account* find(const std::string& email);
    const Account* find(const std::string& email) const;

    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::vector<Machine>> machines_;
    std::set<std::pair<std::string, std::string>> friends_; // both orders stored
    std::set<std::pair<std::string, std::string>> pending_; // from -> to
    std::map<int, Group> groups_;
    int next_group_ = 100;
    std::map<std::string, Share> shares_;
    std::map<std::string, Share> store_houses_;
    std::map<std::string, SyncFolder> sync_folders_; // by folder id
    std::map<std::string, std::vector<std::string>> messages_;
    std::map<std::string, std::string> pictures_;
    std::map<std::string, std::string> files_;
    std::chrono::milliseconds fresh_window_{75000};
    bool messages_once_ = false;
};

// The local time now as the server writes it in listings: "YYYY-MM-DD hh:mm:ss".
std::string now_text();

// Reads a zero-padded text field of payload (empty when the payload is too short).
std::string field(const std::string& payload, std::size_t offset, std::size_t width);
// Reads a little-endian 32-bit integer of payload (0 when the payload is too short).
int int_field(const std::string& payload, std::size_t offset);
std::string lower(std::string text);

} // namespace testpeers
