// Connection types 2000 (file open), 3000 (new transfer) and 4000 (resume): the job record the peer sent is
// recorded in the transfer list and handed, with the connection, to the connection library. A job reaches the
// library only for a path inside an own share that grants the requester what the job does.

#include "peer/ClientAction.h"

#include "archive/ArchiveFiles.h"
#include "peer/ManageNetObj.h"
#include "peer/ShareAccess.h"

#include <QDateTime>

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

bool ClientAction::may_transfer(const VL_File_Transfer_Data& mirrored, const std::string& key) const
{
    if (!is_valid_job_key(key))
        return false;
    const int type = mirrored.type();
    if (!sends_from_here(type) && !changes_here(type))
        return false;
    const std::string requester = mirrored.text6();
    if (requester.empty())
        return false;
    const std::list<ShareFile> shares = copy_shares();
    const ShareAccess::Lookup lookup = ShareAccess::find(shares, own_account(), mirrored.text3());
    if (!lookup.found())
        return false;
    return changes_here(type) ? ShareAccess::may_write(lookup, requester) : ShareAccess::may_read(lookup, requester);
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
    if (!transfer_calls_.send_or_recv || !binds(*connection, record.text6()) || !may_transfer(record, key)) {
        const PeerIdentity peer = connection->identity();
        trace("transfer refused: " + key + " for " + record.text6() + " from " + peer.address
              + (peer.paired ? " paired " + peer.account + " " + peer.machine_id : std::string()));
        connection->close();
        return;
    }

    TransferRecord entry(true);
    entry.set_transfer_data(record);
    entry.set_key(key);
    bool added = false;
    net_->lock_transfer_list();
    {
        std::list<TransferRecord>& list = net_->transfer_list();
        bool known = false;
        for (const TransferRecord& r : list)
            known = known || r.key() == key;
        if (!known) {
            list.push_back(entry);
            added = true;
        }
    }
    net_->unlock_transfer_list();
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
    if (!transfer_calls_.reconnect || !binds(*connection, record.text6()) || !may_transfer(record, key)) {
        trace("transfer refused: " + key);
        connection->close();
        return;
    }

    net_->lock_transfer_list();
    {
        std::list<TransferRecord>& list = net_->transfer_list();
        bool known = false;
        for (TransferRecord& r : list) {
            if (r.key() == key) {
                r.set_state(TransferRecord::Running);
                known = true;
            }
        }
        if (!known) {
            TransferRecord entry(true);
            entry.set_transfer_data(record);
            entry.set_key(key);
            list.push_back(entry);
        }
    }
    net_->unlock_transfer_list();
    net_->save_transfer_list();

    transfer_calls_.reconnect(record, key, connection->handle());
}
