/*
 * Decides when finished automatic-sync transfers are looked at again and starts those whose file
 * time has moved on. tick_step counts timer ticks; auto_sync_worker then copies the record list,
 * lets select narrow it down and gives each remaining record to run_transfer, which asks the peer,
 * starts the transfer and writes the new time back. Outward calls go through the functions in
 * link_, and busy_ keeps two passes from overlapping. ticks_ has no lock, so tick_step belongs to
 * one thread.
 */
#include "sharing/transfers/AutoSyncRerun.h"

#include "StringArchive.h"
#include "TextHelpers.h"
#include "archive/ArchiveOut.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

// At most 1024 bytes of the text and a terminating NUL, as the library's buffers take them.
std::string bounded(const std::string& text)
{
    return text.substr(0, AutoSyncRerun::kBlock - 1);
}

std::string machine_of(const VL_File_Transfer_Data& job)
{
    return second_bar_field(job.peer_instance());
}

} // namespace

AutoSyncRerun::AutoSyncRerun(Link link, std::ostream* trace)
    : link_(std::move(link))
    , trace_(trace != nullptr ? trace : &std::cout)
{
}

AutoSyncRerun::Link AutoSyncRerun::link_for(ManageNetObj* manager, const SYSTEM_DK& facade)
{
    Link link;
    // The worker gets its own copy, so the list lock is not held during the slow connection calls
    // that follow.
    link.copy_list = [manager] {
        manager->lock_transfer_list();
        std::list<TransferRecord> copy = manager->transfer_list();
        manager->unlock_transfer_list();
        return copy;
    };
    link.find_instance = [manager](const std::string& machine, std::string* instance, std::string* ip) {
        return manager->instance_and_ip_by_machine(machine, instance, ip);
    };
    link.own_account = [manager] { return manager->my_user_info_copy().account(); };
    // The facade is captured by value and may be a temporary at the caller; manager is captured as
    // a bare pointer and has to outlive each use of the link.
    link.connect = [facade](const std::string& ips, const std::string& peer, const std::string& type) -> void* {
        return facade.cont_connect(bounded(ips), bounded(peer), bounded(type));
    };
    link.send = [facade](void* handle, const char* data, int length) {
        // The facade answers 0 for success, which becomes true here.
        return facade.cont_send(handle, data, length) == 0;
    };
    link.recv = [facade](void* handle, char* buffer, int length, int* received) {
        return facade.cont_recv(handle, buffer, length, received) == 0;
    };
    link.close = [facade](void* handle) { facade.cont_close(handle); };
    link.start = [facade](const VL_File_Transfer_Data& job, const std::string& key) {
        facade.file_send_or_recv(bounded(job.local_ip()).c_str(), bounded(job.local_instance()).c_str(),
                                 bounded(job.peer_ip()).c_str(), bounded(job.peer_instance()).c_str(),
                                 bounded(job.text3()).c_str(), bounded(job.text4()).c_str(),
                                 bounded(job.text5()).c_str(), bounded(job.text6()).c_str(), job.flag1(),
                                 job.flag2(), job.type(), bounded(key).c_str(), nullptr, 1);
    };
    // Only the sync time and the time text: a callback that changed the shared record after the start
    // (progress, a failure) must not be overwritten by the worker's older copy.
    link.update_record = [manager](const TransferRecord& record) {
        manager->lock_transfer_list();
        for (TransferRecord& item : manager->transfer_list()) {
            // The key finds the shared record again, as the worker holds only a copy. If the
            // record has gone meanwhile, nothing is changed.
            if (item.key() == record.key()) {
                item.set_sync_time(record.sync_time());
                item.set_time_text(record.time_text());
                break;
            }
        }
        manager->unlock_transfer_list();
        manager->save_transfer_list();
    };
    link.now = [] { return QDateTime::currentDateTime(); };
    return link;
}

bool AutoSyncRerun::tick_step()
{
    bool start = false;
    // The first start comes on call 21602, when ticks_ has reached 21601. The counter is reset and
    // then raised to 1 in the same call, so later starts are 21601 calls apart: at 500 ms each,
    // 10800.5 seconds.
    if (ticks_ > kTickLimit) {
        ticks_ = 0;
        start = true;
    }
    ++ticks_;
    return start;
}

void AutoSyncRerun::trace_line(const std::string& line)
{
    *trace_ << line << std::endl;
}

std::string AutoSyncRerun::request_text(const std::string& account, int kind, const std::string& path,
                                        unsigned time)
{
    std::ostringstream out;
    {
        // The inner block ends the archive before its text is read, so whatever its destructor
        // still writes is in the stream.
        ArchiveOut archive(out);
        const std::string tag = "duvrek";
        const int operation = 50005;
        archive << tag << operation << account << kind << path << time;
    }
    std::string text = out.str();
    // Like the other peer blocks: no trailing line break.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::list<TransferRecord> AutoSyncRerun::select(const std::list<TransferRecord>& records)
{
    std::list<TransferRecord> run;
    // Taken by value: the new peer instance and address below go into the worker's copy and not
    // into the list passed in.
    for (TransferRecord record : records) {
        VL_File_Transfer_Data job = record.get_transfer_data();
        const int kind = job.type();
        if (record.auto_sync() != 1 || record.state() != TransferRecord::Done || (kind != 100 && kind != 200))
            continue;
        std::string instance;
        std::string ip;
        // The peer is looked up afresh by the machine field of its recorded instance. Without a
        // match the record sits out this pass and is looked at again in the next one.
        if (!link_.find_instance || !link_.find_instance(machine_of(job), &instance, &ip))
            continue;
        job.set_peer_instance(instance);
        job.set_peer_ip(ip);
        record.set_transfer_data(job);
        // For kind 100 the text3 file has to exist here. Kind 200 passes without it, and
        // run_transfer then asks with time 1.
        if (kind == 200 || QFileInfo::exists(from_gbk(job.text3())))
            run.push_back(record);
    }
    // One run per file and friend's machine: the earliest record of each group stays.
    for (auto a = run.begin(); a != run.end(); ++a) {
        const VL_File_Transfer_Data ja = a->get_transfer_data();
        for (auto b = std::next(a); b != run.end();) {
            const VL_File_Transfer_Data jb = b->get_transfer_data();
            // Two records belong together when text3, text4 and the machine agree. With k1, k2,
            // k3, where k1 and k3 agree, k3 is dropped and k1 and k2 run.
            if (b->key() != a->key() && jb.text3() == ja.text3() && jb.text4() == ja.text4()
                && machine_of(jb) == machine_of(ja))
                b = run.erase(b);
            else
                ++b;
        }
    }
    return run;
}

void AutoSyncRerun::auto_sync_worker()
{
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true))
        return;
    const std::list<TransferRecord> copy = link_.copy_list ? link_.copy_list() : std::list<TransferRecord>();
    if (!copy.empty()) {
        // The result code is not looked at: a record that fails does not keep the next one from
        // running.
        for (TransferRecord record : select(copy))
            run_transfer(record);
    }
    busy_.store(false);
}

// Connects, sends one request block, reads one reply block and then decides by kind. Each way out
// after a successful connect closes the handle, and it is already closed when the transfer itself
// starts.
int AutoSyncRerun::run_transfer(TransferRecord& record)
{
    const VL_File_Transfer_Data job = record.get_transfer_data();
    const int kind = job.type();
    StringArchive type_block("");
    type_block.write_string("duvrek");
    type_block.write_int(1000);
    void* connection = link_.connect(bounded(job.peer_ip()), bounded(job.peer_instance()),
                                     bounded(type_block.text()));
    if (connection == nullptr)
        return NoConnection;

    const QFileInfo info(from_gbk(job.text3()));
    const bool exists = info.exists();
    unsigned t = 0;
    if (exists) {
        if (kind == 100) {
            const qint64 seconds = info.lastModified().toSecsSinceEpoch();
            // The request carries the time as an unsigned number, so a time outside 1 to
            // 0xFFFFFFFF counts as unknown. A file dated before 1970 gives a negative value,
            // becomes 0 here and is sent as 1.
            t = seconds > 0 && seconds <= 0xFFFFFFFFLL ? static_cast<unsigned>(seconds) : 0;
        } else {
            // Kind 200 sends the time kept from the last start, but only while the local copy
            // exists; a missing copy is asked for with time 1.
            t = record.sync_time();
        }
    }
    if (t == 0)
        t = 1;

    std::vector<char> request(kBlock, 0);
    const std::string text = request_text(link_.own_account ? link_.own_account() : std::string(), kind,
                                          job.text4(), t);
    // The block is sent at its full size whatever the text length. The copy stops at 1024 bytes,
    // so the zero at the end of the buffer remains.
    std::memcpy(request.data(), text.data(), std::min<size_t>(text.size(), kBlock - 1));
    std::vector<char> reply(kBlock, 0);
    int received = 0;
    bool ok = link_.send(connection, request.data(), kBlock);
    if (ok)
        ok = link_.recv(connection, reply.data(), kBlock, &received);
    // A receive that succeeds but leaves the first byte zero counts as no reply too.
    if (!ok || reply[0] == 0) {
        link_.close(connection);
        return NoReply;
    }
    // The reply is bounded by the buffer; its last byte stays a terminator.
    reply[kBlock - 1] = 0;
    StringArchive reader(std::string(reply.data()));
    const std::string tag = reader.read_string();
    const bool go = reader.read_flag();
    const unsigned file_time = reader.read_unsigned();
    // Checked after all three reads, so no field of a reply that cannot be read in full is used.
    if (!reader.good()) {
        link_.close(connection);
        return BadReply;
    }

    unsigned new_time = 0;
    if (kind == 200) {
        if (tag != "duvrek" || !go) {
            trace_line("#####NO-TO-PASS=200:" + record.key());
            link_.close(connection);
            return Refused;
        }
        trace_line("#####OK-TO-PASS=200:" + record.key());
        link_.close(connection);
        new_time = file_time;
    } else {
        const bool still_there = QFileInfo::exists(from_gbk(job.text3()));
        // Kind 100 is decided by the local file: it must still exist and its time must differ from
        // the stored one. With 1700000000 stored, the same time gives Unchanged, while 1700000500
        // starts the transfer and is stored afterwards.
        if (!still_there || record.sync_time() == t) {
            trace_line("#####NO-TO-PASS=100:" + record.key() + "#" + record.display_name());
            link_.close(connection);
            return Unchanged;
        }
        trace_line("#####OK-TO-PASS=100:" + record.key() + "#" + record.display_name());
        link_.close(connection);
        new_time = t;
    }

    try {
        link_.start(job, record.key());
    } catch (...) {
        return StartFailed;
    }
    // Reached only when the start did not throw. After a failed start the old time stays, so a
    // later pass sees the same difference and tries again.
    record.set_sync_time(new_time);
    const QDateTime now = link_.now ? link_.now() : QDateTime::currentDateTime();
    record.set_time_text(now.toString("yyyy/MM/dd hh:mm:ss").toStdString());
    if (link_.update_record)
        link_.update_record(record);
    return Started;
}
