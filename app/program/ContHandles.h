#pragma once
// The peer engine names connections by int; VL_cont hands them out as pointers. This table gives each accepted
// connection a number for as long as it is open, and the connection calls the engine uses go through it.

#include "core/facade/ContBinding.h"
#include "peer/ContPeerConnection.h"

#include <map>
#include <mutex>

class ContHandles {
public:
    // The program's one table.
    static ContHandles& instance();

    // A new number (never 0) for the connection.
    int add(VL_ContHandle connection);
    // The connection of a number; null when the number is not (or no longer) in the table.
    VL_ContHandle get(int handle) const;
    // Takes the number out of the table and gives its connection back.
    VL_ContHandle take(int handle);

    // The four calls of a peer connection, through binding. close() closes the connection and forgets its number.
    ContCalls calls(const ContBinding& binding);

private:
    mutable std::mutex mutex_;
    std::map<int, VL_ContHandle> connections_;
    int next_ = 1;
};
