#pragma once
// The process-wide owner of the sync clients: one per store house, made on request with the store's addresses
// and peer id and handed the sync folders to keep in step with it. Start-up creates it on the GUI thread
// before any worker exists; requests from other threads arrive there queued. It passes each client's status
// on to the main window (signalSyncStatusChanged, signalSyncFolderResult) and stops every client at sign-out.
//
// After sign-in, every reload of the store houses and every registration or removal of a sync folder, the
// program brings the clients in line: every store house with sync folders of this computer gets a client
// with those folders, and a client whose store house has none left keeps running without folders.

#include "core/records/StoreSyncFolderRecord.h"
#include "storehouse/StoreSyncFolderResult.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class StoreSyncClient;
class VL_Warehouse_Model;

// A request to start or feed the client of a store house; made on the heap, deleted by slotSyncClient.
struct Emit_Data_SyncClient {
    QString store_house_id;
    std::vector<StoreSyncFolderRecord> folders;
};

class VL_Sync_Manage : public QObject {
    Q_OBJECT
public:
    static VL_Sync_Manage* instance();
    // A manager of the model's store houses; it brings its clients in line after each of the model's reloads.
    explicit VL_Sync_Manage(VL_Warehouse_Model& model, QObject* parent = nullptr);
    ~VL_Sync_Manage() override;

    // own account, store address list, store peer id -> a new client (not started).
    using ClientFactory =
        std::function<StoreSyncClient*(const std::string&, const std::string&, const std::string&)>;
    void set_client_factory(ClientFactory factory);

    // Asks for the store house's client with these folders (any thread). True.
    bool start_sync_client(const QString& store_house_id, const std::vector<StoreSyncFolderRecord>& folders);
    // Asks for a client for every store house that has sync folders of this computer, with those folders,
    // and empties the folders of the other clients.
    void bring_clients_in_line();
    // Reloads the model for the account on a worker thread; the clients follow.
    void reload_for(const std::string& account);
    // The user signed in on this computer: the clients sync for them from now on (reload_for the account).
    void signed_in(const std::string& account, const std::string& machine_key);

    // Stops every sync client and forgets it, so that the next request makes a new one; until the next
    // sign-in no client is made for the user that was signed in. The sign-out calls it first, before
    // anything the clients use is reset.
    bool stop_all_clients();
    // Called at each stop_all_clients, under the manager lock (tests record the order of the sign-out).
    void set_stop_observer(std::function<void()> observer);

    QStringList client_ids() const;
    StoreSyncClient* client(const QString& store_house_id) const;

    // A store's peer id shorter than this gets no client.
    static constexpr int kMinPeerId = 11;

signals:
    void signalSyncClient(Emit_Data_SyncClient* request);
    // A client's status, on the manager's thread.
    void signalSyncStatusChanged(const QString& folder_key, int code, const QString& text);
    // A folder's outcome at the end of each run (StoreSyncClient::signal_SyncFolderResult), on the manager's
    // thread.
    void signalSyncFolderResult(const StoreSyncFolderResult& result);

public slots:
    void slotSyncClient(Emit_Data_SyncClient* request);
    void slot_SyncStatusChanged(const QString& folder_key, int code, const QString& text);

private:
    VL_Warehouse_Model& model_;
    mutable std::mutex lock_;
    QMap<QString, QPointer<StoreSyncClient>> clients_;
    ClientFactory factory_;
    std::function<void()> stop_observer_;
    // Whose statuses the board holds.
    std::string board_account_;
};
