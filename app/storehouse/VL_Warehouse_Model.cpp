/*
 * Reads an account's store houses and sync folders from the call server, keeps the last result in
 * memory, and pools open peer connections by key. The server calls, identity source and listener
 * are replaceable functions, copied under listing_lock_ and called with no lock held; the clock
 * alone runs under that lock. reload and slot_reload_mySyncData store what they read, then call
 * the listener, then announce to the windows, and a registration or removal sent to the server
 * ends with such a re-read. No method holds two of the model's locks at once. An Exchange locks
 * one pooled connection for a request and its replies.
 */
#include "storehouse/VL_Warehouse_Model.h"

#include "DynamicLibrary.h"
#include "StringArchive.h"
#include "TextHelpers.h"
#include "GuidText.h"
#include "core/ProgramShell.h"
#include "core/ProgramStatics.h"
#include "core/facade/SystemServices.h"
#include "core/network/ManageNetObj.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/ReplyGrammar.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/WireText.h"
#include "qt/OwnThread.h"

#include <cstring>

namespace {

// Each lambda carries its own copy of the facade, so the calls stay usable after the argument is
// gone. The facade's send, recv and flush report success as 0, which becomes true here.
StoreLinkCalls calls_through(const SYSTEM_DK& facade)
{
    StoreLinkCalls calls;
    calls.connect = [facade](const std::string& ips, const std::string& key, const std::string& first) {
        return facade.cont_connect(ips, key, first);
    };
    calls.send = [facade](VL_ContHandle handle, const char* data, int length) {
        return facade.cont_send(handle, data, length) == 0;
    };
    calls.recv = [facade](VL_ContHandle handle, char* buffer, int length, int* received) {
        return facade.cont_recv(handle, buffer, length, received) == 0;
    };
    calls.flush = [facade](VL_ContHandle handle, int timeout_ms) { return facade.cont_flush(handle, timeout_ms) == 0; };
    calls.close = [facade](VL_ContHandle handle) { facade.cont_close(handle); };
    return calls;
}

// The call server's sync-folder listing through a VL_cont; nothing without the export.
std::vector<StoreSyncFolderRecord> module_listing(const DynamicLibrary& module, const std::string& subject, int kind)
{
    using Export = int(const char*, char*, int*, int);
    auto* call = reinterpret_cast<Export*>(module.symbol("DLL_Client_SelectStoreHouseSyncFolder"));
    if (call == nullptr)
        return {};
    const ArgumentText email(subject, ArgumentText::ToWire);
    auto reply = std::make_unique<ReplyBuffer>();
    // The returned int is not used: sync_folder_records decides from the reply text whether a
    // listing came.
    call(email.c_str(), reply->text, &reply->length, kind);
    // Ends the text inside the fixed buffer however much was written, because the next steps read
    // it as a C string.
    reply->text[kReplySize - 1] = '\0';
    from_wire_text(reply->text, kReplySize);
    return VL_Warehouse_Model::sync_folder_records(reply->text, kind);
}

std::vector<StoreSyncFolderRecord> program_listing(const std::string& subject, int kind)
{
    return module_listing(vl_cont_module, subject, kind);
}

VL_Warehouse_Model::ServerCalls server_through(const SYSTEM_DK& facade)
{
    VL_Warehouse_Model::ServerCalls calls;
    calls.select_store_houses = [facade](const std::string& account, std::vector<StoreHouseRecord>& list, int kind) {
        return facade.select_store_houses(account, list, kind);
    };
    calls.create_store_sync_folder = [facade](const std::string& account, const std::string& machine,
                                              const std::string& store_id, const std::string& path,
                                              const std::string& name, const std::string& id, int flag) {
        return facade.create_store_sync_folder(account, machine, store_id, path, name, id, flag);
    };
    return calls;
}

// No shell, no network object or a state of 0 or below gives an empty identity; callers take an
// empty account for "not signed in".
VL_Warehouse_Model::Identity signed_in_user()
{
    ProgramShell* shell = ProgramShell::current();
    ManageNetObj* net = shell != nullptr ? shell->network() : nullptr;
    if (net == nullptr)
        return {};
    // Works on a copy, so that the state, account and machine key read below belong to the same
    // record even if the user's data changes meanwhile.
    const UserInformation_Model own = net->my_user_info_copy();
    if (own.state() <= 0)
        return {};
    return {own.account(), own.machine_key()};
}

} // namespace

StoreLinkCalls facade_link_calls() { return calls_through(SYSTEM_DK()); }

StoreLinkCalls facade_link_calls(const DynamicLibrary& module) { return calls_through(SYSTEM_DK(module)); }

// ---- KeptConnection ----

KeptConnection::KeptConnection(VL_ContHandle handle, std::shared_ptr<const StoreLinkCalls> calls)
    : handle_(handle)
    , calls_(std::move(calls))
{
}

// Nobody can reach the connection any more: nothing else would ever close it.
KeptConnection::~KeptConnection() { close_locked(); }

// The caller holds mutex_, except in the destructor, when no other holder is left. Clearing
// handle_ before the call makes a repeated close do nothing, so an explicit close, the end of the
// exchange and the destructor may follow one another.
void KeptConnection::close_locked()
{
    if (handle_ == nullptr)
        return;
    VL_ContHandle closing = handle_;
    handle_ = nullptr;
    calls_->close(closing);
}

void KeptConnection::close_soon()
{
    // The flag is set before the lock is tried. In the other order an exchange could end between
    // the failed try and the flag, see no request, and leave the connection open.
    close_requested_ = true;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock())
        close_locked();
}

// Waits for a running exchange to end. A thread that holds an Exchange itself asks is_open()
// instead, since taking the same mutex twice would hang.
bool KeptConnection::is_closed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ == nullptr;
}

KeptConnection::Exchange::Exchange(KeptConnection& connection)
    : connection_(connection)
    , lock_(connection.mutex_)
{
    // Catches a close request that came before this exchange got the lock: it then starts on a
    // closed connection, where send and receive return false without touching the library.
    if (connection_.close_requested_)
        connection_.close_locked();
}

KeptConnection::Exchange::~Exchange()
{
    // The lock is still held here, because members are destroyed after this body. A request made
    // during the exchange is therefore carried out before the next holder gets in.
    if (connection_.close_requested_)
        connection_.close_locked();
}

bool KeptConnection::Exchange::send(const PeerBlock& block)
{
    if (connection_.handle_ == nullptr)
        return false;
    return connection_.calls_->send(connection_.handle_, block.data(), static_cast<int>(block.size()));
}

bool KeptConnection::Exchange::receive(PeerBlock& block)
{
    // Cleared even on a closed connection, so the caller does not see the previous block's bytes
    // after a failure.
    block.fill(0);
    if (connection_.handle_ == nullptr)
        return false;
    std::size_t have = 0;
    // The library may deliver a block in pieces. With a block of 1025 bytes and a first piece of
    // 1000, have becomes 1000 and the next call asks for the remaining 25.
    while (have < block.size()) {
        int received = 0;
        const int want = static_cast<int>(block.size() - have);
        // A count of 0 would loop without progress, and one above want would push have past the
        // block's size, so both end the read as failures. The connection itself stays open.
        if (!connection_.calls_->recv(connection_.handle_, block.data() + have, want, &received) ||
            received <= 0 || received > want)
            return false;
        have += static_cast<std::size_t>(received);
    }
    return true;
}

void KeptConnection::Exchange::close() { connection_.close_locked(); }

// ---- WarehouseReloads ----

WarehouseReloads::WarehouseReloads() { move_to_application_thread(this); }

void WarehouseReloads::announce()
{
    emit_on_own_thread(this, [this] { emit reloaded(); });
}

// ---- VL_Warehouse_Model ----

VL_Warehouse_Model& VL_Warehouse_Model::instance()
{
    // Never destroyed: at exit the connection library may already be gone, and closing through it then
    // would crash.
    static VL_Warehouse_Model* model = new VL_Warehouse_Model(facade_link_calls());
    return *model;
}

// Starts with the program's own sources; the setters replace them one by one. calls_ is shared
// with each kept connection, so a connection can still be closed through it after the model is
// gone.
VL_Warehouse_Model::VL_Warehouse_Model(StoreLinkCalls calls)
    : calls_(std::make_shared<const StoreLinkCalls>(std::move(calls)))
    , listing_(program_listing)
    , server_(server_through(SYSTEM_DK()))
    , identity_(signed_in_user)
    , now_([] { return QDateTime::currentDateTimeUtc(); })
    , loaded_at_(QDateTime::currentDateTimeUtc())
{
}

VL_Warehouse_Model::VL_Warehouse_Model(const DynamicLibrary& module)
    : VL_Warehouse_Model(facade_link_calls(module))
{
    // Holds the module by reference: the module must outlive this model and any listing still
    // running through it.
    listing_ = [&module](const std::string& subject, int kind) { return module_listing(module, subject, kind); };
    server_ = server_through(SYSTEM_DK(module));
}

void VL_Warehouse_Model::set_server_calls(ServerCalls calls)
{
    std::lock_guard<std::mutex> lock(listing_lock_);
    server_ = std::move(calls);
}

void VL_Warehouse_Model::set_identity_source(std::function<Identity()> source)
{
    std::lock_guard<std::mutex> lock(listing_lock_);
    identity_ = std::move(source);
}

void VL_Warehouse_Model::use_program_identity() { set_identity_source(signed_in_user); }

VL_Warehouse_Model::Identity VL_Warehouse_Model::identity() const
{
    // The source is copied out and called after the lock is released, so it may take its time or
    // use the model itself without a deadlock.
    std::function<Identity()> source;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        source = identity_;
    }
    return source ? source() : Identity();
}

// The function must not be empty, as it is called unchecked. It runs under listing_lock_, so it
// must not call model methods that take that lock, such as loaded_at().
void VL_Warehouse_Model::set_clock(std::function<QDateTime()> now)
{
    std::lock_guard<std::mutex> lock(listing_lock_);
    now_ = std::move(now);
}

// An empty function switches the notification off. A reload that has already copied the earlier
// listener still calls that one.
void VL_Warehouse_Model::set_reload_listener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(listing_lock_);
    reload_listener_ = std::move(listener);
}

QDateTime VL_Warehouse_Model::loaded_at() const
{
    std::lock_guard<std::mutex> lock(listing_lock_);
    return loaded_at_;
}

std::string VL_Warehouse_Model::own_account() const
{
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        if (!loaded_account_.empty())
            return loaded_account_;
    }
    // Called after the lock's scope has ended: identity() takes listing_lock_ too, and std::mutex
    // cannot be locked twice by one thread.
    return identity().account;
}

// Blocks on two server calls in turn, so it belongs on a worker thread. The result speaks for the
// store houses alone; an empty folder list does not make it false.
bool VL_Warehouse_Model::reload(const std::string& account)
{
    const std::string subject = account.substr(0, 1024);
    ServerCalls server;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        server = server_;
    }
    std::vector<StoreHouseRecord> houses;
    // Without a server call set, -1 stands for failure and the house list stays empty.
    const int result = server.select_store_houses ? server.select_store_houses(subject, houses, 0) : -1;
    {
        // Houses and folders are stored separately, so another thread can for a while read new
        // houses beside the earlier folders. The listener runs after both are in place.
        std::lock_guard<std::mutex> lock(houses_lock_);
        houses_ = houses;
    }
    std::vector<StoreSyncFolderRecord> folders = query_sync_folders(subject, 1);
    {
        std::lock_guard<std::mutex> lock(folders_lock_);
        folders_ = std::move(folders);
    }
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        loaded_account_ = subject;
        loaded_at_ = now_();
        listener = reload_listener_;
    }
    // Runs on this thread with no lock held, because a listener such as the sync manager's reads
    // identity(), warehouses() and sync_folders(), which lock again.
    if (listener)
        listener();
    reloads_->announce();
    return result == 0;
}

// Renews the folders alone: the houses, the loaded account and loaded_at_ stay as the last reload
// left them. It waits for the server on the calling thread.
void VL_Warehouse_Model::slot_reload_mySyncData()
{
    std::vector<StoreSyncFolderRecord> folders = query_sync_folders(own_account(), 1);
    {
        std::lock_guard<std::mutex> lock(folders_lock_);
        folders_ = std::move(folders);
    }
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        listener = reload_listener_;
    }
    if (listener)
        listener();
    reloads_->announce();
}

std::vector<StoreHouseRecord> VL_Warehouse_Model::warehouses() const
{
    std::lock_guard<std::mutex> lock(houses_lock_);
    return houses_;
}

std::vector<StoreSyncFolderRecord> VL_Warehouse_Model::sync_folders() const
{
    std::lock_guard<std::mutex> lock(folders_lock_);
    return folders_;
}

std::vector<StoreSyncFolderRecord> VL_Warehouse_Model::browse_warehouse(const std::string& store_house_id,
                                                                        const std::string& account,
                                                                        const std::string& instance_id) const
{
    // A sync folder does not carry the house's own id (texts[0]) but the one in texts[5], so the
    // id is translated before comparing.
    std::string carried;
    for (const StoreHouseRecord& house : warehouses())
        if (house.texts[0] == store_house_id) {
            carried = house.texts[5];
            break;
        }
    const std::string machine = second_bar_field(instance_id);
    std::vector<StoreSyncFolderRecord> found;
    // Asks the server each time instead of using folders_, since the account may be another one
    // than the model was loaded for.
    for (const StoreSyncFolderRecord& folder : query_sync_folders(account, 1))
        if (folder.machine_key() == machine && folder.store_house_id() == carried)
            found.push_back(folder);
    return found;
}

// Lists with kind 0, through the server and not from folders_, and keeps the folders whose owner's
// email equals the given one exactly, case included.
std::vector<StoreSyncFolderRecord> VL_Warehouse_Model::sync_folders_matching(const std::string& subject,
                                                                             const std::string& email) const
{
    std::vector<StoreSyncFolderRecord> found;
    for (const StoreSyncFolderRecord& folder : sync_folders_of(subject))
        if (folder.owner_email() == email)
            found.push_back(folder);
    return found;
}

// The checks run in a fixed order: nesting first, then sign-in, then the server, so a nested
// folder reports Nested even when nobody is signed in.
bool VL_Warehouse_Model::create_sync_folder(const std::string& local_path, const std::string& store_house_id,
                                            Refusal* refusal)
{
    auto refuse = [refusal](Refusal why) {
        if (refusal)
            *refusal = why;
        return false;
    };
    if (refusal)
        *refusal = Refusal::None;
    // Time, clock and server calls are copied in one go, because the re-read below takes
    // listing_lock_ itself.
    QDateTime loaded, now;
    ServerCalls server;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        loaded = loaded_at_;
        now = now_();
        server = server_;
    }
    // Loaded at 10:00:00, the list still counts as fresh at 10:03:00 and is read again from just
    // after that. Only reload moves loaded_at_, not this re-read.
    if (loaded.addSecs(kReloadAgeSeconds) < now)
        slot_reload_mySyncData();
    {
        // A folder that is registered, or lies inside a registered one, is synchronised already.
        std::lock_guard<std::mutex> lock(folders_lock_);
        for (const StoreSyncFolderRecord& folder : folders_)
            if (is_sub_path(folder.path(), local_path))
                return refuse(Refusal::Nested);
    }
    const Identity own = identity();
    if (own.account.empty())
        return refuse(Refusal::NotSignedIn);
    // The folder gets a new GUID as its sync id, by which it can later be removed; the final 0
    // means register.
    const int result = server.create_store_sync_folder
                           ? server.create_store_sync_folder(own.account, own.machine_key, store_house_id, local_path,
                                                             last_path_component(local_path), make_guid_text(), 0)
                           : -1;
    // Read again whether or not the server accepted, so that folders_, the listener and the
    // windows follow the server's list and not an assumption.
    slot_reload_mySyncData();
    return result == 0 ? true : refuse(Refusal::Server);
}

bool VL_Warehouse_Model::delete_sync_folder(const std::string& local_path, Refusal* refusal)
{
    auto refuse = [refusal](Refusal why) {
        if (refusal)
            *refusal = why;
        return false;
    };
    if (refusal)
        *refusal = Refusal::None;
    // The record is copied out so that folders_lock_ is free during the server call; the re-read
    // afterwards needs that lock to replace the list.
    StoreSyncFolderRecord found;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(folders_lock_);
        // The comparison is exact: another spelling of the same path, such as different case or a
        // trailing separator, ends as NotFound.
        for (const StoreSyncFolderRecord& folder : folders_)
            if (folder.path() == local_path) {
                found = folder;
                have = true;
                break;
            }
    }
    if (!have)
        return refuse(Refusal::NotFound);
    const Identity own = identity();
    if (own.account.empty())
        return refuse(Refusal::NotSignedIn);
    ServerCalls server;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        server = server_;
    }
    // A removal names the folder by its sync id alone, so store house, path and name go empty; the
    // final 1 means remove.
    const int result = server.create_store_sync_folder
                           ? server.create_store_sync_folder(own.account, own.machine_key, std::string(),
                                                             std::string(), std::string(), found.sync_uuid(), 1)
                           : -1;
    slot_reload_mySyncData();
    return result == 0 ? true : refuse(Refusal::Server);
}

// Unlike create_sync_folder, it neither tests for nesting nor looks at the list's age, and it
// sends the caller's name instead of the last path component.
bool VL_Warehouse_Model::register_sync_folder(const std::string& local_path, const std::string& store_house_id,
                                              const std::string& name, Refusal* refusal)
{
    if (refusal)
        *refusal = Refusal::None;
    const Identity own = identity();
    if (own.account.empty()) {
        if (refusal)
            *refusal = Refusal::NotSignedIn;
        return false;
    }
    ServerCalls server;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        server = server_;
    }
    const int result = server.create_store_sync_folder
                           ? server.create_store_sync_folder(own.account, own.machine_key, store_house_id, local_path,
                                                             name, make_guid_text(), 0)
                           : -1;
    slot_reload_mySyncData();
    if (result != 0 && refusal)
        *refusal = Refusal::Server;
    return result == 0;
}

bool VL_Warehouse_Model::remove_sync_folder_by_id(const std::string& sync_uuid, Refusal* refusal)
{
    if (refusal)
        *refusal = Refusal::None;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(folders_lock_);
        // Looks in the list held in memory, so an id registered since the last read is not found
        // until the folders are read again.
        for (const StoreSyncFolderRecord& folder : folders_)
            if (folder.sync_uuid() == sync_uuid) {
                have = true;
                break;
            }
    }
    const Identity own = identity();
    // An unknown id takes precedence: if the folder is missing and nobody is signed in, the
    // refusal is NotFound.
    if (!have || own.account.empty()) {
        if (refusal)
            *refusal = have ? Refusal::NotSignedIn : Refusal::NotFound;
        return false;
    }
    ServerCalls server;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        server = server_;
    }
    const int result = server.create_store_sync_folder
                           ? server.create_store_sync_folder(own.account, own.machine_key, std::string(),
                                                             std::string(), std::string(), sync_uuid, 1)
                           : -1;
    slot_reload_mySyncData();
    if (result != 0 && refusal)
        *refusal = Refusal::Server;
    return result == 0;
}

// The caption is filled in both cases; the result tells whether it shows a friend's nickname or
// the bare account.
bool VL_Warehouse_Model::owner_caption(const std::string& account, std::string& caption) const
{
    ProgramShell* shell = ProgramShell::current();
    ManageNetObj* net = shell != nullptr ? shell->network() : nullptr;
    UserInformation_Model record;
    record.set_account(account);
    // The record goes in with just the account set and is filled by the lookup, which is where the
    // nickname comes from.
    if (net != nullptr && net->find_friend(record)) {
        caption = record.nickname() + local_literal("的仓库");
        return true;
    }
    caption = account + local_literal("的仓库");
    return false;
}

std::vector<StoreSyncFolderRecord> VL_Warehouse_Model::sync_folder_records(const std::string& reply, int kind)
{
    std::vector<StoreSyncFolderRecord> list;
    // Also covers replies shorter than two characters: compare takes what is there, finds it
    // unequal and does not throw.
    if (reply.compare(0, 2, "1#") != 0)
        return list;
    for (const std::vector<std::string>& fields : reply_field_records(reply, 12)) {
        // The path tail ends in the kind flag: "1" a folder, "0" a file shared from the store house.
        std::string tail = fields[8];
        // Folder is the default, so a tail that is empty or ends in another character keeps its
        // text whole and counts as a folder.
        std::string kind_text = local_literal("文件夹");
        if (!tail.empty() && tail.back() == '1') {
            // One character is removed, not every trailing digit: "/Backup20111" becomes
            // "/Backup2011".
            tail.pop_back();
        } else if (!tail.empty() && tail.back() == '0') {
            tail.pop_back();
            kind_text = local_literal("仓库共享文件");
        }
        StoreSyncFolderRecord folder;
        // Kind 0 builds on field 9, other kinds on field 1. With kind 1, field 1 "D:/Data" and
        // field 8 "/Photos1", the tail is "/Photos" and the path "D:/Data/Photos".
        const std::string path = (kind == 0 ? fields[9] : fields[1]) + tail;
        // With nothing left after the flag, the path is the base alone, and the name comes from
        // field 5 instead.
        folder.texts_a[0] = tail.empty() ? fields[5] : last_path_component(path);
        folder.texts_a[1] = path;
        folder.texts_a[2] = fields[5];
        folder.texts_a[3] = fields[4];
        folder.texts_a[4] = fields[0];
        folder.texts_a[5] = fields[2];
        folder.texts_a[6] = fields[3];
        folder.value = string_to_int(fields[6]);
        folder.texts_b[0] = fields[7];
        folder.texts_b[1] = kind_text;
        folder.texts_b[2] = fields[10];
        folder.texts_b[3] = fields[11];
        // Both possible bases are kept as received, whichever of them the path was built from.
        folder.texts_b[4] = fields[1];
        folder.texts_b[5] = fields[9];
        list.push_back(folder);
    }
    return list;
}

void VL_Warehouse_Model::set_sync_folder_listing(SyncFolderListing listing)
{
    std::lock_guard<std::mutex> lock(listing_lock_);
    listing_ = std::move(listing);
}

std::vector<StoreSyncFolderRecord> VL_Warehouse_Model::query_sync_folders(const std::string& subject, int kind) const
{
    // An empty listing function yields no folders instead of throwing, so callers need no check of
    // their own.
    SyncFolderListing listing;
    {
        std::lock_guard<std::mutex> lock(listing_lock_);
        listing = listing_;
    }
    // The server call waits on the network: no lock held.
    return listing ? listing(subject.substr(0, 1024), kind) : std::vector<StoreSyncFolderRecord>();
}

std::vector<StoreSyncFolderRecord> VL_Warehouse_Model::sync_folders_of(const std::string& subject) const
{
    return query_sync_folders(subject, 0);
}

// Each connection opened by open_store_connection starts with this same text. The string goes in
// before the number, and the order is part of the message.
std::string VL_Warehouse_Model::first_message()
{
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(1000);
    return writer.text();
}

// The caller gets a share of the connection, so it stays usable for them even if another thread
// drops the key meanwhile.
std::shared_ptr<KeptConnection> VL_Warehouse_Model::store_connection(const std::string& key)
{
    std::lock_guard<std::mutex> lock(connection_lock_);
    auto it = connections_.find(key);
    return it == connections_.end() ? nullptr : it->second;
}

std::shared_ptr<KeptConnection> VL_Warehouse_Model::open_store_connection(const std::string& key,
                                                                          const std::string& ip_list)
{
    // Connecting waits on the network: not under the lock.
    VL_ContHandle handle = calls_->connect(ip_list, key, first_message());
    if (handle == nullptr)
        return nullptr;
    // From here on the handle has an owner: whichever way the method ends, the connection is
    // either in the pool or closed by its destructor.
    auto opened = std::make_shared<KeptConnection>(handle, calls_);
    // Declared after opened and so released before it: a connection that lost the race is closed
    // outside the pool's lock, and others need not wait for that.
    std::lock_guard<std::mutex> lock(connection_lock_);
    auto inserted = connections_.emplace(key, opened);
    // Another thread kept one meanwhile: that one stays, and ours closes as it goes out of reach.
    return inserted.first->second;
}

// Holders of the connection keep it, and it closes when the last of them lets go; if the pool had
// the last share, that happens here. An unknown key also returns 0.
int VL_Warehouse_Model::drop_store_connection(const std::string& key)
{
    std::lock_guard<std::mutex> lock(connection_lock_);
    connections_.erase(key);
    return 0;
}

void VL_Warehouse_Model::drop_store_connection(const std::string& key,
                                               const std::shared_ptr<KeptConnection>& connection)
{
    std::lock_guard<std::mutex> lock(connection_lock_);
    auto it = connections_.find(key);
    // Example: two threads fail on the same connection, and the first drops it and opens a new
    // one. The second still passes the old one, which no longer matches, so the new entry stays.
    if (it != connections_.end() && it->second == connection)
        connections_.erase(it);
}
