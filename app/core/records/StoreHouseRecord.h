#pragma once
// One store house as the call server lists it: reply fields 1-8 in texts 1-8, fields 9 and 10 in the two
// ints, fields 11 and 12 in texts 9 and 10.

#include <array>
#include <string>

struct StoreHouseRecord {
    std::array<std::string, 10> texts;
    int int1 = 0;
    int int2 = 1;
};
