/*
 * One helper builds a complete transfer record from a key, a state and a kind, with fixed peer and
 * address values, so a test spells out just the fields it checks.
 */
#pragma once
// Transfer records for the tests.

#include "core/records/TransferRecord.h"

#include <string>

inline TransferRecord make_record(const std::string& key, int state, int kind, int auto_sync = 0,
                                  const std::string& third = "/in/", const std::string& fourth = "/their/a.txt")
{
    TransferRecord record(true);
    record.set_key(key);
    record.set_state(state);
    record.set_auto_sync(auto_sync);
    VL_File_Transfer_Data job;
    job.set_type(kind);
    job.set_text3(third);
    job.set_text4(fourth);
    job.set_text6("friend@x.cn");
    job.set_peer_instance("@C++3381|M1x");
    job.set_peer_ip("127.0.0.2");
    job.set_local_ip("127.0.0.1");
    job.set_local_instance("@C++3381|M0x");
    // The job is handed over once its fields are filled.
    record.set_transfer_data(job);
    return record;
}
