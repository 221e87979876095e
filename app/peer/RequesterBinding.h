#pragma once
// Whose a peer connection is. A request names its requester itself, so a name counts only when the connection
// shows it: a connection accepted on 9765 is bound to an account when its peer address is one of the
// "|"-pieces of the IP text of one of that account's online instances (friend list or cached group members;
// LAN presence records never count); a connection that the call server paired is bound to the account the
// pairing named, when that account has an online instance of the machine the pairing named.
//
// A friend who has just signed in may not show the new instance yet: before refusing an account the list knows
// (online or not), the friend list is reloaded, at most once every kReloadSeconds for each account. A name the
// list does not know costs no reload.

#include "core/facade/PeerConnection.h"
#include "core/records/UserInformation_Model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class RequesterBinding {
public:
    struct Sources {
        // The entries that may bind a connection, copied: friends and cached group members (an entry without
        // an instance id is offline and binds nothing).
        std::function<std::vector<UserInformation_Model>()> instances;
        // Reloads the friend list from the call server; returns when done.
        std::function<void()> reload;
        // Seconds of a steady clock.
        std::function<std::int64_t()> now_seconds;
    };

    static constexpr int kReloadSeconds = 30;
    // Accounts whose last reload is remembered; older entries are forgotten first.
    static constexpr std::size_t kMaxRemembered = 256;

    explicit RequesterBinding(Sources sources);

    // Whether account is bound to the connection's peer; reloads once (see above) before saying no.
    bool binds(const PeerIdentity& peer, const std::string& account);
    // The accounts bound to the peer, for requests that name nobody; reloads once before saying none.
    std::vector<std::string> bound_accounts(const PeerIdentity& peer);

    // Whether this one instance binds the peer for account.
    static bool instance_binds(const UserInformation_Model& instance, const PeerIdentity& peer,
                               const std::string& account);
    // Whether the address is one of the "|"-pieces of the IP text.
    static bool address_listed(const std::string& ip_text, const std::string& address);
    static std::int64_t steady_seconds();

private:
    bool binds_now(const PeerIdentity& peer, const std::string& account) const;
    std::vector<std::string> bound_now(const PeerIdentity& peer) const;
    // Whether the account has any entry, online or not, among the sources.
    bool is_known(const std::string& account) const;
    // True when a reload for the key was due and ran.
    bool reload_once(const std::string& key);

    Sources sources_;
    std::mutex mutex_;
    std::map<std::string, std::int64_t> last_reload_;
};
