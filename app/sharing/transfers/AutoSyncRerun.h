#pragma once
// Runs finished automatic-sync transfers again when their file changed. About every three hours the
// transfer records page starts a worker; for each qualifying record it asks the friend's client over a peer
// connection (operation 50005) whether the file changed and, when it did, starts the transfer again through
// the connection library under the record's key. Everything outward is a function, so tests script the peer.

#include "core/records/TransferRecord.h"

#include <QDateTime>
#include <atomic>
#include <functional>
#include <list>
#include <ostream>
#include <string>

class ManageNetObj;
class SYSTEM_DK;

class AutoSyncRerun {
public:
    // Ticks of the 500 ms timer between two workers: 21601 ticks, about three hours.
    static constexpr int kTickLimit = 21600;
    static constexpr int kBlock = 1025;

    enum Result {
        Started = 0,
        NoConnection = 1,
        NoReply = 2,
        BadReply = 3,
        Refused = 4,
        Unchanged = 5,
        StartFailed = 6,
    };

    struct Link {
        std::function<std::list<TransferRecord>()> copy_list;  // under the transfer-list lock
        // An online friend instance on the machine (never this machine): its instance id and address.
        std::function<bool(const std::string& machine, std::string* instance, std::string* ip)> find_instance;
        std::function<std::string()> own_account;
        // Connection calls; a null handle is no connection. send/recv give true on success.
        std::function<void*(const std::string& ips, const std::string& peer, const std::string& type)> connect;
        std::function<bool(void*, const char*, int)> send;
        std::function<bool(void*, char*, int, int*)> recv;
        std::function<void(void*)> close;
        // Starts the transfer (the library answers at once); may throw.
        std::function<void(const VL_File_Transfer_Data& job, const std::string& key)> start;
        std::function<void(const TransferRecord&)> update_record;
        std::function<QDateTime()> now;
    };

    explicit AutoSyncRerun(Link link, std::ostream* trace = nullptr);
    // The program's link: the manager's lists, the connection library through the facade.
    static Link link_for(ManageNetObj* manager, const SYSTEM_DK& facade);

    // GUI thread, once per 500 ms tick: true when a worker is to start now.
    bool tick_step();
    int ticks() const { return ticks_; }

    // Worker thread: one pass over the list. Does nothing while another pass runs.
    void auto_sync_worker();
    // One record (the worker's copy): the codes of Result.
    int run_transfer(TransferRecord& record);
    bool busy() const { return busy_.load(); }

    // The 50005 request text for a record and time (boost text archive).
    static std::string request_text(const std::string& account, int kind, const std::string& path, unsigned time);

private:
    std::list<TransferRecord> select(const std::list<TransferRecord>& records);
    void trace_line(const std::string& line);

    Link link_;
    std::ostream* trace_;
    int ticks_ = 0;
    std::atomic<bool> busy_{false};
};
