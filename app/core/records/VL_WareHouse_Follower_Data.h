#pragma once
// The request to set the followers of a store-house sync folder: the owner's account, the store-house text, the
// folder text (ending in "1" for a folder, "0" for a file), the followers and a flag the library takes as is.

#include <string>
#include <vector>

struct FollowerEntry {
    int right = 0;
    std::string email;
};

struct VL_WareHouse_Follower_Data {
    std::string owner;
    std::string store_house;
    std::string folder;
    std::vector<FollowerEntry> followers;
    int flag = 0;
};
