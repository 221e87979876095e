/*
 * Asks the library who is at the other end and copies its text buffers into a PeerIdentity, which
 * stays empty unless the export answers 1 or 2.
 */
#include "core/facade/ContPeer.h"

#include "DynamicLibrary.h"

PeerIdentity cont_peer(const DynamicLibrary& module, void* connection)
{
    PeerIdentity identity;
    using Export = int(void*, char*, char*, char*);
    auto* call = reinterpret_cast<Export*>(module.symbol("DLL_Cont_peer"));
    if (call == nullptr || connection == nullptr)
        return identity;
    char address[1025] = {};
    char account[1025] = {};
    char machine_id[1025] = {};
    const int kind = call(connection, address, account, machine_id);
    if (kind != 1 && kind != 2)
        return identity;
    identity.address = address;
    identity.paired = kind == 2;
    // An answer of 1 yields the address alone.
    if (identity.paired) {
        identity.account = account;
        identity.machine_id = machine_id;
    }
    return identity;
}
