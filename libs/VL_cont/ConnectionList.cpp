/*
 * Maps opaque handles to shared connections, all under one mutex. add stores a connection under a
 * fresh id, and list then gives it a place, which is what find_listed, take_listed and take_idle
 * look for. The take functions erase the entry and pass the reference to the caller, so closing
 * happens outside the lock, and a thread that fetched the connection earlier can finish with it.
 */
#include "ConnectionList.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace vlcont {

struct ConnectionList::Entry {
    std::shared_ptr<VL_Cont_Objet> connection;
    std::uint64_t listed_at = 0; // 0: not listed; else its place in the list
};

struct ConnectionList::Impl {
    mutable std::mutex mutex;
    std::map<std::uintptr_t, Entry> entries;
    // Incremented before use, so the first id is 1 and a null handle never matches an entry.
    std::uintptr_t next_id = 0;
    // Separate from next_id because handles may be listed in another order than they were added;
    // it also starts handing out at 1, keeping 0 free for unlisted.
    std::uint64_t next_place = 0;
};

namespace {
std::uintptr_t id_of(VL_ContHandle handle)
{
    // The handle is only a number in pointer form and must never be dereferenced.
    return reinterpret_cast<std::uintptr_t>(handle);
}
} // namespace

ConnectionList::ConnectionList() : impl_(new Impl) {}

ConnectionList& ConnectionList::instance()
{
    // Never destroyed: detached threads may still use it while the process ends.
    static ConnectionList* list = new ConnectionList;
    return *list;
}

VL_ContHandle ConnectionList::add(std::shared_ptr<VL_Cont_Objet> connection)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const std::uintptr_t id = ++impl_->next_id;
    impl_->entries[id].connection = std::move(connection);
    return reinterpret_cast<VL_ContHandle>(id);
}

bool ConnectionList::list(VL_ContHandle handle)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->entries.find(id_of(handle));
    if (it == impl_->entries.end() || it->second.listed_at != 0)
        return false;
    it->second.listed_at = ++impl_->next_place;
    return true;
}

std::shared_ptr<VL_Cont_Objet> ConnectionList::find_listed(VL_ContHandle handle) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->entries.find(id_of(handle));
    if (it == impl_->entries.end() || it->second.listed_at == 0)
        return nullptr;
    return it->second.connection;
}

std::shared_ptr<VL_Cont_Objet> ConnectionList::find(VL_ContHandle handle, bool* listed) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->entries.find(id_of(handle));
    if (it == impl_->entries.end())
        return nullptr;
    // Written only for a known handle; for an unknown one the caller's variable keeps its old
    // value.
    if (listed != nullptr)
        *listed = it->second.listed_at != 0;
    return it->second.connection;
}

bool ConnectionList::forget_unlisted(VL_ContHandle handle)
{
    std::shared_ptr<VL_Cont_Objet> released; // dropped after the lock: its last reference closes the socket
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->entries.find(id_of(handle));
    if (it == impl_->entries.end() || it->second.listed_at != 0)
        return false;
    released = std::move(it->second.connection);
    impl_->entries.erase(it);
    return true;
}

std::shared_ptr<VL_Cont_Objet> ConnectionList::take_listed(VL_ContHandle handle)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->entries.find(id_of(handle));
    if (it == impl_->entries.end() || it->second.listed_at == 0)
        return nullptr;
    // Lookup and erase share one lock, so of two threads closing the same handle only one gets the
    // connection and the other gets null.
    auto connection = std::move(it->second.connection);
    impl_->entries.erase(it);
    return connection;
}

std::shared_ptr<VL_Cont_Objet> ConnectionList::take(VL_ContHandle handle)
{
    // Does not look at listed_at, so a listed handle is removed as well.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->entries.find(id_of(handle));
    if (it == impl_->entries.end())
        return nullptr;
    auto connection = std::move(it->second.connection);
    impl_->entries.erase(it);
    return connection;
}

std::vector<std::shared_ptr<VL_Cont_Objet>> ConnectionList::take_idle(int now, int limit)
{
    // Keyed by place because entries is ordered by id: if handle 2 was listed before handle 1, it
    // must come out first.
    std::map<std::uint64_t, std::shared_ptr<VL_Cont_Objet>> idle;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto it = impl_->entries.begin(); it != impl_->entries.end();) {
        const Entry& e = it->second;
        // The comparison is strict, so with a limit of 900 a connection idle for exactly 900
        // seconds stays. Unlisted ones are skipped however old they are.
        if (e.listed_at != 0 && idle_seconds(now, e.connection->last_activity()) > limit) {
            idle[e.listed_at] = e.connection;
            it = impl_->entries.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<std::shared_ptr<VL_Cont_Objet>> out;
    for (auto& [place, connection] : idle)
        out.push_back(std::move(connection));
    return out;
}

std::size_t ConnectionList::size() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->entries.size();
}

int idle_seconds(int now, int last_activity)
{
    const int idle = now - last_activity;
    // A negative difference means midnight passed in between: last activity at 86300 and now at
    // 100 gives -86200, plus 86400 is 200 seconds. Idle times of a full day or more cannot be told
    // apart from shorter ones.
    return idle < 0 ? idle + 86400 : idle;
}

} // namespace vlcont
