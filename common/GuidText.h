#pragma once
// A new GUID as 32 lower-case hex digits: the key of shares, transfer jobs and sync folders.

#include <string>

std::string make_guid_text();
