#pragma once
// Whether a path a peer names lies inside one of the user's own shares, and what the shares allow there.
// Every peer request that touches the disk asks here first (listings, folder changes, search, file times,
// transfers), so there is one answer to "may a peer reach this path".
//
// Peers send full local paths as they got them from a listing. A path is taken only when it is absolute,
// keeps no ".." after cleaning, and its canonical form (symlinks resolved; for a path that does not exist yet,
// its parent's) lies at or below a share's canonical path, compared by whole components, so "/tmp/s" never
// holds "/tmp/shared" and a link from a share to elsewhere leads nowhere. A share of a whole disk ("/")
// holds everything below it.

#include "core/records/ShareFile.h"

#include <QString>
#include <list>
#include <string>
#include <vector>

class ShareAccess {
public:
    enum class Reach {
        at_or_below, // the share itself or anything inside it (listings, search, file times)
        below,       // strictly inside: creating, renaming or deleting never touches the share itself
    };

    struct Lookup {
        QString path;                       // the peer's path cleaned: the one to act on
        QString canonical;                  // where it really leads
        std::vector<const ShareFile*> shares; // the own shares that hold it, in list order
        bool found() const { return !shares.empty(); }
    };

    // The own shares (owner equal to own_account) among shares that hold peer_path (8-bit text, "/" or "\"
    // separators). The pointers point into shares.
    static Lookup find(const std::list<ShareFile>& shares, const std::string& own_account,
                       const std::string& peer_path, Reach reach = Reach::at_or_below);

    // The best right (1 all rights before 2 browse) the account holds on the shares found; 0 for none.
    static int right_of(const Lookup& lookup, const std::string& account);
    static bool may_read(const Lookup& lookup, const std::string& account);
    static bool may_write(const Lookup& lookup, const std::string& account);
    // Requests that name no requester change only a share whose owner gave someone all rights.
    static bool grants_all_rights_to_someone(const Lookup& lookup);

    // A name a peer gives for an entry of a folder: not empty, not "." or "..", no "/" or "\".
    static bool is_plain_name(const std::string& name);

    // The cleaned absolute form of a peer's path, or empty when it is relative or climbs with "..".
    static QString clean_peer_path(const std::string& peer_path);
    // The canonical form of an existing path, or of a new path's existing parent plus its name; empty when
    // neither resolves (a dangling link counts as not resolving).
    static QString canonical_of(const QString& clean_path);
    // Whether path lies at (when allowed) or below base; both canonical.
    static bool lies_within(const QString& path, const QString& base, Reach reach);
};
