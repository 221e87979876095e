#pragma once
// A run's connection to the store, with the turns taken on it.

#include "storehouse/StoreSyncTransfer.h"

#include <cstddef>
#include <string>
#include <vector>

struct StoreSyncLink {
    StoreSyncTransfer transfer;
    // The run's results of the turns taken on the connection open now.
    std::vector<std::size_t> turns;
    // A folder began on it: it ends as a run ends.
    bool carried = false;
    // A turn's connection broke, or none could be had: the run failed.
    bool failed = false;
    // No connection could be had again: the folders after are not reached.
    bool unreachable = false;

    StoreSyncLink(const std::string& address_list, const std::string& peer_id, StoreLinkCalls calls)
        : transfer(address_list, peer_id, std::move(calls))
    {
    }
};
