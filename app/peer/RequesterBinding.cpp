/*
 * Decides which accounts a peer connection may speak for by matching it against the current
 * instances. binds answers for a named account and bound_accounts lists the matches when none is
 * named; both test the instances first, and on a miss may reload and test once more.
 * instance_binds holds the matching rule for both. The reload times are the only state that
 * changes, and the mutex guards them.
 */
#include "peer/RequesterBinding.h"

#include "TextHelpers.h"
#include "TextSplit.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

// Drops every space, inner ones too, so " Ab C" and "abc" compare equal.
std::string lower_trimmed(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Machines match on the whole id or on the field that second_bar_field takes from each. Empty ids
// or fields never match, otherwise two unknown machines would count as one.
bool same_machine(const std::string& instance_id, const std::string& machine_id)
{
    if (instance_id.empty() || machine_id.empty())
        return false;
    if (instance_id == machine_id)
        return true;
    const std::string key = second_bar_field(instance_id);
    return !key.empty() && key == second_bar_field(machine_id);
}

} // namespace

RequesterBinding::RequesterBinding(Sources sources)
    : sources_(std::move(sources))
{
    // Only the clock gets a default. Without instances nothing binds, and without reload a miss is
    // final.
    if (!sources_.now_seconds)
        sources_.now_seconds = &RequesterBinding::steady_seconds;
}

std::int64_t RequesterBinding::steady_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool RequesterBinding::address_listed(const std::string& ip_text, const std::string& address)
{
    if (address.empty())
        return false;
    for (const std::string& piece : split_text(ip_text, '|'))
        if (trimmed(piece) == address)
            return true;
    return false;
}

bool RequesterBinding::instance_binds(const UserInformation_Model& instance, const PeerIdentity& peer,
                                      const std::string& account)
{
    const std::string wanted = lower_trimmed(account);
    if (wanted.empty() || instance.instance_id().empty() || lower_trimmed(instance.account()) != wanted)
        return false;
    // For a paired connection the pairing's account and machine decide alone; its address is not
    // looked at.
    if (peer.paired)
        return lower_trimmed(peer.account) == wanted && same_machine(instance.instance_id(), peer.machine_id);
    return address_listed(instance.ip(), peer.address);
}

bool RequesterBinding::binds_now(const PeerIdentity& peer, const std::string& account) const
{
    if (!sources_.instances)
        return false;
    for (const UserInformation_Model& instance : sources_.instances()) {
        if (instance_binds(instance, peer, account))
            return true;
    }
    return false;
}

std::vector<std::string> RequesterBinding::bound_now(const PeerIdentity& peer) const
{
    std::vector<std::string> accounts;
    if (!sources_.instances)
        return accounts;
    for (const UserInformation_Model& instance : sources_.instances()) {
        // Passing the instance's own account makes the account comparison hold by itself, which
        // leaves the non-empty checks and the peer match to decide.
        if (!instance_binds(instance, peer, instance.account()))
            continue;
        if (std::find(accounts.begin(), accounts.end(), instance.account()) == accounts.end())
            accounts.push_back(instance.account());
    }
    return accounts;
}

// Limits reloads for each key separately. False means that no reload ran, so the caller has no
// reason to test the instances again.
bool RequesterBinding::reload_once(const std::string& key)
{
    if (!sources_.reload)
        return false;
    const std::int64_t now = sources_.now_seconds();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = last_reload_.find(key);
        // With a last reload at second 100, a call at 129 is refused and one at 130 goes through.
        if (it != last_reload_.end() && now - it->second < kReloadSeconds)
            return false;
        // Room is made only for a new key; refreshing a known one does not grow the map. A key
        // dropped here can reload again at once.
        if (it == last_reload_.end() && last_reload_.size() >= kMaxRemembered) {
            auto oldest = std::min_element(last_reload_.begin(), last_reload_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            last_reload_.erase(oldest);
        }
        // Noted before the reload runs, so a second thread with the same key is turned away
        // instead of starting another one.
        last_reload_[key] = now;
    }
    // Called after the lock is released, so a slow reload does not hold up threads that ask about
    // other keys.
    sources_.reload();
    return true;
}

bool RequesterBinding::binds(const PeerIdentity& peer, const std::string& account)
{
    // A blank account, or an unpaired peer without an address, could match nothing, so it is
    // refused before any lookup or reload.
    if (lower_trimmed(account).empty() || (peer.address.empty() && !peer.paired))
        return false;
    if (binds_now(peer, account))
        return true;
    // Only a friend (or group member) may have just come online: a stranger's name costs no server call.
    return is_known(account) && reload_once(lower_trimmed(account)) && binds_now(peer, account);
}

bool RequesterBinding::is_known(const std::string& account) const
{
    if (!sources_.instances)
        return false;
    // Unlike instance_binds, this also accepts entries without an instance id, because an offline
    // friend is the very case in which a reload can help.
    const std::string wanted = lower_trimmed(account);
    for (const UserInformation_Model& entry : sources_.instances()) {
        if (lower_trimmed(entry.account()) == wanted)
            return true;
    }
    return false;
}

std::vector<std::string> RequesterBinding::bound_accounts(const PeerIdentity& peer)
{
    if (peer.address.empty() && !peer.paired)
        return {};
    std::vector<std::string> accounts = bound_now(peer);
    if (!accounts.empty())
        return accounts;
    // A request naming nobody: one reload for the peer's address (or pairing) at most every period.
    const std::string key = peer.paired ? "#" + lower_trimmed(peer.account) : "@" + peer.address;
    // The key carries a "#" or "@" prefix, while binds uses the bare account, so the two kinds of
    // request keep separate waiting periods.
    if (reload_once(key))
        accounts = bound_now(peer);
    return accounts;
}
