/*
 * Keeps a call server's accounts, machines, friendships, groups, shares, store houses, sync
 * folders, messages, files and pictures in memory, and answers numbered requests from them. Setup
 * methods fill the tables, answer() decodes a fixed-offset binary payload, reads or changes the
 * same tables and builds a "#"-separated text reply, and the query methods return copies for
 * inspection. The methods share one mutex_; find and the piece builders do not lock it and rely on
 * their caller holding it. E-mails are lower-cased before they serve as keys, so lookups ignore
 * ASCII case.
 */
#include "CallServerState.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace testpeers {

// Reads a fixed-width text slot that may be NUL-padded, or cut short by the end of the payload.
// With a 60-byte payload, field(p, 50, 50) looks at the last 10 bytes and stops at the first NUL
// among them. A slot wholly past the end reads as empty, so callers treat absent and blank alike.
std::string field(const std::string& payload, std::size_t offset, std::size_t width)
{
    if (offset >= payload.size())
        return std::string();
    const std::size_t n = std::min(width, payload.size() - offset);
    const char* start = payload.data() + offset;
    return std::string(start, strnlen(start, n));
}

// Reads four bytes, lowest first: 05 01 00 00 gives 5 + 256 = 261. A payload too short for all
// four gives 0, which callers cannot tell from a 0 that was sent.
int int_field(const std::string& payload, std::size_t offset)
{
    if (offset + 4 > payload.size())
        return 0;
    unsigned v = 0;
    // The inner cast to unsigned char stops a byte of 0x80 or more from being sign-extended over
    // the higher bits. Four FF bytes come out as -1, the kind of value the follower commands take
    // as a removal.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<unsigned>(static_cast<unsigned char>(payload[offset + i])) << (8 * i);
    return static_cast<int>(v);
}

// Local time as 19 characters, such as "2001-02-03 04:05:06", which fits the 32-byte buffer with
// its NUL. localtime_r fills the caller's own struct, so concurrent calls do not share a result.
std::string now_text()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

namespace {
// A machine counts as online through either of two independent signs: the explicit flag, or a
// recent sighting whose window has not yet run out. The steady clock keeps changes to the wall
// clock from ending or stretching that window.
bool listed_online(const Machine& m)
{
    return m.online || m.fresh_until > std::chrono::steady_clock::now();
}
} // namespace

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The e-mail is lower-cased inside the stored copy as well as in the key, because friend_piece
// uses a->email to look up machines_. Adding the same e-mail again replaces the account.
void CallServerState::add_account(const Account& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Account a = account;
    a.email = lower(a.email);
    accounts_[a.email] = a;
}

// Replaces a machine with the same id in its place in the list, otherwise appends it, so an id
// added this way occurs once per account. The account itself need not exist yet.
void CallServerState::add_machine(const std::string& email, const Machine& machine)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto& list = machines_[lower(email)];
    for (Machine& m : list)
        if (m.id == machine.id) {
            m = machine;
            return;
        }
    list.push_back(machine);
}

// Stores the friendship in both directions, since the friend lists search by the first name of the
// pair only. Requests still open in either direction are dropped, as they are now settled.
void CallServerState::make_friends(const std::string& a, const std::string& b)
{
    std::lock_guard<std::mutex> lock(mutex_);
    friends_.insert({lower(a), lower(b)});
    friends_.insert({lower(b), lower(a)});
    pending_.erase({lower(a), lower(b)});
    pending_.erase({lower(b), lower(a)});
}

// The pair is ordered: first the one who asks, then the one asked. pending_for and command 66
// depend on that order.
void CallServerState::add_pending(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert({lower(from), lower(to)});
}

// A positive id is used as given and any other takes the next free number. Returns the id under
// which the group was stored; a group already there is replaced.
int CallServerState::add_group(const std::string& name, const std::string& founder,
                               const std::vector<std::string>& members, int id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Group g;
    g.id = id > 0 ? id : next_group_;
    // Keeps the counter above every id handed out here. With next_group_ at 5, an explicit id of 9
    // moves it to 10, while an explicit id of 3 leaves it at 5.
    next_group_ = std::max(next_group_, g.id + 1);
    g.name = name;
    g.founder = lower(founder);
    // The founder goes in first and is skipped in the loop below, so a caller may list the founder
    // among the members without a second entry appearing.
    g.members.push_back(g.founder);
    for (const std::string& m : members)
        if (lower(m) != g.founder)
            g.members.push_back(lower(m));
    groups_[g.id] = g;
    return g.id;
}

// Finds the account by its web user id, then adds its e-mail, since members are held as e-mails.
// Returns true when the account is already a member, and false for an unknown group or id.
bool CallServerState::join_group_by_web_uid(int group_id, const std::string& webuid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto group = groups_.find(group_id);
    // An empty id is refused up front because it would otherwise match the first account that has
    // no web user id.
    if (group == groups_.end() || webuid.empty())
        return false;
    for (const auto& account : accounts_) {
        if (account.second.webuid != webuid)
            continue;
        std::vector<std::string>& members = group->second.members;
        if (std::find(members.begin(), members.end(), account.first) == members.end())
            members.push_back(account.first);
        return true;
    }
    return false;
}

// Stored as given apart from a missing time. Command 72 compares the owner, and looks up
// followers, with a lower-cased e-mail, so both must be lower case here to be found.
void CallServerState::add_share(const Share& share)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The chained assignment yields a reference to the stored element, so the time filled in below
    // lands in the table and not in a temporary copy.
    Share& kept = shares_[share.id] = share;
    if (kept.time.empty())
        kept.time = now_text();
}

void CallServerState::add_store_house(const Share& store_house)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Share& kept = store_houses_[store_house.id] = store_house;
    if (kept.time.empty())
        kept.time = now_text();
}

// Keyed by folder_id, not by id, and stored without the store-house check that command 87 makes.
void CallServerState::add_sync_folder(const SyncFolder& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync_folders_[folder.folder_id] = folder;
}

void CallServerState::add_message(const std::string& email, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_[lower(email)].push_back(text);
}

// With true, command 39 empties an account's queue once it has been read; with false, the same
// messages come back on every request.
void CallServerState::set_messages_handed_once(bool once)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_once_ = once;
}

bool CallServerState::has_account(const std::string& email) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return find(email) != nullptr;
}

bool CallServerState::are_friends(const std::string& a, const std::string& b) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return friends_.count({lower(a), lower(b)}) != 0;
}

// Returns those who asked this account. The asked side is the second name of the pair, so the
// whole set is scanned.
std::vector<std::string> CallServerState::pending_for(const std::string& email) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> from;
    for (const auto& p : pending_)
        if (p.second == lower(email))
            from.push_back(p.first);
    return from;
}

// Uses find, not operator[], because the method is const and must not create an entry. An unknown
// account gives an empty list, as does one without machines.
std::vector<Machine> CallServerState::machines_of(const std::string& email) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = machines_.find(lower(email));
    return it == machines_.end() ? std::vector<Machine>() : it->second;
}

std::vector<Share> CallServerState::shares() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Share> list;
    for (const auto& s : shares_)
        list.push_back(s.second);
    return list;
}

std::vector<SyncFolder> CallServerState::sync_folders() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SyncFolder> list;
    for (const auto& f : sync_folders_)
        list.push_back(f.second);
    return list;
}

std::vector<Share> CallServerState::store_houses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Share> list;
    for (const auto& s : store_houses_)
        list.push_back(s.second);
    return list;
}

std::vector<Group> CallServerState::groups() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Group> list;
    for (const auto& g : groups_)
        list.push_back(g.second);
    return list;
}

bool CallServerState::has_machine(const std::string& email, const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = machines_.find(lower(email));
    return it != machines_.end() &&
           std::any_of(it->second.begin(), it->second.end(), [&](const Machine& m) { return m.id == id; });
}

// An id not in the list changes nothing. Indexing creates an empty list for an unknown account,
// which the queries report just like a missing one.
void CallServerState::set_machine_ip(const std::string& email, const std::string& id, const std::string& ip)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Machine& m : machines_[lower(email)])
        if (m.id == id)
            m.ip = ip;
}

bool CallServerState::remove_machine(const std::string& email, const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = machines_.find(lower(email));
    if (it == machines_.end())
        return false;
    auto& list = it->second;
    const auto before = list.size();
    // remove_if only moves the kept machines forward; erase then cuts off the tail. The change in
    // size tells the caller whether the id was there.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Machine& m) { return m.id == id; }), list.end());
    return list.size() != before;
}

// Starts or renews the sighting window without touching the online flag. With a window of 500 ms,
// a machine seen at t = 0 and again at t = 300 stays listed until t = 800, unless its flag keeps
// it listed longer.
void CallServerState::saw_machine(const std::string& email, const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Machine& m : machines_[lower(email)])
        if (m.id == id)
            m.fresh_until = std::chrono::steady_clock::now() + fresh_window_;
}

// Returns whether the machine was found, not whether its state changed.
bool CallServerState::set_online(const std::string& email, const std::string& id, bool online)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Machine& m : machines_[lower(email)])
        if (m.id == id) {
            m.online = online;
            // Signing out must also clear the sighting, or listed_online would go on reporting the
            // machine until its window ran out.
            if (!online)
                m.fresh_until = {};
            return true;
        }
    return false;
}

bool CallServerState::is_online(const std::string& email, const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = machines_.find(lower(email));
    return it != machines_.end() && std::any_of(it->second.begin(), it->second.end(), [&](const Machine& m) {
               return m.id == id && listed_online(m);
           });
}

// Turns on the flag of each machine the account has at this moment; one added later keeps the
// state it comes with.
void CallServerState::put_online(const std::string& email)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Machine& m : machines_[lower(email)])
        m.online = true;
}

// Applies to sightings from now on. Deadlines that saw_machine has already set stay as they are.
void CallServerState::set_fresh_window(std::chrono::milliseconds window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fresh_window_ = window;
}

std::vector<std::string> CallServerState::friends_of(const std::string& email) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> list;
    for (const auto& f : friends_)
        if (f.first == lower(email))
            list.push_back(f.second);
    return list;
}

std::vector<std::string> CallServerState::group_members(int group_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group_id);
    return it == groups_.end() ? std::vector<std::string>() : it->second.members;
}

void CallServerState::store_file(const std::string& key, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    files_[key] = bytes;
}

// Tries the exact key first. Only for keys of 47 bytes or more does it fall back to the first
// stored name that begins with the key, so a short name cannot match a longer one by accident. On
// false, bytes is left unchanged.
bool CallServerState::file(const std::string& key, std::string& bytes) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(key);
    // A name the 50-byte head could not hold whole arrives cut (at a character boundary, so up to 3 bytes short).
    if (it == files_.end() && key.size() >= 47)
        it = std::find_if(files_.begin(), files_.end(),
                          [&](const auto& f) { return f.first.compare(0, key.size(), key) == 0; });
    if (it == files_.end())
        return false;
    bytes = it->second;
    return true;
}

// The caller must already hold mutex_. Locking here as well would lock a std::mutex twice from one
// thread, since answer() and has_account call this under their own lock. The pointer refers into
// accounts_, so writes through it change the stored account.
Account* CallServerState::find(const std::string& email)
{
    auto it = accounts_.find(lower(email));
    return it == accounts_.end() ? nullptr : &it->second;
}

const Account* CallServerState::find(const std::string& email) const
{
    auto it = accounts_.find(lower(email));
    return it == accounts_.end() ? nullptr : &it->second;
}

// One "#"-ended piece per online client of email, or one offline piece:
// account, instance id, nickname, avatar, department, mobile, IP, network key, role, web user id.
std::string CallServerState::friend_piece(const std::string& email) const
{
    const Account* a = find(email);
    if (a == nullptr)
        return std::string();
    // A null machine leaves the three machine fields empty but keeps their commas, so the later
    // fields hold their positions.
    const auto rest = [&](const Machine* m) {
        return a->email + "," + (m ? m->id : "") + "," + a->nickname + "," + a->avatar + "," + a->department + "," +
               a->mobile + "," + (m ? m->ip : "") + "," + (m ? m->netkey : "") + "," + a->role + "," + a->webuid + "#";
    };
    std::string pieces;
    auto it = machines_.find(a->email);
    if (it != machines_.end())
        for (const Machine& m : it->second)
            if (listed_online(m))
                pieces += rest(&m);
    return pieces.empty() ? rest(nullptr) : pieces;
}

std::string CallServerState::member_pieces(const std::vector<std::string>& emails) const
{
    std::string pieces;
    for (const std::string& e : emails)
        pieces += friend_piece(e);
    return pieces;
}

// id, path, size, owner, fifth text, machine key, time, right, kind, room, discussion, comment count.
std::string CallServerState::share_piece(const Share& s, const std::string& viewer) const
{
    int right = 1;
    auto f = s.followers.find(viewer);
    if (f != s.followers.end())
        right = f->second;
    return s.id + "," + s.path + "," + s.size + "," + s.owner + "," + s.text430 + "," + s.text100 +
           "," + s.time + "," + std::to_string(right) + "," + std::to_string(s.kind) + ",room-" + s.id + "," +
           std::to_string(s.discussion) + "," + std::to_string(s.comments.size()) + "#";
}

// Eight texts, two integers, two texts.
std::string CallServerState::store_piece(const Share& h) const
{
    return h.id + "," + h.path + "," + h.size + "," + h.owner + "," + h.text100 + "," + h.text430 + ",," + "," +
           std::to_string(h.kind) + "," + std::to_string(h.followers.size()) + "," + h.store_ips + "," +
           h.store_peer_id + "#";
}

// Holds the lock for the whole command, so each request sees and leaves consistent tables. Replies
// start with "1#" on success and with a minus sign on refusal.
std::string CallServerState::answer(int command, const std::string& p)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Read for every command, though some carry something else at offset 0, such as a share id or
    // a group number. Those branches ignore this value and read the field again in their own way.
    const std::string email = lower(field(p, 0, 50));
    switch (command) {
    // The checks run in order: unknown account, password, then the refusal set on the account. A
    // refusal of 3 answers "-3#", but only once the password matches; a wrong one still gives
    // "-2#". Both hashes are lower-cased, so the case of hex digits does not matter.
    case 50: { // login
        const Account* a = find(email);
        if (a == nullptr)
            return "-1#";
        if (lower(a->password_md5) != lower(field(p, 50, 50)))
            return "-2#";
        if (a->refusal != 0)
            return "-" + std::to_string(a->refusal) + "#";
        return "1#";
    }
    case 32:
    case 68: { // machines of an account
        // The name "ee" passes without an account and gets "1#" plus whatever listed machines are
        // stored under that key.
        if (email != "ee" && find(email) == nullptr)
            return "-1#";
        // The machines where the account is signed in, as the server holds them: the login refuses the account
        // ("帐号已被登录") while another is listed, and a machine that is only registered is signed in nowhere.
        std::string reply = "1#";
        for (const Machine& m : machines_[email])
            if (listed_online(m))
                reply += m.id + "," + m.ip + "," + m.netkey + "#";
        return reply;
    }
    case 34: { // machine registration
        if (find(email) == nullptr)
            return "-1#";
        const std::string id = field(p, 50, 100);
        auto& list = machines_[email];
        // A known id is left alone, so registering again keeps its address and online state.
        if (std::none_of(list.begin(), list.end(), [&](const Machine& m) { return m.id == id; }))
            list.push_back({id, "127.0.0.1", "nk-" + id});
        return "1#";
    }
    case 51: { // profile
        const Account* a = find(email);
        if (a == nullptr)
            return "-1#";
        return "1#" + a->nickname + "," + a->mobile + "," + a->department + "," + a->avatar + ",0,0," + a->webuid;
    }
    case 52: { // profile update
        Account* a = find(email);
        if (a == nullptr)
            return "-1#";
        a->nickname = field(p, 50, 20);
        a->mobile = field(p, 70, 20);
        a->department = field(p, 90, 50);
        return "1#";
    }
    case 39: { // pending messages
        std::string reply = "1#";
        for (const std::string& m : messages_[email])
            reply += m + "#";
        // Erased only after the reply has been built from the queue.
        if (messages_once_)
            messages_.erase(email);
        return reply;
    }
    case 41:
        return find(email) ? "1#1" : "1#0";
    case 66: { // pending friends: those who asked this account, and unregistered accounts it asked
        // The leading "x" and "y" keep both sections non-empty. One request from bob and no
        // unregistered names gives "1#x,bob#y#".
        std::string asked = "x", unregistered = "y";
        for (const auto& pr : pending_) {
            if (pr.second == email)
                asked += "," + pr.first;
            if (pr.first == email && find(pr.second) == nullptr)
                unregistered += "," + pr.second;
        }
        return "1#" + asked + "#" + unregistered + "#";
    }
    case 23:
    case 24: { // friend list
        if (find(email) == nullptr)
            return "-1#";
        std::string reply = "1#";
        for (const auto& f : friends_)
            if (f.first == email)
                reply += friend_piece(f.second);
        return reply;
    }
    // The sender is the one who was asked. Open requests in both directions go, in case each had
    // asked the other.
    case 18: { // accept a friend request
        const std::string to = lower(field(p, 50, 50));
        friends_.insert({email, to});
        friends_.insert({to, email});
        pending_.erase({to, email});
        pending_.erase({email, to});
        return "1#";
    }
    // One command serves both uses, because erasing a pair that is absent does nothing.
    case 35: { // end a friendship, or refuse a request not yet answered
        const std::string to = lower(field(p, 50, 50));
        friends_.erase({email, to});
        friends_.erase({to, email});
        pending_.erase({to, email});
        pending_.erase({email, to});
        return "1#";
    }
    case 67: // friend request left with the server
        pending_.insert({email, lower(field(p, 50, 50))});
        return "1#";
    case 56: { // batch of accounts met on the local network: each known one becomes a friend at once
        // One status character per listed account, in order: "1" made a friend now, "0" not (unknown, the
        // requester itself, or a friend already).
        std::string reply = "1#";
        // Eight slots of 50 bytes follow the e-mail, so slot 2 starts at 150. An empty slot adds
        // no status character. A new account, an existing friend and an unknown name give "1#100".
        // A name repeated in the batch gets "0" the second time, as the first has already made the
        // friendship.
        for (int i = 0; i < 8; ++i) {
            const std::string to = lower(field(p, 50 + 50 * i, 50));
            if (to.empty())
                continue;
            const bool made = find(to) != nullptr && find(email) != nullptr && to != email
                              && friends_.count({email, to}) == 0;
            if (made) {
                friends_.insert({email, to});
                friends_.insert({to, email});
                pending_.erase({to, email});
                pending_.erase({email, to});
            }
            reply += made ? '1' : '0';
        }
        return reply;
    }
    case 25: { // groups of an account, named by its e-mail or its web user id
        std::string member = email;
        // Only when no account has this e-mail is the field tried as a web user id. It is read
        // again from the payload because email has been lower-cased and the id is compared
        // exactly.
        if (find(member) == nullptr) {
            for (const auto& account : accounts_)
                if (!account.second.webuid.empty() && account.second.webuid == field(p, 0, 50))
                    member = account.first;
        }
        // id, name, founder, three numbers, two texts, role.
        std::string reply = "1#";
        for (const auto& g : groups_)
            if (std::count(g.second.members.begin(), g.second.members.end(), member))
                reply += std::to_string(g.first) + "," + g.second.name + "," + g.second.founder + ",0,0,0,,,1#";
        return reply;
    }
    case 33: { // members of a group
        // The group number is at offset 0 here, while the commands that also carry an e-mail have
        // it at 52, the first multiple of four after the 50-byte e-mail.
        auto it = groups_.find(int_field(p, 0));
        if (it == groups_.end())
            return "-1#";
        return "1#" + member_pieces(it->second.members);
    }
    // Joins the member lists and skips names already collected, so someone who shares two groups
    // with the account is described once.
    case 48: { // members of every group of an account
        std::vector<std::string> all;
        for (const auto& g : groups_)
            if (std::count(g.second.members.begin(), g.second.members.end(), email))
                for (const std::string& m : g.second.members)
                    if (std::find(all.begin(), all.end(), m) == all.end())
                        all.push_back(m);
        return "1#" + member_pieces(all);
    }
    case 7: { // new group
        if (find(email) == nullptr)
            return "-1#";
        Group g;
        g.id = next_group_++;
        g.name = field(p, 50, 50);
        g.founder = email;
        g.members.push_back(email);
        groups_[g.id] = g;
        return "1#" + std::to_string(g.id);
    }
    // Queues a text for the invited account, which collects it through command 39. Membership
    // changes only if that account then sends command 16.
    case 8: // group invitation left with the server
        messages_[lower(field(p, 70, 50))].push_back("MsgOfAddGroupMember," + field(p, 50, 20) + "," + email);
        return "1#";
    // Joining twice succeeds and leaves a single entry.
    case 16: { // join a group
        auto it = groups_.find(int_field(p, 52));
        if (it == groups_.end())
            return "-1#";
        if (!std::count(it->second.members.begin(), it->second.members.end(), email))
            it->second.members.push_back(email);
        return "1#";
    }
    // Changes nothing; the reply only tells whether the group exists.
    case 9: // refuse a group
        return groups_.count(int_field(p, 52)) ? "1#" : "-1#";
    case 49: { // delete a group (its founder only)
        auto it = groups_.find(int_field(p, 52));
        if (it == groups_.end() || it->second.founder != email)
            return "-1#";
        groups_.erase(it);
        return "1#";
    }
    case 38: { // group name
        auto it = groups_.find(int_field(p, 52));
        if (it == groups_.end())
            return "-1#";
        it->second.name = field(p, 56, 50);
        return "1#";
    }
    // Both commands use one layout, and the command number picks the table. The texts end at 480 +
    // 430 = 910, and the kind follows at 912, a multiple of four. An id already stored is
    // overwritten by a fresh record, so its followers and comments are lost.
    case 69:
    case 81: { // new share or store house
        Share s;
        s.id = field(p, 0, 45);
        s.path = field(p, 45, 260);
        s.size = field(p, 305, 25);
        s.owner = lower(field(p, 330, 50));
        s.text100 = field(p, 380, 100);
        s.text430 = field(p, 480, 430);
        s.kind = int_field(p, 912);
        s.time = now_text();
        if (s.id.empty())
            return "-1#";
        (command == 69 ? shares_ : store_houses_)[s.id] = s;
        return "1#";
    }
    // Reads the id and owner from the same offsets as command 69, and deletes only when the owner
    // matches.
    case 70: { // delete a share
        auto it = shares_.find(field(p, 0, 45));
        if (it == shares_.end() || it->second.owner != lower(field(p, 330, 50)))
            return "-1#";
        shares_.erase(it);
        return "1#";
    }
    // Changes path, size and text430 in place, so owner, kind, followers and store address
    // survive, unlike a second command 81.
    case 82: { // store house update
        auto it = store_houses_.find(field(p, 0, 45));
        if (it == store_houses_.end())
            return "-1#";
        it->second.path = field(p, 45, 260);
        it->second.size = field(p, 305, 25);
        it->second.text430 = field(p, 480, 430);
        return "1#";
    }
    case 71:
    case 83: { // followers of a share or store house, five entries
        auto& table = command == 71 ? shares_ : store_houses_;
        auto it = table.find(field(p, 50, 45));
        if (it == table.end())
            return "-1#";
        // Each entry takes 56 bytes: a 50-byte e-mail, two unused bytes and a four-byte right.
        // Entry 1 has its e-mail at 152 and its right at 204. A negative right removes the
        // follower, while 0 or more adds or updates one. Followers not named keep their rights.
        for (int i = 0; i < 5; ++i) {
            const std::string who = lower(field(p, 96 + 56 * i, 50));
            if (who.empty())
                continue;
            const int right = int_field(p, 96 + 56 * i + 52);
            if (right < 0)
                it->second.followers.erase(who);
            else
                it->second.followers[who] = right;
        }
        return "1#";
    }
    case 72: { // shares: kind 1 the account's own, else those open to it
        // Any non-zero kind selects the account's own shares. With 0, the account must be a
        // follower and not the owner, so no share shows up in both views.
        const int kind = int_field(p, 52);
        std::string reply = "1#";
        for (const auto& s : shares_) {
            const bool own = s.second.owner == email;
            if ((kind != 0 && own) || (kind == 0 && !own && s.second.followers.count(email)))
                reply += share_piece(s.second, email);
        }
        return reply;
    }
    case 73: { // comments of a share newer than the id asked for: "1#count#id,text,account,time#...#"
        auto it = shares_.find(field(p, 50, 45));
        if (it == shares_.end())
            return "-1#";
        const int newer_than = int_field(p, 104);
        std::string items;
        int count = 0;
        for (const std::string& c : it->second.comments) {
            // A comment's text begins with its id, and atoi stops at the comma after it. With
            // comments 1, 2 and 3 and newer_than 2, only the third is sent and the count is 1.
            if (std::atoi(c.c_str()) <= newer_than)
                continue;
            items += c + "#";
            ++count;
        }
        return "1#" + std::to_string(count) + "#" + items;
    }
    case 80:
    case 85: { // followers: account, right, third field
        auto& table = command == 80 ? shares_ : store_houses_;
        auto it = table.find(field(p, 50, command == 80 ? 50 : 45));
        if (it == table.end())
            return "-1#";
        std::string reply = "1#";
        for (const auto& f : it->second.followers)
            reply += f.first + "," + std::to_string(f.second) + ",0#";
        return reply;
    }
    case 86: { // discussion switch
        auto it = shares_.find(field(p, 50, 45));
        if (it == shares_.end())
            return "-1#";
        it->second.discussion = int_field(p, 96);
        return "1#";
    }
    case 84: { // store houses of an account
        std::string reply = "1#";
        for (const auto& h : store_houses_)
            if (h.second.owner == email || h.second.followers.count(email))
                reply += store_piece(h.second);
        return reply;
    }
    // A value of 1 removes and any other value registers. Removal needs the same e-mail that
    // registered the folder; a follower gets "-1#".
    case 87: { // register (0) or remove (1) a sync folder
        SyncFolder f;
        f.email = email;
        f.text = field(p, 50, 100);
        f.id = field(p, 150, 45);
        f.path = field(p, 195, 260);
        f.folder_id = field(p, 455, 45);
        f.folder_path = field(p, 500, 260);
        f.value = int_field(p, 760);
        if (f.folder_id.empty())
            return "-1#";
        if (f.value == 1) {
            auto it = sync_folders_.find(f.folder_id);
            if (it == sync_folders_.end() || it->second.email != email)
                return "-1#";
            sync_folders_.erase(it);
            return "1#";
        }
        // Only with a store house the account may use. A folder registered by the store house's own id
        // carries the id its store house gives its sync folders, as one registered by that id does.
        auto usable = std::find_if(store_houses_.begin(), store_houses_.end(), [&](const auto& h) {
            return (h.second.text430 == f.id || h.second.id == f.id) &&
                   (h.second.owner == email || h.second.followers.count(email));
        });
        if (usable == store_houses_.end())
            return "-1#";
        // If a store house has id "H1" and text430 "S9", a folder sent with "H1" is stored with
        // "S9". Commands 88 and 96 can then find it by that shared id or by its own folder_id.
        if (!usable->second.text430.empty())
            f.id = usable->second.text430;
        sync_folders_[f.folder_id] = f;
        return "1#" + f.folder_id;
    }
    case 88:
    // Takes the first folder whose sync id or folder id matches. Command 97 stops after this
    // lookup, so it only confirms that the folder exists.
    case 97: { // sync-folder followers (97: the request without entries)
        const std::string id = field(p, 50, 45);
        auto it = std::find_if(sync_folders_.begin(), sync_folders_.end(),
                               [&](const auto& f) { return f.second.id == id || f.second.folder_id == id; });
        if (it == sync_folders_.end())
            return "-1#";
        if (command == 88)
            for (int i = 0; i < 5; ++i) {
                const std::string who = lower(field(p, 356 + 56 * i, 50));
                if (who.empty())
                    continue;
                // Same 56-byte entries and same meaning of the right as in command 71, but
                // starting at 356: entry 1 has its e-mail at 412 and its right at 464.
                const int right = int_field(p, 356 + 56 * i + 52);
                if (right < 0)
                    it->second.followers.erase(who);
                else
                    it->second.followers[who] = right;
            }
        return "1#";
    }
    case 89: { // sync folders of an account: sync id, local root, owner, machine key, -, name, int, store-house
               // id, path tail with its kind flag ("1" a folder, the tail empty), store path, -, -
        // Fields 10 and 11: the addresses and peer id of the folder's store, which the share views connect to.
        std::string reply = "1#";
        for (const auto& f : sync_folders_)
            if (f.second.email == email || f.second.followers.count(email)) {
                std::string ips, peer_id;
                for (const auto& h : store_houses_)
                    if (!f.second.id.empty() && (h.second.text430 == f.second.id || h.second.id == f.second.id)) {
                        ips = h.second.store_ips;
                        peer_id = h.second.store_peer_id;
                        break;
                    }
                reply += f.second.folder_id + "," + f.second.path + "," + f.second.email + "," + f.second.text +
                         ",," + f.second.folder_path + ",0," + f.second.id + ",1,," + ips + "," + peer_id + "#";
            }
        return reply;
    }
    // Collects followers from each folder that matches, so someone following two folders of one
    // sync id is listed twice. An unknown id gives a bare "1#" and not an error.
    case 96: { // followers of a sync folder
        const std::string id = field(p, 0, 45);
        std::string reply = "1#";
        for (const auto& f : sync_folders_)
            if (f.second.id == id || f.second.folder_id == id)
                for (const auto& who : f.second.followers)
                    reply += who.first + "," + std::to_string(who.second) + ",0#";
        return reply;
    }
    default:
        return "-1#";
    }
}

// Keeps one picture per account and replaces the earlier one. The account need not exist.
std::string CallServerState::store_picture(const std::string& email, const std::string& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string who = lower(email);
    pictures_[who] = data;
    return "1#" + who + ".png";
}

std::string CallServerState::picture_request(const std::string& text)
{
    // "12#", then the field tag 0x0A, a one-byte length and the e-mail.
    if (text.size() < 5 || text.compare(0, 3, "12#") != 0 || static_cast<unsigned char>(text[3]) != 0x0A)
        return "-1#";
    const std::size_t n = static_cast<unsigned char>(text[4]);
    // The size must match exactly, so both cut requests and trailing bytes are refused. The
    // earlier minimum of 5 bytes is what makes reading text[4] valid.
    if (n >= 128 || text.size() != 5 + n)
        return "-1#";
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pictures_.find(lower(text.substr(5)));
    if (it == pictures_.end())
        return "-1#";
    return "1#" + it->first + ".png," + std::to_string(it->second.size());
}

} // namespace testpeers
