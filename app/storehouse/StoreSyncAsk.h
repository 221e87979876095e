#pragma once
// One request to a store and one answer from it, on a run's connection; and the sync trace's lines.

#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"

#include <QString>

#include <cstdio>

inline void sync_trace(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

inline bool store_ask(StoreSyncTransfer& transfer, qint32 type, const StoreTextMap& payload)
{
    StoreSyncRequest request(&transfer, type, StoreSyncRequest::TextMap);
    request.set_map_payload(payload);
    request.write_header();
    return request.send();
}

inline bool store_ask(StoreSyncTransfer& transfer, qint32 type, const StoreRecordMap& payload)
{
    StoreSyncRequest request(&transfer, type, StoreSyncRequest::RecordMap);
    request.set_record_payload(payload);
    request.write_header();
    return request.send();
}

// Reads what is still owed on the connection first.
template <class Map>
bool store_answer(StoreSyncTransfer& transfer, Map& map)
{
    StoreSyncRequest reply(&transfer);
    return reply.receive() && reply.decode(map);
}
