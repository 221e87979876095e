// Connection types 2000 (file open), 3000 (new transfer) and 4000 (resume): the job record the peer sent is
// recorded in the transfer list and handed, with the connection, to the connection library. A job reaches the
// library only for a path inside an own share that grants the requester what the job does.

#include "peer/ClientAction.h"

#include "archive/ArchiveFiles.h"
#include "core/network/ManageNetObj.h"
#include "peer/ShareAccess.h"

#include "qt/GbkCodec.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// The common start of the three types: one block, read as an archive by read. False when the block could not
// be received or read (the connection is then closed); tag tells whether it was ours.
bool read_request(PeerConnection& connection, const std::function<void(ArchiveIn&)>& read, std::string& tag)
{
    PeerBlock block{};
    if (!connection.receive_block(block)) {
        connection.close();
        return false;
    }
    if (!read_archive_text(block_text(block), [&](ArchiveIn& ar) {
            ar >> tag;
            if (tag == ClientAction::kTag)
                read(ar);
        })) {
        connection.close();
        return false;
    }
    return true;
}

// The kinds a peer's request starts on this side (the mirrored types).
bool answering_kind(int type) { return type > 1000; }

// Finished entries of peers' jobs beyond the bound go, oldest first, so that the list cannot grow without end.
void drop_old_answered(std::list<TransferRecord>& list, int keep)
{
    int finished = 0;
    for (const TransferRecord& r : list)
        finished += answering_kind(r.get_transfer_data().type()) && r.state() == TransferRecord::Done ? 1 : 0;
    for (auto it = list.begin(); it != list.end() && finished > keep;) {
        if (answering_kind(it->get_transfer_data().type()) && it->state() == TransferRecord::Done) {
            it = list.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
}

bool sends_from_here(int type) { return type == 1200 || type == 1202; }
bool changes_here(int type) { return type == 1100 || type == 1101 || type == 1201; }

} // namespace

bool ClientAction::is_valid_job_key(const std::string& key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool ClientAction::within_transfer_caps(const std::list<TransferRecord>& list, const std::string& requester,
                                        const std::string& key, bool adds_entry)
{
    int running_mine = 0, running_all = 0, unfinished_mine = 0, unfinished_all = 0;
    for (const TransferRecord& r : list) {
        const VL_File_Transfer_Data data = r.get_transfer_data();
        if (!answering_kind(data.type()) || r.key() == key)
            continue;
        const bool running = r.state() == TransferRecord::Running;
        const bool unfinished = running || r.state() == TransferRecord::Interrupted;
        const bool mine = data.text6() == requester;
        running_all += running ? 1 : 0;
        running_mine += running && mine ? 1 : 0;
        unfinished_all += unfinished ? 1 : 0;
        unfinished_mine += unfinished && mine ? 1 : 0;
    }
    if (running_mine >= kMaxAnsweringJobsPerRequester || running_all >= kMaxAnsweringJobs)
        return false;
    if (adds_entry && (unfinished_mine >= kMaxUnfinishedPerRequester || unfinished_all >= kMaxUnfinished))
        return false;
    return true;
}

bool ClientAction::may_transfer(const VL_File_Transfer_Data& mirrored, const std::string& key) const
{
    return !approved_transfer_path(mirrored, key).empty();
}

std::string ClientAction::approved_transfer_path(const VL_File_Transfer_Data& mirrored, const std::string& key) const
{
    if (!is_valid_job_key(key))
        return std::string();
    const int type = mirrored.type();
    if (!sends_from_here(type) && !changes_here(type))
        return std::string();
    const std::string requester = mirrored.text6();
    if (requester.empty())
        return std::string();
    const std::list<ShareFile> shares = copy_shares();
    const ShareAccess::Lookup lookup = ShareAccess::find(shares, own_account(), mirrored.text3());
    if (!lookup.found())
        return std::string();
    const bool granted =
        changes_here(type) ? ShareAccess::may_write(lookup, requester) : ShareAccess::may_read(lookup, requester);
    if (!granted)
        return std::string();
    // A canonical path that the 8-bit text cannot carry is refused rather than approximated.
    const std::string canonical = to_gbk(lookup.canonical);
    if (canonical.empty() || from_gbk(canonical) != lookup.canonical)
        return std::string();
    return canonical;
}

void ClientAction::serve_file_open(std::unique_ptr<PeerConnection> connection)
{
    std::string tag;
    bool whole = false;
    const bool read = read_request(
        *connection,
        [&](ArchiveIn& ar) {
            int sub_code = 0;
            ar >> sub_code;
            std::string a, b, c, d;
            int n = 0;
            if (sub_code == 3 || sub_code == 4) {
                ar >> a >> b >> c >> n >> d;
                if (sub_code == 4) {
                    bool read_only = false;
                    ar >> read_only;
                }
            }
            whole = true;
        },
        tag);
    if (!read)
        return;
    (void)whole;
    // Nothing follows a file-open request: close rather than leave the connection to the idle cleanup.
    connection->close();
}

void ClientAction::serve_file_transfer(std::unique_ptr<PeerConnection> connection)
{
    ++transfer_count_;
    VL_File_Transfer_Data record;
    std::string key;
    std::string tag;
    if (!read_request(*connection, [&](ArchiveIn& ar) { ar >> record >> key; }, tag))
        return;
    if (tag != kTag) {
        connection->close();
        return;
    }
    record.swap_sides();
    // The requester the record names counts only when the connection shows it.
    const std::string approved = transfer_calls_.send_or_recv && binds(*connection, record.text6())
                                     ? approved_transfer_path(record, key) : std::string();
    if (approved.empty()) {
        const PeerIdentity peer = connection->identity();
        trace("transfer refused: " + key + " for " + record.text6() + " from " + peer.address
              + (peer.paired ? " paired " + peer.account + " " + peer.machine_id : std::string()));
        connection->close();
        return;
    }
    record.set_text3(approved);
    // A folder asked for as a file, or the reverse (the friend's listing was older than the item): the library
    // sends nothing of it and tells the friend the source changed. Nothing here to resume or to look at: no row.
    const bool other_kind =
        sends_from_here(record.type()) && QFileInfo(from_gbk(approved)).isDir() != record.flag1();

    TransferRecord entry(true);
    entry.set_transfer_data(record);
    entry.set_key(key);
    bool added = false;
    bool allowed = true;
    net_->lock_transfer_list();
    {
        std::list<TransferRecord>& list = net_->transfer_list();
        bool known = false;
        for (const TransferRecord& r : list)
            known = known || r.key() == key;
        allowed = within_transfer_caps(list, record.text6(), key, !known);
        if (allowed && !known && !other_kind) {
            drop_old_answered(list, kMaxAnsweredHistory - 1);
            list.push_back(entry);
            added = true;
        }
    }
    net_->unlock_transfer_list();
    if (!allowed) {
        trace("transfer refused, too many: " + key);
        connection->close();
        return;
    }
    if (added)
        net_->save_transfer_list();

    // From here the library owns the connection and closes it when the job ends.
    const int handle = connection->handle();
    const long long job = transfer_calls_.send_or_recv(record, key, handle, added ? 1 : 0);
    if (job == 0) {
        entry.set_time_text(QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toStdString());
        net_->update_transfer_record(entry);
    }
}

void ClientAction::serve_transfer_resume(std::unique_ptr<PeerConnection> connection)
{
    VL_File_Transfer_Data record;
    std::string key;
    std::string tag;
    if (!read_request(*connection, [&](ArchiveIn& ar) { ar >> record >> key; }, tag))
        return;
    if (tag != kTag) {
        connection->close();
        return;
    }
    record.swap_sides();
    const std::string approved = transfer_calls_.reconnect && binds(*connection, record.text6())
                                     ? approved_transfer_path(record, key) : std::string();
    if (approved.empty()) {
        trace("transfer refused: " + key);
        connection->close();
        return;
    }
    record.set_text3(approved);

    bool allowed = true;
    net_->lock_transfer_list();
    {
        std::list<TransferRecord>& list = net_->transfer_list();
        bool known = false;
        for (const TransferRecord& r : list)
            known = known || r.key() == key;
        allowed = within_transfer_caps(list, record.text6(), key, !known);
        if (allowed) {
            for (TransferRecord& r : list) {
                if (r.key() == key)
                    r.set_state(TransferRecord::Running);
            }
            if (!known) {
                drop_old_answered(list, kMaxAnsweredHistory - 1);
                TransferRecord entry(true);
                entry.set_transfer_data(record);
                entry.set_key(key);
                list.push_back(entry);
            }
        }
    }
    net_->unlock_transfer_list();
    if (!allowed) {
        trace("transfer refused, too many: " + key);
        connection->close();
        return;
    }
    net_->save_transfer_list();

    transfer_calls_.reconnect(record, key, connection->handle());
}
