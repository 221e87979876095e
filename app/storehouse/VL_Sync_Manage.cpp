/*
 * Matches sync clients to the store houses the model lists and runs them for the signed-in user. A
 * reload of the model calls bring_clients_in_line, which pairs houses with this computer's folders
 * and emits a request per house; slotSyncClient takes it on the manager's thread, finds or makes
 * the client and hands it the folders. lock_ guards the client map, the factory, the stop observer
 * and the board's account, and is taken before the model's locks, not while holding one. Sign-in
 * sets the identity before it reloads; sign-out stops the clients and puts the program's own
 * identity back.
 */
#include "storehouse/VL_Sync_Manage.h"

#include "qt/GbkCodec.h"
#include "storehouse/StoreSyncClient.h"
#include "storehouse/SyncStatusBoard.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <QMetaType>

#include <thread>
#include <utility>

VL_Sync_Manage* VL_Sync_Manage::instance()
{
    static VL_Sync_Manage* const manager = new VL_Sync_Manage(VL_Warehouse_Model::instance());
    return manager;
}

VL_Sync_Manage::VL_Sync_Manage(VL_Warehouse_Model& model, QObject* parent)
    : QObject(parent)
    , model_(model)
{
    // A request from another thread is queued, and Qt needs the argument's type registered to
    // carry it across.
    qRegisterMetaType<Emit_Data_SyncClient*>("Emit_Data_SyncClient*");
    connect(this, &VL_Sync_Manage::signalSyncClient, this, &VL_Sync_Manage::slotSyncClient);
    factory_ = [&model](const std::string& account, const std::string& addresses, const std::string& peer_id) {
        StoreSyncClient::Options options;
        options.calls = model.link_calls();
        return new StoreSyncClient(account, addresses, peer_id, options);
    };
    // Runs on the thread that reloaded the model, often a worker; the signal in start_sync_client
    // brings the work back to the manager's thread.
    model_.set_reload_listener([this] { bring_clients_in_line(); });
}

VL_Sync_Manage::~VL_Sync_Manage()
{
    // Goes first: a reload that picks up its listener from here on finds none and makes no request
    // to a manager being destroyed.
    model_.set_reload_listener(nullptr);
    stop_all_clients();
}

void VL_Sync_Manage::set_client_factory(ClientFactory factory)
{
    const std::lock_guard<std::mutex> hold(lock_);
    factory_ = std::move(factory);
}

bool VL_Sync_Manage::start_sync_client(const QString& store_house_id, const std::vector<StoreSyncFolderRecord>& folders)
{
    // On the manager's thread the slot runs before emit returns; from another thread the request
    // waits in the event queue. True therefore means asked, not started.
    emit signalSyncClient(new Emit_Data_SyncClient{store_house_id, folders});
    return true;
}

void VL_Sync_Manage::bring_clients_in_line()
{
    const VL_Warehouse_Model::Identity own = model_.identity();
    if (own.account.empty())
        return;
    const std::vector<StoreHouseRecord> houses = model_.warehouses();
    const std::vector<StoreSyncFolderRecord> folders = model_.sync_folders();
    // Example: clients run for A and B, the model lists A and C, and of these C alone has folders
    // here. A and B are requested with no folders, C with its own.
    QStringList without = client_ids();
    for (const StoreHouseRecord& house : houses) {
        const QString id = QString::fromStdString(house.texts[0]);
        std::vector<StoreSyncFolderRecord> mine;
        for (const StoreSyncFolderRecord& folder : folders)
            if (!folder.store_house_id().empty() && folder.store_house_id() == house.texts[5] &&
                folder.machine_key() == own.machine_key)
                mine.push_back(folder);
        if (!mine.empty() || without.contains(id))
            start_sync_client(id, mine);
        without.removeAll(id);
    }
    for (const QString& id : without)
        start_sync_client(id, {});
}

void VL_Sync_Manage::reload_for(const std::string& account)
{
    // The thread holds the model and not the manager, so the model has to outlive the reload.
    VL_Warehouse_Model* model = &model_;
    std::thread([model, account] { model->reload(account); }).detach();
}

void VL_Sync_Manage::signed_in(const std::string& account, const std::string& machine_key)
{
    // What the board knows stays for the same user (the time of the last run that succeeded); another user
    // starts without it.
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (account != board_account_)
            SyncStatusBoard::instance().clear();
        board_account_ = account;
    }
    const VL_Warehouse_Model::Identity own{account, machine_key};
    // Set before the reload, whose listener reads this identity to pick the folders of this
    // computer.
    model_.set_identity_source([own] { return own; });
    reload_for(account);
}

void VL_Sync_Manage::slotSyncClient(Emit_Data_SyncClient* request)
{
    const QString id = request->store_house_id;
    const std::vector<StoreSyncFolderRecord> records = request->folders;
    delete request;
    QMap<QString, QString> folders;
    for (const StoreSyncFolderRecord& record : records)
        folders.insert(from_gbk(record.sync_uuid()), from_gbk(record.path()));

    StoreSyncClient* client = nullptr;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // A QPointer whose client was deleted reads as null, so such a store house gets a new
        // client below.
        client = clients_.value(id);
        if (client == nullptr) {
            const std::string account = model_.identity().account;
            std::string addresses, peer_id;
            for (const StoreHouseRecord& house : model_.warehouses())
                if (QString::fromStdString(house.texts[0]) == id) {
                    addresses = house.texts[8];
                    peer_id = house.texts[9];
                    break;
                }
            // A peer id of 11 characters passes, one of 10 does not. The request then ends without
            // a client or an error, and a later reload asks again.
            if (!account.empty() && peer_id.size() >= static_cast<std::size_t>(kMinPeerId) && factory_) {
                client = factory_(account, addresses, peer_id);
                // Connected before sync_now, so that no status of the first run is missed.
                connect(client, &StoreSyncClient::signal_SyncStatusChanged, this,
                        &VL_Sync_Manage::slot_SyncStatusChanged, Qt::QueuedConnection);
                connect(client, &StoreSyncClient::signal_SyncFolderResult, this,
                        &VL_Sync_Manage::signalSyncFolderResult, Qt::QueuedConnection);
                clients_.insert(id, client);
                client->sync_now();
            }
        }
    }
    // New and existing clients alike get the complete set, so an empty map takes the earlier
    // folders away.
    if (client != nullptr)
        client->set_sync_folders(folders);
}

void VL_Sync_Manage::slot_SyncStatusChanged(const QString& folder_key, int code, const QString& text)
{
    // Kept for the views that show the folder later, such as the local browser's store-house view.
    SyncStatusBoard::instance().report(folder_key, code, text);
    emit signalSyncStatusChanged(folder_key, code, text);
}

bool VL_Sync_Manage::stop_all_clients()
{
    // The observer runs with lock_ held, so it must not call methods that take it, such as
    // client_ids.
    const std::lock_guard<std::mutex> hold(lock_);
    if (stop_observer_)
        stop_observer_();
    for (const QPointer<StoreSyncClient>& client : clients_)
        if (client)
            client->stop();
    clients_.clear();
    // Replaces the identity signed_in had fixed; a request still in the queue would otherwise make
    // a client for the user who left.
    model_.use_program_identity();
    return true;
}

void VL_Sync_Manage::set_stop_observer(std::function<void()> observer)
{
    const std::lock_guard<std::mutex> hold(lock_);
    stop_observer_ = std::move(observer);
}

QStringList VL_Sync_Manage::client_ids() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    QStringList ids;
    for (auto it = clients_.constBegin(); it != clients_.constEnd(); ++it)
        if (it.value())
            ids << it.key();
    return ids;
}

StoreSyncClient* VL_Sync_Manage::client(const QString& store_house_id) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return clients_.value(store_house_id);
}
