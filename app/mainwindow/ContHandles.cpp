/*
 * Keeps a table from positive numbers to VL_ContHandle pointers and wraps the binding's functions
 * as calls that take such a number. add() files a connection, get() looks it up and take() looks
 * it up and removes it, each under mutex_. The closures made by calls() resolve the number first
 * and run the binding's function after the lock is released.
 */
#include "mainwindow/ContHandles.h"

ContHandles& ContHandles::instance()
{
    static ContHandles table;
    return table;
}

int ContHandles::add(VL_ContHandle connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Steps over numbers still in use and lifts anything below 1 to 1, so that 0 can stand for no
    // connection: with next_ at 3 and both 3 and 4 taken, the handle is 5.
    while (next_ <= 0 || connections_.count(next_) != 0)
        next_ = next_ <= 0 ? 1 : next_ + 1;
    const int handle = next_++;
    connections_[handle] = connection;
    return handle;
}

VL_ContHandle ContHandles::get(int handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(handle);
    return it == connections_.end() ? nullptr : it->second;
}

VL_ContHandle ContHandles::take(int handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(handle);
    if (it == connections_.end())
        return nullptr;
    VL_ContHandle connection = it->second;
    connections_.erase(it);
    return connection;
}

ContCalls ContHandles::calls(const ContBinding& binding)
{
    ContCalls calls;
    // The closures hold a copy of the binding but only a pointer to this table, so the table must
    // outlive them.
    calls.add_socket_list = [this, binding](int handle) {
        VL_ContHandle connection = get(handle);
        return connection != nullptr && binding.DLL_add_socket_list(connection) ? 0 : 1;
    };
    calls.send = [this, binding](int handle, const char* data, int length) {
        VL_ContHandle connection = get(handle);
        return connection != nullptr && binding.DLL_Cont_send(connection, data, length) ? 0 : 1;
    };
    calls.recv = [this, binding](int handle, char* buffer, int length, int* received) {
        VL_ContHandle connection = get(handle);
        return connection != nullptr && binding.DLL_Cont_recv(connection, buffer, length, received) ? 0 : 1;
    };
    calls.close = [this, binding](int& handle) {
        // take() comes before the binding's close, so a second close of the same number finds
        // nothing and the connection is closed once. The result is 1 either way.
        VL_ContHandle connection = take(handle);
        if (connection != nullptr)
            binding.DLL_Cont_close(connection);
        handle = 0;
        return 1;
    };
    calls.identity = [this, binding](int handle) {
        PeerIdentity identity;
        VL_ContHandle connection = get(handle);
        if (connection == nullptr)
            return identity;
        char address[1025] = {};
        char account[1025] = {};
        char machine_id[1025] = {};
        const int kind = binding.DLL_Cont_peer(connection, address, account, machine_id);
        // Kind 1 yields the address alone, kind 2 the account and machine id as well; any other
        // kind leaves the identity at its defaults.
        if (kind != 1 && kind != 2)
            return identity;
        identity.address = address;
        identity.paired = kind == 2;
        if (identity.paired) {
            identity.account = account;
            identity.machine_id = machine_id;
        }
        return identity;
    };
    return calls;
}
