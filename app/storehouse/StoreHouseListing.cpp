/*
 * Turns the model's sync folder records into entries for the browser. An empty filter takes one
 * query as it comes; a store house id merges two queries, where the order decides which entry
 * stands for a path found in both.
 */
#include "storehouse/StoreHouseListing.h"

#include "storehouse/VL_Warehouse_Model.h"

#include <algorithm>
#include <set>

namespace {

// The caller passes the path, because the same record is opened by store_path() or by path()
// depending on the listing. Without with_owner the entry's owner is left unset.
DK_Files entry_of(const StoreSyncFolderRecord& record, const std::string& path, bool with_owner)
{
    DK_Files entry;
    entry.set_name(record.name());
    entry.set_path(path);
    entry.set_type_text(record.kind_text());
    entry.set_time_text(record.texts_a[3]);
    entry.set_permission(2);
    entry.set_store_id(record.texts_b[3]);
    entry.set_store_key(record.texts_b[2]);
    if (with_owner)
        entry.set_owner(record.owner_email());
    return entry;
}

// Works on a copy and serves just as the key for comparing; the entries keep their own spelling.
std::string forward_slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace

std::vector<DK_Files> store_house_entries(const VL_Warehouse_Model& model, const std::string& own_account,
                                          const std::string& partner_account, const std::string& filter)
{
    std::vector<DK_Files> entries;
    if (filter.empty()) {
        for (const StoreSyncFolderRecord& record : model.sync_folders_matching(own_account, partner_account))
            entries.push_back(entry_of(record, record.path(), false));
        return entries;
    }
    std::set<std::string> listed;
    for (const StoreSyncFolderRecord& record : model.query_sync_folders(own_account, 1)) {
        if (record.store_house_id() != filter)
            continue;
        // The own folders are opened at their place in the store house.
        entries.push_back(entry_of(record, record.store_path(), true));
        listed.insert(forward_slashes(record.store_path()));
    }
    // Runs second so that an own folder wins: if "\share\docs" was listed above, a record here
    // with "/share/docs" has the same key and is skipped. Paths added here are noted too, which
    // drops repeats within this query.
    for (const StoreSyncFolderRecord& record : model.query_sync_folders(own_account, 0)) {
        if (record.store_house_id() != filter || listed.count(forward_slashes(record.path())) != 0)
            continue;
        entries.push_back(entry_of(record, record.path(), true));
        listed.insert(forward_slashes(record.path()));
    }
    return entries;
}
