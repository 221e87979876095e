/*
 * Looks an account up in the map first, then asks the sources one after the other and stores what
 * they give. The mutex guards the map alone, so two threads that miss the same account may both
 * ask the sources.
 */
#include "core/UserModelCache.h"

#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"

UserModelCache::Sources UserModelCache::Sources::program()
{
    Sources sources;
    sources.network = []() -> ManageNetObj* {
        // Looked up on each call, so a cache made before the main window still finds its network
        // manager later.
        ProgramShell* shell = ProgramShell::current();
        return shell != nullptr ? shell->network() : nullptr;
    };
    sources.fetch = [](UserInformation_Model& user) { return user.refresh_from_server(); };
    return sources;
}

UserModelCache& UserModelCache::instance()
{
    static UserModelCache cache(Sources::program());
    return cache;
}

UserModelCache::UserModelCache(Sources sources)
    : sources_(std::move(sources))
{
}

bool UserModelCache::get_user(std::string account, UserInformation_Model& out)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = users_.find(account);
        if (found != users_.end()) {
            out = found->second;
            return true;
        }
    }

    // Neither the friend list nor the server is asked under the cache's lock.
    out.set_account(account);
    ManageNetObj* net = sources_.network ? sources_.network() : nullptr;
    bool known = net != nullptr && net->find_friend(out);
    if (!known && sources_.fetch)
        known = sources_.fetch(out);
    if (!known)
        return false;

    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have put the account in meanwhile; the first entry stays.
    users_.emplace(account, out);
    // out is this caller's own record, even when another thread's entry stayed in the map.
    return true;
}
