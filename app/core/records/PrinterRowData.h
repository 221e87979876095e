#pragma once
// The data of one row of the printer page; the page reads and writes the members. For a friend's printer
// texts 3, 4 and 5 hold the owner's account, the owner's instance id and the printer name.

#include <string>

struct PrinterRowData {
    int int1 = 1;
    int int2 = 1;
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string text6;
    std::string text7;
    int int3 = -2;
    int int4 = -1;
    std::string text8;
};
