#include "storehouse/VL_Warehouse_Model.h"

#include "StringArchive.h"
#include "core/facade/SYSTEM_DK.h"

namespace {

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
    calls.close = [facade](VL_ContHandle handle) { facade.cont_close(handle); };
    return calls;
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
    close_requested_ = true;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock())
        close_locked();
}

bool KeptConnection::is_closed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ == nullptr;
}

KeptConnection::Exchange::Exchange(KeptConnection& connection)
    : connection_(connection)
    , lock_(connection.mutex_)
{
    if (connection_.close_requested_)
        connection_.close_locked();
}

KeptConnection::Exchange::~Exchange()
{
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
    block.fill(0);
    if (connection_.handle_ == nullptr)
        return false;
    std::size_t have = 0;
    while (have < block.size()) {
        int received = 0;
        const int want = static_cast<int>(block.size() - have);
        if (!connection_.calls_->recv(connection_.handle_, block.data() + have, want, &received) ||
            received <= 0 || received > want)
            return false;
        have += static_cast<std::size_t>(received);
    }
    return true;
}

void KeptConnection::Exchange::close() { connection_.close_locked(); }

// ---- VL_Warehouse_Model ----

VL_Warehouse_Model& VL_Warehouse_Model::instance()
{
    // Never destroyed: at exit the connection library may already be gone, and closing through it then
    // would crash.
    static VL_Warehouse_Model* model = new VL_Warehouse_Model(facade_link_calls());
    return *model;
}

VL_Warehouse_Model::VL_Warehouse_Model(StoreLinkCalls calls)
    : calls_(std::make_shared<const StoreLinkCalls>(std::move(calls)))
{
}

std::string VL_Warehouse_Model::first_message()
{
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(1000);
    return writer.text();
}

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
    auto opened = std::make_shared<KeptConnection>(handle, calls_);
    std::lock_guard<std::mutex> lock(connection_lock_);
    auto inserted = connections_.emplace(key, opened);
    // Another thread kept one meanwhile: that one stays, and ours closes as it goes out of reach.
    return inserted.first->second;
}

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
    if (it != connections_.end() && it->second == connection)
        connections_.erase(it);
}
