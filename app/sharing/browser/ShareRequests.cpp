/*
 * Sends one command block to a peer and reads its reply over the connection kept in the
 * BrowseSession. Listings first take the pool's connection, or open one, and make it the session's
 * current one; search and folder changes use that current connection as it stands and fail when
 * there is none, so a listing or ensure_connection must come before them. Listings may try a
 * second time on a new connection, the other requests try once. A request holds its Exchange from
 * the send to the last reply block.
 */
#include "sharing/browser/ShareRequests.h"

#include "StringArchive.h"
#include "archive/ArchiveFiles.h"

namespace {

const char kMarker[] = "duvrek";

// False when the block's text does not parse as an entry. The block is already off the connection
// by then, so callers can go on with the next one.
bool read_entry(const PeerBlock& block, DK_Files& entry)
{
    return read_archive_text(block_text(block), [&](ArchiveIn& ar) { ar >> entry; });
}

} // namespace

// The returned copy shares ownership, so a worker's connection object stays valid even if another
// thread replaces or forgets it meanwhile.
std::shared_ptr<KeptConnection> BrowseSession::current()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_;
}

void BrowseSession::set_current(std::shared_ptr<KeptConnection> connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = std::move(connection);
}

// Comparing and clearing happen under one lock: if another worker has already set a newer
// connection, that one stays.
void BrowseSession::forget(const std::shared_ptr<KeptConnection>& connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ == connection)
        connection_.reset();
}

ShareRequests::ShareRequests(std::shared_ptr<BrowseSession> session, std::string key, std::string ips)
    : session_(std::move(session))
    , key_(std::move(key))
    , ips_(std::move(ips))
{
}

// No argument count is written, so their number and order must match the command: a folder listing
// is marker, 2, path, account.
std::string ShareRequests::request_text(int command, const std::vector<std::string>& arguments)
{
    StringArchive writer("");
    writer.write_string(kMarker);
    writer.write_int(command);
    for (const std::string& argument : arguments)
        writer.write_string(argument);
    return writer.text();
}

bool ShareRequests::ensure_connection()
{
    std::shared_ptr<KeptConnection> connection = session_->pool.store_connection(key_);
    if (connection == nullptr && session_->alive())
        connection = session_->pool.open_store_connection(key_, ips_);
    // Stored even when null, so that a later search or folder change finds no connection instead
    // of an outdated one.
    session_->set_current(connection);
    return connection != nullptr;
}

bool ShareRequests::drop_connection()
{
    std::shared_ptr<KeptConnection> connection = session_->current();
    if (connection != nullptr)
        session_->pool.drop_store_connection(key_, connection);
    return true;
}

void ShareRequests::close_connection(const std::shared_ptr<KeptConnection>& connection,
                                     KeptConnection::Exchange& exchange)
{
    session_->pool.drop_store_connection(key_, connection);
    exchange.close();
    session_->forget(connection);
}

bool ShareRequests::request_share_list(std::vector<DK_Files>& list, const std::string& own_ip,
                                       const std::string& own_account, bool retried)
{
    if (key_.empty())
        return true;
    // Only folder replies can yield 2, so any result but 0 is a failed exchange here.
    return this->list(1, list, own_ip, own_account, retried) == 0;
}

int ShareRequests::request_folder(std::vector<DK_Files>& list, const std::string& path,
                                  const std::string& own_account, bool retried)
{
    return this->list(2, list, path, own_account, retried);
}

// Makes at most two attempts: a failed send or a missing or empty first block leads to one
// recursive call with retried set. A break-off among the entries returns 1 at once.
int ShareRequests::list(int command, std::vector<DK_Files>& list, const std::string& first,
                        const std::string& second, bool retried)
{
    ensure_connection();
    const std::shared_ptr<KeptConnection> connection = session_->current();
    if (connection != nullptr) {
        KeptConnection::Exchange exchange(*connection);
        PeerBlock reply{};
        if (exchange.send(make_block(request_text(command, {first, second}))) && exchange.receive(reply) &&
            reply[0] != '\0') {
            StringArchive reader(block_text(reply));
            if (reader.read_string() != kMarker) {
                // Whatever else such a peer sends would be taken for the reply of the next request.
                close_connection(connection, exchange);
                return 0;
            }
            const int count = reader.read_int();
            // The access flag follows the count and exists only in folder replies; reading it for
            // command 1 would take a value that is not there.
            if (command == 2 && !reader.read_flag())
                return 2;
            if (count > kMaxEntries) {
                close_connection(connection, exchange);
                return 1;
            }
            // Entries gather here first, so a connection lost halfway leaves the caller's list as
            // it was. An unreadable entry is skipped: 5 blocks with one bad give 4 entries and
            // still 0.
            std::vector<DK_Files> read;
            for (int i = 0; i < count; ++i) {
                PeerBlock block{};
                if (!exchange.receive(block)) {
                    close_connection(connection, exchange);
                    return 1;
                }
                DK_Files entry;
                if (read_entry(block, entry))
                    read.push_back(std::move(entry));
            }
            // A folder listing replaces the list, while shares are appended to what it already
            // holds.
            if (command == 2)
                list.clear();
            for (DK_Files& entry : read)
                list.push_back(std::move(entry));
            return 0;
        }
        // The connection failed: nobody gets it from the pool again, and it is closed, not left behind.
        close_connection(connection, exchange);
    }
    // A browser that is gone needs no new connection.
    if (retried || !session_->alive() || !ensure_connection())
        return 1;
    return this->list(command, list, first, second, true);
}

bool ShareRequests::request_search(std::vector<DK_Files>& results, const std::string& keyword,
                                   const std::string& folder)
{
    results.clear();
    const std::shared_ptr<KeptConnection> connection = session_->current();
    if (connection == nullptr)
        return false;
    KeptConnection::Exchange exchange(*connection);
    PeerBlock reply{};
    exchange.send(make_block(request_text(101, {keyword, folder})));
    if (!exchange.receive(reply) || reply[0] == '\0') {
        close_connection(connection, exchange);
        return false;
    }
    StringArchive reader(block_text(reply));
    if (reader.read_string() != kMarker) {
        close_connection(connection, exchange);
        return reader.good();
    }
    const int count = reader.read_int();
    if (!reader.good())
        return false;
    if (count > kMaxEntries) {
        close_connection(connection, exchange);
        return false;
    }
    bool read_ok = true;
    for (int i = 0; i < count; ++i) {
        PeerBlock block{};
        // An empty block ends the search as well, unlike in a listing; entries read before it stay
        // in results.
        if (!exchange.receive(block) || block[0] == '\0') {
            close_connection(connection, exchange);
            return false;
        }
        DK_Files entry;
        if (!read_entry(block, entry)) {
            // The search has failed, but the rest of its blocks are still read, or the next request on the
            // connection would take them for its reply.
            read_ok = false;
            continue;
        }
        // Nothing is added after the first unreadable entry: with the third of 5 blocks bad,
        // results keeps 2 entries and the call returns false.
        if (read_ok)
            results.push_back(std::move(entry));
    }
    return read_ok;
}

// Sent once, without a retry. After a lost reply the peer may already have made the change, so 0
// does not prove that nothing happened.
int ShareRequests::file_work(int kind, const std::string& s1, const std::string& s2, const std::string& s3)
{
    const std::shared_ptr<KeptConnection> connection = session_->current();
    if (connection == nullptr)
        return 0;
    KeptConnection::Exchange exchange(*connection);
    PeerBlock reply{};
    exchange.send(make_block(request_text(kind + 10, {s1, s2, s3})));
    if (!exchange.receive(reply) || reply[0] == '\0') {
        close_connection(connection, exchange);
        return 0;
    }
    StringArchive reader(block_text(reply));
    if (reader.read_string() != kMarker)
        return 0;
    const int result = reader.read_int();
    return reader.good() ? result : 0;
}
