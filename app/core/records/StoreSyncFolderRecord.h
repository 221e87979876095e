#pragma once
// One folder registered for synchronisation with a store house.

#include <array>
#include <string>

struct StoreSyncFolderRecord {
    std::array<std::string, 7> texts_a;
    int value = 0;
    std::array<std::string, 6> texts_b;

    const std::string& name() const { return texts_a[0]; }
    const std::string& path() const { return texts_a[1]; }
    const std::string& folder_name() const { return texts_a[2]; }
    const std::string& sync_uuid() const { return texts_a[4]; }
    const std::string& owner_email() const { return texts_a[5]; }
    const std::string& machine_key() const { return texts_a[6]; }
    const std::string& store_house_id() const { return texts_b[0]; }
    const std::string& kind_text() const { return texts_b[1]; }
    const std::string& root_path() const { return texts_b[4]; }
    const std::string& store_path() const { return texts_b[5]; }

    // What the share views compare with a share: the folder's path, and its path inside the store house
    // (empty while the store house holds nothing of it).
    std::string local_path() const { return path(); }
    std::string reference_text() const { return store_path(); }
};
