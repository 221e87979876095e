// The connection exports: they act only on listed handles, and hold a reference for the whole call.

#include "VL_cont.h"

#include "ConnectionList.h"
#include "Trace.h"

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
        return ConnectionList::instance().add(VL_Cont_Objet::wrap(socket, mode));
    } catch (...) {
        return nullptr;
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
