// The connection exports: they act only on listed handles, and hold a reference for the whole call.

#include "VL_cont.h"

#include "ConnectionList.h"
#include "Bridge.h"
#include "Trace.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace vlcont;

VL_ContHandle DLL_Cont_connect(const char* ip_list, const char* peer_id, const char* message_type)
{
    try {
        if (peer_id == nullptr || *peer_id == '\0')
            return nullptr;
        auto connection = std::make_shared<VL_Cont_Objet>(ip_list ? ip_list : "", peer_id,
                                                          message_type ? message_type : "");
        if (!connection->connect()) {
            connection->close_socket();
            return nullptr;
        }
        const VL_ContHandle handle = ConnectionList::instance().add(connection);
        ConnectionList::instance().list(handle);
        return handle;
    } catch (...) {
        return nullptr;
    }
}

VL_ContHandle DLL_Cont_setsocket(int socket, int mode)
{
    try {
        if (mode != 2)
            return ConnectionList::instance().add(VL_Cont_Objet::wrap(socket, mode));
        // A relayed socket only as svcbridge's punch answer linked it, and only once: the socket number of a
        // "sock#" text is anybody's to write. Any other number is refused without touching it, since it may
        // well be a socket of this process in use.
        auto take = VL_BRIDGE(Client_TakeLinkedSocket);
        char account[1025] = {};
        char machine_id[1025] = {};
        if (take == nullptr || take(socket, account, machine_id) != 1) {
            trace("setsocket拒绝了未配对的socket:" + std::to_string(socket));
            return nullptr;
        }
        return ConnectionList::instance().add(VL_Cont_Objet::wrap_paired(socket, account, machine_id));
    } catch (...) {
        return nullptr;
    }
}

int DLL_Cont_peer(VL_ContHandle connection, char* address, char* account, char* machine_id)
{
    const auto put = [](char* out, const std::string& text) {
        if (out == nullptr)
            return;
        const std::size_t n = std::min<std::size_t>(text.size(), 1024);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    };
    put(address, std::string());
    put(account, std::string());
    put(machine_id, std::string());
    if (connection == nullptr)
        return 0;
    try {
        auto c = ConnectionList::instance().find(connection);
        if (!c || c->closed())
            return 0;
        put(address, c->peer_address());
        if (!c->paired())
            return 1;
        put(account, c->paired_account());
        put(machine_id, c->paired_machine_id());
        return 2;
    } catch (...) {
        return 0;
    }
}

bool DLL_add_socket_list(VL_ContHandle connection)
{
    return connection != nullptr && ConnectionList::instance().list(connection);
}

namespace {

// 1 when call succeeds on the listed connection; 0 for a null, unknown or failing one.
template <typename Call>
int on_listed(VL_ContHandle connection, Call call)
{
    if (connection == nullptr)
        return 0;
    try {
        auto c = ConnectionList::instance().find_listed(connection);
        if (!c) {
            trace("socket已经不存在了");
            return 0;
        }
        return call(*c) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

int DLL_Cont_send(VL_ContHandle connection, const char* data, int length)
{
    return on_listed(connection, [&](VL_Cont_Objet& c) { return c.send(data, length); });
}

int DLL_Cont_recv(VL_ContHandle connection, char* buffer, int length, int* received)
{
    return on_listed(connection, [&](VL_Cont_Objet& c) { return c.recv(buffer, length, received); });
}

int DLL_Cont_flush(VL_ContHandle connection, int timeout_ms)
{
    return on_listed(connection, [&](VL_Cont_Objet& c) { return c.drain(timeout_ms); });
}

bool DLL_Cont_close(VL_ContHandle connection)
{
    if (connection == nullptr)
        return false;
    try {
        auto c = ConnectionList::instance().take_listed(connection);
        if (!c)
            return true;
        c->close_socket();
        trace("正常清理socket");
        return true;
    } catch (...) {
        return false;
    }
}
