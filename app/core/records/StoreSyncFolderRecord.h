#pragma once
// One folder registered for synchronisation with a store house.

#include <array>
#include <string>

struct StoreSyncFolderRecord {
    std::array<std::string, 7> texts_a;
    int value = 0;
    std::array<std::string, 6> texts_b;
};
