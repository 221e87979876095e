#pragma once
// The requests of the friend's share browser to the partner's client (or to a store house) over the kept
// connection of the partner's key: share list, folder listing, search and the folder changes. One request
// block, then the reply blocks, all inside one exchange, so that two requests on one connection never mix
// their blocks. Runs on worker threads; what the browser and its workers share is a BrowseSession, which
// outlives the browser.

#include "core/records/DK_Files.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct BrowseSession {
    static constexpr std::uint32_t kAlive = 145236987;

    explicit BrowseSession(VL_Warehouse_Model& model)
        : pool(model)
    {
    }
    bool alive() const { return alive_marker.load() == kAlive; }

    VL_Warehouse_Model& pool;
    std::atomic<std::uint32_t> alive_marker{kAlive};
    // Numbers the listings the browser starts, so that only the newest one shows. GUI thread only.
    int listing_serial = 0;
    // The connection of the last listing; null after a request closed it.
    std::shared_ptr<KeptConnection> current();
    void set_current(std::shared_ptr<KeptConnection> connection);
    // Clears the current connection when it is this one.
    void forget(const std::shared_ptr<KeptConnection>& connection);

private:
    std::mutex mutex_;
    std::shared_ptr<KeptConnection> connection_;
};

class ShareRequests {
public:
    // Listings stop at this many entries: more is no folder anyone could browse, only a peer gone wrong.
    static constexpr int kMaxEntries = 1000000;

    // key: the pool key of the peer (friend's client-instance id or store house's peer id); ips: its
    // address list.
    ShareRequests(std::shared_ptr<BrowseSession> session, std::string key, std::string ips);

    // The pool's connection for the key, opened when there is none (while the browser lives); true when
    // there is one now.
    bool ensure_connection();
    // Forgets the key's entry when it still is the current connection. Always true.
    bool drop_connection();

    // Command 1. True when the list was read (possibly empty); an empty key sends nothing.
    bool request_share_list(std::vector<DK_Files>& list, const std::string& own_ip, const std::string& own_account,
                            bool retried);
    // Command 2: 0 listed, 1 exchange failed, 2 access refused (the list untouched then).
    int request_folder(std::vector<DK_Files>& list, const std::string& path, const std::string& own_account,
                       bool retried);
    // Command 101 on the current connection into results (emptied first); false on a failed exchange or a
    // reply that could not be read, keeping what was read.
    bool request_search(std::vector<DK_Files>& results, const std::string& keyword, const std::string& folder);
    // Commands 11 (kind 1 new folder), 12 (2 rename), 13 (3 delete) on the current connection: the peer's
    // result (1 done, 2 the folder existed, 3 failed), or 0 when none came.
    int file_work(int kind, const std::string& s1, const std::string& s2, const std::string& s3);

    // The request block's text: the marker, the command and its texts.
    static std::string request_text(int command, const std::vector<std::string>& arguments);

private:
    // The listing exchange of commands 1 and 2: 0, 1 or 2 as request_folder gives them.
    int list(int command, std::vector<DK_Files>& list, const std::string& first, const std::string& second,
             bool retried);
    // Closes the connection for everyone: out of the pool first, so no one takes it again.
    void close_connection(const std::shared_ptr<KeptConnection>& connection, KeptConnection::Exchange& exchange);

    std::shared_ptr<BrowseSession> session_;
    std::string key_;
    std::string ips_;
};
