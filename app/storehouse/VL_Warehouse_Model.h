#pragma once
// The store-house model: the sync folders the call server lists, and the process-wide pool of kept peer
// connections: one open connection per peer key (a friend's client-instance id, or a store house's peer id), opened with the
// type block of a share-browse exchange so that the peer runs its operation loop on it.
//
// A kept connection is shared by whoever took it from the pool; one exchange at a time runs on it (the
// exchange holds its lock from the request to the last reply block), and closing it waits for the exchange
// that runs. A closed connection is never handed out again: who closes one takes it out of the pool first.

#include "core/facade/ContBinding.h"
#include "core/records/StoreHouseRecord.h"
#include "core/records/StoreSyncFolderRecord.h"
#include "storehouse/StoreLinkCalls.h"
#include "core/facade/PeerConnection.h"

#include <QDateTime>
#include <QObject>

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

// Tells the windows that the store houses and sync folders were read again. Lives on the application's thread
// and emits there, whichever thread read.
class WarehouseReloads : public QObject {
    Q_OBJECT
public:
    WarehouseReloads();
    // From any thread.
    void announce();
signals:
    void reloaded();
};

class VL_Warehouse_Model {
public:
    // The call server's store-house listing and sync-folder registration (the facade's, by default).
    struct ServerCalls {
        // 0 when the list was read.
        std::function<int(const std::string& account, std::vector<StoreHouseRecord>& list, int kind)>
            select_store_houses;
        // account, machine key, store-house id, local path, folder name, sync id, 0 register / 1 remove:
        // 0 when the server accepted it.
        std::function<int(const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&, int)>
            create_store_sync_folder;
    };
    // Who this program is signed in as.
    struct Identity {
        std::string account;
        std::string machine_key;
    };

    // The program's model, on the program's connection library.
    static VL_Warehouse_Model& instance();
    explicit VL_Warehouse_Model(StoreLinkCalls calls);
    // Everything through another copy of the connection library.
    explicit VL_Warehouse_Model(const DynamicLibrary& module);

    // The connection library's calls this model connects with.
    const StoreLinkCalls& link_calls() const { return *calls_; }
    void set_server_calls(ServerCalls calls);
    // By default the signed-in user of the running program (none without one); use_program_identity goes
    // back to that.
    void set_identity_source(std::function<Identity()> source);
    void use_program_identity();
    Identity identity() const;
    void set_clock(std::function<QDateTime()> now);
    // Called after every reload of the sync folders (any thread).
    void set_reload_listener(std::function<void()> listener);
    // Emits after every reload as well, for any number of windows.
    WarehouseReloads* reloads() const { return reloads_.get(); }

    // Reloads the store houses and the account's sync folders; true when the store-house listing was read.
    bool reload(const std::string& account);
    // The account's sync folders again (the account of the last reload, else the signed-in one).
    void slot_reload_mySyncData();
    std::vector<StoreHouseRecord> warehouses() const;
    std::vector<StoreSyncFolderRecord> sync_folders() const;
    QDateTime loaded_at() const;

    // The sync folders of the account on the store house (field 0 of its record) that live on the computer
    // of the client-instance id.
    std::vector<StoreSyncFolderRecord> browse_warehouse(const std::string& store_house_id, const std::string& account,
                                                        const std::string& instance_id) const;
    std::vector<StoreSyncFolderRecord> sync_folders_matching(const std::string& subject,
                                                             const std::string& email) const;

    // Why a registration or removal did not happen.
    enum class Refusal { None, Nested, NotFound, NotSignedIn, Server };
    // Registers a local folder of this computer with a store house (the id its sync folders carry). Refused
    // without a server call when the folder is, or lies inside, a registered one (the list is read again first
    // when it is older than 180 s); false when the server refused it.
    bool create_sync_folder(const std::string& local_path, const std::string& store_house_id,
                            Refusal* refusal = nullptr);
    // Removes the registration whose path is exactly this one.
    bool delete_sync_folder(const std::string& local_path, Refusal* refusal = nullptr);
    // The backup page's own calls: the page checks what it lists itself, so the folder goes to the server
    // as it is, under the name given; removal is by the folder's sync id. Both read the list again after.
    bool register_sync_folder(const std::string& local_path, const std::string& store_house_id,
                              const std::string& name, Refusal* refusal = nullptr);
    bool remove_sync_folder_by_id(const std::string& sync_uuid, Refusal* refusal = nullptr);
    // "<nickname>的仓库" of a friend (true), else "<account>的仓库".
    bool owner_caption(const std::string& account, std::string& caption) const;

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

    static constexpr qint64 kReloadAgeSeconds = 180;

private:
    std::string own_account() const;

    std::shared_ptr<const StoreLinkCalls> calls_;
    mutable std::mutex listing_lock_;
    SyncFolderListing listing_;
    ServerCalls server_;
    std::function<Identity()> identity_;
    std::function<QDateTime()> now_;
    std::function<void()> reload_listener_;
    std::unique_ptr<WarehouseReloads> reloads_ = std::make_unique<WarehouseReloads>();
    std::string loaded_account_;
    QDateTime loaded_at_;

    mutable std::mutex houses_lock_;
    std::vector<StoreHouseRecord> houses_;
    mutable std::mutex folders_lock_;
    std::vector<StoreSyncFolderRecord> folders_;
    std::mutex connection_lock_;
    std::map<std::string, std::shared_ptr<KeptConnection>> connections_;
};
