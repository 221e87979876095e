// The rendezvous of the hole-punching client on UDP 9014 (the datagram forms are described in
// CClientUdpHoles.h): the registry of signed-in machines and their endpoints, relayed peer and group texts,
// friend notices, punch coordination and the file server's port. Also the standing script rules.

#include "CallServerPeer.h"
#include "TextSplit.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testpeers {

namespace {
// Longest datagram accepted. hole_loop's buffer holds one byte more, and MSG_TRUNC makes recvfrom
// return the real length, so 2048 bytes pass and 2049 are dropped instead of being handled cut
// short.
constexpr int kMaxDatagram = 2048;
constexpr auto kPunchLife = std::chrono::seconds(10);

std::string ip_of(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The machine id of a peer id: a machine-list record is "id,address,key".
std::string machine_of(const std::string& peer_id)
{
    return peer_id.substr(0, peer_id.find(','));
}

// The texts of group notices, as the receiving client's dispatcher reads them.
std::string group_notice(const std::string& group, const std::string& email, const std::string& kind)
{
    // For group 100 and member ann, kind "1" gives "addgroupmember#100,ann,1" and kind "2" gives
    // "deletegroupmember#100,ann"; any other kind reads as the end of the group.
    if (kind == "1")
        return "addgroupmember#" + group + "," + email + "," + kind;
    if (kind == "2")
        return "deletegroupmember#" + group + "," + email;
    return "deletegroup#" + group + "," + email;
}
} // namespace

void CallServerPeer::hole_loop()
{
    std::vector<char> buffer(kMaxDatagram + 1);
    while (running_) {
        send_due();
        pollfd p{udp_, POLLIN, 0};
        // The 10 ms limit bounds how late a queued answer leaves through send_due, and how long
        // the loop takes to notice that running_ was cleared.
        if (::poll(&p, 1, 10) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(udp_, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0 || n > kMaxDatagram)
            continue;
        hole_request(std::string(buffer.data(), static_cast<std::size_t>(n)), from);
    }
}

void CallServerPeer::hole_send(const sockaddr_in& to, const std::string& text)
{
    ::sendto(udp_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Sends the queued answers whose time has come and forgets expired punches. The entries are moved
// out under the lock and sent after it is released, so no socket call holds up the other users of
// mutex_.
void CallServerPeer::send_due()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<Later> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Entries not yet due go to the front and stay; the due ones end up behind split_at, still
        // in the order they were queued, which is also the order they are sent in.
        auto split_at = std::stable_partition(later_.begin(), later_.end(), [&](const Later& l) { return l.due > now; });
        due.assign(split_at, later_.end());
        later_.erase(split_at, later_.end());
        for (auto it = punches_.begin(); it != punches_.end();)
            it = it->second.expires < now ? punches_.erase(it) : std::next(it);
    }
    for (const Later& l : due)
        hole_send(l.to, l.text);
}

// Sends to each signed-in machine of each friend, so a friend with two machines gets two
// datagrams. The friend list is fetched before mutex_ is taken, as state_ locks a mutex of its
// own.
void CallServerPeer::notify_friends(const std::string& email, const std::string& text)
{
    const std::vector<std::string> friends = state_.friends_of(email);
    std::vector<sockaddr_in> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& o : online_)
            if (std::find(friends.begin(), friends.end(), o.second.email) != friends.end())
                targets.push_back(o.second.from);
    }
    for (const sockaddr_in& to : targets)
        hole_send(to, "DELIVER#" + text);
}

// Returns false when the machine is not signed in here. True means only that the datagram was
// handed to the socket: UDP gives no word of its arrival.
bool CallServerPeer::deliver_to(const std::string& machine, const std::string& text)
{
    sockaddr_in to{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = online_.find(machine);
        if (it == online_.end())
            return false;
        to = it->second.from;
    }
    hole_send(to, "DELIVER#" + text);
    return true;
}

// Handles one datagram: records it, finds the sender by its endpoint, applies a script if one
// matches, then acts on the verb. Each block takes mutex_ only around the shared maps, because
// find_action and the repeated locks below would deadlock on a lock still held. A verb without a
// branch gets no answer.
void CallServerPeer::hole_request(const std::string& text, const sockaddr_in& from)
{
    // VERB#id#fields: the id goes back in the answer; the record shows the request without it.
    const std::vector<std::string> head = split_text(text, '#', 3);
    if (head.size() < 2 || head[1].empty())
        return;
    const std::string& verb = head[0];
    const std::string& id = head[1];
    const std::string fields = head.size() == 3 ? head[2] : std::string();
    std::string sender;
    std::string sender_machine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The client may send a request again under the same id. The key of endpoint, verb and id
        // lets datagrams_ record it once, while the copy is still handled and answered.
        // "PEERMSG#7#m1#hi" is recorded as "PEERMSG#m1#hi".
        const std::string request = std::to_string(from.sin_addr.s_addr) + ":" + std::to_string(from.sin_port) + "#"
                                    + verb + "#" + id;
        if (recorded_requests_.insert(request).second)
            datagrams_.push_back(fields.empty() ? verb : verb + "#" + fields);
        for (const auto& o : online_)
            if (same_endpoint(o.second.from, from)) {
                sender = o.second.email;
                sender_machine = o.first;
            }
    }
    // Every datagram of a signed-in endpoint keeps its machine online (the client's keep-alive is one).
    if (!sender.empty())
        state_.saw_machine(sender, sender_machine);
    // These verbs carry the account in their first field, since the endpoint may not be signed in
    // yet. For the others, script rules match on the account found by endpoint, which is empty for
    // a stranger.
    const bool names_account = verb == "LOGIN" || verb == "LOGINSERVER" || verb == "USERLIST";
    const std::string account = names_account ? lower(split_text(fields, '#', 2)[0]) : sender;

    int delay_ms = 0;
    Scripted action;
    bool scripted = false;
    {
        // An action queued by script_rendezvous is used up by one datagram, a resent copy
        // included, and goes before the standing rules.
        std::unique_lock<std::mutex> lock(mutex_);
        auto q = hole_scripts_.find(verb);
        if (q != hole_scripts_.end() && !q->second.empty()) {
            action = q->second.front();
            q->second.pop_front();
            scripted = true;
        }
    }
    if (!scripted)
        scripted = find_action(verb, account, action);
    // Reads delay_ms when called, so a Delay action set further down still takes effect. Only the
    // answer waits: the DELIVER and PUNCHREQ datagrams to other machines leave at once.
    const auto answer = [&](const std::string& body) {
        const std::string reply = "ANS#" + id + "#" + body;
        if (delay_ms <= 0) {
            hole_send(from, reply);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        later_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), from, reply});
    };
    if (scripted) {
        // A datagram goes out whole or not at all, so Trickle and Stall answer like Reply, and Cut
        // is the same as Silent. All of these return before the verb is acted on: a scripted "1"
        // to LOGIN signs nobody in. Only Delay goes on to the normal handling.
        switch (action.kind) {
        case Scripted::Reply:
        case Scripted::Trickle:
        case Scripted::Stall:
            answer(action.text);
            return;
        case Scripted::Refuse:
            answer("-" + action.text);
            return;
        case Scripted::Silent:
        case Scripted::Cut:
            return;
        case Scripted::Garbage:
            answer(std::string("\x01\xff garbage", 10));
            return;
        case Scripted::Delay:
            delay_ms = std::atoi(action.text.c_str());
            break;
        }
    }

    if (verb == "LOGIN") {
        const std::vector<std::string> f = split_text(fields, '#', 2);
        // A machine signs in only as one its account registered (command 34, or the seed).
        if (refuse_hole_login_ || f.size() != 2 || !state_.has_machine(f[0], f[1])) {
            answer("-1");
            return;
        }
        const std::string email = lower(f[0]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Signing in again replaces the stored endpoint, so a client that comes back on
            // another port is reached there from now on.
            online_[f[1]] = {email, from};
        }
        // The address and the freshness are set before friends are told, so a friend that asks for
        // the machine list on this notice finds the machine online.
        state_.set_machine_ip(email, f[1], ip_of(from));
        state_.saw_machine(email, f[1]);
        answer("1");
        notify_friends(email, "login#" + email + "," + f[1]);
    } else if (verb == "LOGINSERVER" || verb == "USERLIST") {
        // Both verbs check a sign-in without making one. LOGINSERVER wants the named machine to be
        // held by this very endpoint; USERLIST is content with any machine signed in from it.
        const std::vector<std::string> f = split_text(fields, '#', 2);
        bool held = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = verb == "LOGINSERVER" && f.size() == 2 ? online_.find(f[1]) : online_.end();
            held = verb == "USERLIST" ? !sender.empty()
                                      : it != online_.end() && same_endpoint(it->second.from, from);
        }
        answer(!refuse_hole_login_ && held ? "1" : "-1");
    } else if (verb == "LOGOUT") {
        const std::string machine = machine_of(split_text(fields, '#', 2)[0]);
        bool was_online = false;
        std::string email;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = online_.find(machine);
            // Only the endpoint that holds the sign-in can end it.
            if (it != online_.end() && same_endpoint(it->second.from, from)) {
                email = it->second.email;
                online_.erase(it);
                was_online = true;
            }
        }
        if (!was_online) {
            answer("-1");
            return;
        }
        // The machine leaves the list before the notice goes out, so friends who look it up on
        // "logout" no longer find it.
        state_.remove_machine(email, machine);
        answer("1");
        notify_friends(email, "logout#" + email + "," + machine);
    } else if (verb == "PEERMSG" || verb == "PUNCH") {
        const std::vector<std::string> f = split_text(fields, '#', 2);
        sockaddr_in target{};
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = online_.find(machine_of(f[0]));
            if (it != online_.end()) {
                target = it->second.from;
                found = true;
            }
        }
        // "-2" tells the caller that it is not signed in itself; "-1" below means that the target
        // is not signed in or the second field is missing.
        if (sender.empty()) {
            answer("-2");
            return;
        }
        if (!found || f.size() != 2) {
            answer("-1");
            return;
        }
        if (verb == "PEERMSG") {
            // The "1" that follows confirms the relay, not that the other client received the
            // text.
            hole_send(target, "DELIVER#msg#" + f[1]);
            answer("1");
            return;
        }
        // The callee learns the caller's endpoint now; the caller learns the callee's once it has a socket.
        std::string token;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A copy of a punch (sent again while its answer was awaited) starts no second link; once the answer
            // is known it goes again.
            for (const auto& pending : punches_)
                if (pending.second.id == id && same_endpoint(pending.second.caller, from)) {
                    // An empty answer means the callee has not sent its port yet, so the copy is
                    // dropped and the caller goes on waiting. Otherwise the stored answer is
                    // queued as due now and leaves on the loop's next send_due.
                    if (!pending.second.answer.empty())
                        later_.push_back({std::chrono::steady_clock::now(), from, pending.second.answer});
                    return;
                }
            // Request ids are chosen by the clients, so two callers may use the same one; the
            // server's own token keeps their punches apart.
            token = std::to_string(++next_token_);
            // The caller gets no answer here. It comes from PUNCHPORT, if the callee reports
            // within kPunchLife; after that send_due drops the entry.
            punches_[token] = {from, id, std::chrono::steady_clock::now() + kPunchLife, std::string()};
        }
        // The callee learns who calls as this server knows the caller's endpoint from its sign-in.
        hole_send(target, "PUNCHREQ#" + token + "#" + ip_of(from) + "#" + f[1] + "#" + sender + "#" + sender_machine);
    } else if (verb == "PUNCHPORT") {
        // The callee's reply to PUNCHREQ: the token and the port it opened. Two datagrams result,
        // "1" to the callee and the stored answer to the caller.
        const std::vector<std::string> f = split_text(fields, '#', 2);
        Punch punch;
        bool found = false;
        {
            // Kept until it expires, so that copies of either request find it.
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = punches_.find(f[0]);
            if (it != punches_.end() && f.size() == 2) {
                if (it->second.answer.empty())
                    it->second.answer = "ANS#" + it->second.id + "#1#" + ip_of(from) + "#" + f[1];
                punch = it->second;
                found = true;
            }
        }
        if (!found) {
            answer("-1");
            return;
        }
        answer("1");
        // Sent directly, because the answer helper would address the callee and use the id of the
        // callee's request.
        hole_send(punch.caller, punch.answer);
    } else if (verb == "GROUPMSG") {
        // The fields are group id, the e-mail concerned and the kind. Machines of that e-mail are
        // left out of the targets, and members who are not signed in get nothing.
        const std::vector<std::string> f = split_text(fields, '#', 3);
        if (f.size() != 3) {
            answer("-1");
            return;
        }
        const std::vector<std::string> members = state_.group_members(std::atoi(f[0].c_str()));
        std::vector<sockaddr_in> targets;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& o : online_)
                if (o.second.email != lower(f[1]) &&
                    std::find(members.begin(), members.end(), o.second.email) != members.end())
                    targets.push_back(o.second.from);
        }
        for (const sockaddr_in& to : targets)
            hole_send(to, "DELIVER#" + group_notice(f[0], lower(f[1]), f[2]));
        answer("1");
    } else if (verb == "FILESERVER") {
        answer("1#" + std::to_string(file_port_));
    }
}

// Actions for a verb queue up and are used in the order they were added, whichever account sends
// the datagram.
void CallServerPeer::script_rendezvous(const std::string& verb, Scripted action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hole_scripts_[verb].push_back(std::move(action));
}

// Lists the sign-ins held here, which last until LOGOUT; the freshness that state_ keeps plays no
// part.
std::vector<std::string> CallServerPeer::online_machines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& o : online_)
        ids.push_back(o.first);
    return ids;
}

void CallServerPeer::set_script_file(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_path_ = path;
    // File stamps are 0 or more, so -1 makes the next reload_rules read the file even if it has
    // not changed.
    script_stamp_ = -1;
}

void CallServerPeer::reload_rules()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path = script_path_;
    }
    if (path.empty())
        return;
    struct stat st {};
    // Modification time plus size, so an edit within the same clock tick still shows when it
    // changes the length. A missing file gives 0, which skips the parser and leaves the rules
    // empty.
    const long long stamp = ::stat(path.c_str(), &st) == 0
                                ? static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec +
                                      st.st_size
                                : 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stamp == script_stamp_)
            return;
        // Stored before parsing, so a broken file is reported once and not again for each request
        // until it changes.
        script_stamp_ = stamp;
    }
    std::vector<ScriptRule> rules;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (stamp != 0 && !parse_script(text.str(), rules, &error)) {
        std::fprintf(stderr, "testpeers: %s: %s (rules unchanged)\n", path.c_str(), error.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    rules_ = std::move(rules);
}

// The first matching rule wins, so a line for one account must stand above a "*" line for the same
// command. Rules are not used up, and commands compare case-sensitively.
bool CallServerPeer::find_action(const std::string& command, const std::string& account, Scripted& action)
{
    reload_rules();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ScriptRule& r : rules_)
        if (r.command == command && (r.account == "*" || r.account == lower(account))) {
            action = r.action;
            return true;
        }
    return false;
}

// Reads one rule per line: command, account, verb, argument. "LOGIN ann delay 200" delays ann's
// LOGIN answers by 200 ms. It stops at the first bad line with the rules before it already
// appended, which is why reload_rules parses into a vector of its own.
bool parse_script(const std::string& text, std::vector<ScriptRule>& rules, std::string* error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string::size_type hash = line.find('#');
        // "#" inside a reply text is the text's own; a comment starts a line.
        const std::string::size_type first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || (hash != std::string::npos && hash == first))
            continue;
        std::istringstream words(line);
        ScriptRule r;
        std::string verb, argument;
        words >> r.command >> r.account >> verb;
        // Takes the rest of the line, so a reply may hold spaces and "#". It stays empty when
        // nothing follows the verb.
        std::getline(words >> std::ws, argument);
        // Dropping the trailing "\r" lets files with Windows line ends work; a reply therefore
        // cannot end in a space.
        while (!argument.empty() && (argument.back() == '\r' || argument.back() == ' '))
            argument.pop_back();
        // Digits only: "-5" or "2s" after refuse or delay makes the line an error.
        const bool numeric = !argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos;
        r.account = lower(r.account);
        if (verb == "reply")
            r.action = Scripted::reply(argument);
        else if (verb == "trickle")
            r.action = Scripted::trickle(argument);
        else if (verb == "refuse" && numeric)
            r.action = Scripted::refuse(std::atoi(argument.c_str()));
        else if (verb == "delay" && numeric)
            r.action = Scripted::delay(std::atoi(argument.c_str()));
        else if (verb == "silent")
            r.action = Scripted::silent();
        else if (verb == "cut")
            r.action = Scripted::cut();
        else if (verb == "garble")
            r.action = Scripted::garbage();
        else {
            if (error)
                *error = "line " + std::to_string(number) + ": " + line;
            return false;
        }
        if (r.command.empty() || r.account.empty()) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + line;
            return false;
        }
        rules.push_back(r);
    }
    return true;
}

} // namespace testpeers
