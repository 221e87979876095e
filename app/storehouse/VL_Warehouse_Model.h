#pragma once
// The store-house model: the sync folders the call server lists, and the process-wide pool of kept peer
// connections: one open connection per peer key (a friend's client-instance id, or a store house's peer id), opened with the
// type block of a share-browse exchange so that the peer runs its operation loop on it.
//
// A kept connection is shared by whoever took it from the pool; one exchange at a time runs on it (the
// exchange holds its lock from the request to the last reply block), and closing it waits for the exchange
// that runs. A closed connection is never handed out again: who closes one takes it out of the pool first.

#include "core/facade/ContBinding.h"
#include "core/records/StoreSyncFolderRecord.h"
#include "storehouse/StoreLinkCalls.h"
#include "peer/PeerConnection.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DynamicLibrary;

// Through the facade, to the program's connection library or to another copy of it.
StoreLinkCalls facade_link_calls();
StoreLinkCalls facade_link_calls(const DynamicLibrary& module);

class KeptConnection {
public:
    KeptConnection(VL_ContHandle handle, std::shared_ptr<const StoreLinkCalls> calls);
    ~KeptConnection();
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // One exchange: the connection is the holder's until the exchange ends.
    class Exchange {
    public:
        explicit Exchange(KeptConnection& connection);
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

        bool is_open() const { return connection_.handle_ != nullptr; }
        // All 1025 bytes; false on a closed connection.
        bool send(const PeerBlock& block);
        // A whole block into a fresh zero-filled one; false when it did not all come.
        bool receive(PeerBlock& block);
        void close();

    private:
        KeptConnection& connection_;
        std::unique_lock<std::mutex> lock_;
    };

    // Closes now when no exchange runs, else as soon as the running one ends; never waits.
    void close_soon();
    bool is_closed();

private:
    void close_locked();

    std::mutex mutex_;
    VL_ContHandle handle_;
    std::atomic<bool> close_requested_{false};
    std::shared_ptr<const StoreLinkCalls> calls_;
};

class VL_Warehouse_Model {
public:
    // The program's model, on the program's connection library.
    static VL_Warehouse_Model& instance();
    explicit VL_Warehouse_Model(StoreLinkCalls calls);

    // subject, kind: the call server's sync-folder listing (empty when it cannot be read).
    using SyncFolderListing = std::function<std::vector<StoreSyncFolderRecord>(const std::string&, int)>;
    void set_sync_folder_listing(SyncFolderListing listing);
    // The sync folders listed for the subject (at most 1024 bytes of it are sent): kind 1 an account's own
    // folders, kind 0 as the share views browse them.
    std::vector<StoreSyncFolderRecord> query_sync_folders(const std::string& subject, int kind) const;
    std::vector<StoreSyncFolderRecord> sync_folders_of(const std::string& subject) const;
    // The records of a listing reply ("1#" then "#"-separated records of ","-separated fields; records of fewer
    // than 12 fields are skipped; anything but "1#..." gives none).
    static std::vector<StoreSyncFolderRecord> sync_folder_records(const std::string& reply, int kind);

    // The connection kept under the key, or null.
    std::shared_ptr<KeptConnection> store_connection(const std::string& key);
    // Opens a connection to the peer and keeps it under the key (a connection the key already has stays and
    // is the one returned). Null when none opens; nothing is kept then.
    std::shared_ptr<KeptConnection> open_store_connection(const std::string& key, const std::string& ip_list);
    // Forgets the key's entry (the connection is not closed). 0.
    int drop_store_connection(const std::string& key);
    // Forgets the key's entry only while it is this connection, so that a newer one stays.
    void drop_store_connection(const std::string& key, const std::shared_ptr<KeptConnection>& connection);

    // The first message of a kept connection.
    static std::string first_message();

private:
    std::shared_ptr<const StoreLinkCalls> calls_;
    mutable std::mutex listing_lock_;
    SyncFolderListing listing_;
    std::mutex connection_lock_;
    std::map<std::string, std::shared_ptr<KeptConnection>> connections_;
};
