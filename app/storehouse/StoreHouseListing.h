#pragma once
// The store-house level of the share browser: the sync folders the call server lists, as browser entries
// that carry the store's peer id and addresses, so that opening one connects to that store.

#include "core/records/DK_Files.h"

#include <string>
#include <vector>

class VL_Warehouse_Model;

// Without a filter: the own account's sync folders that the partner registered. With one (a store house's
// sync id): the folders of that store house, the own ones first and then those it may browse, each path once.
std::vector<DK_Files> store_house_entries(const VL_Warehouse_Model& model, const std::string& own_account,
                                          const std::string& partner_account, const std::string& filter);
