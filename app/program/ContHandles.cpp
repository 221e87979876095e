/*
 * Keeps the table from int numbers to open connection pointers and builds the engine's calls on
 * top of it. Each call looks its number up afresh, so a number already taken out yields null
 * instead of an old pointer. The mutex covers the map alone; the library is called after it is
 * released.
 */
#include "program/ContHandles.h"

#include "core/ProgramStatics.h"
#include "core/facade/ContPeer.h"

ContHandles& ContHandles::instance()
{
    static ContHandles table;
    return table;
}

int ContHandles::add(VL_ContHandle connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Passes over numbers still in use: with next_ at 7 and both 7 and 8 open, 9 is handed out and
    // next_ becomes 10.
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

// Finding and erasing under one lock means that of two racing closers only one gets the pointer.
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
    // The lambdas copy the binding but keep this, so the table must outlive them. Here and in send
    // and recv, 0 means success; 1 covers both an unknown number and a failed library call.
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
        VL_ContHandle connection = take(handle);
        if (connection != nullptr)
            binding.DLL_Cont_close(connection);
        // Zeroing the caller's number makes a second close harmless, as 0 is never handed out.
        handle = 0;
        return 1;
    };
    // The program's VL_cont: the binding gives no road to an export it does not name.
    calls.identity = [this](int handle) { return cont_peer(vl_cont_module, get(handle)); };
    return calls;
}
