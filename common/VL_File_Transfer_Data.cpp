/*
 * Mirrors a transfer record by exchanging its paired fields.
 */
#include "VL_File_Transfer_Data.h"

#include <utility>

void VL_File_Transfer_Data::swap_sides()
{
    std::swap(text1_, text2_);
    std::swap(text3_, text4_);
    std::swap(text5_, text6_);
    // Type 5 becomes 1005, and 1005 becomes 5 again.
    type_ = type_ < 1000 ? type_ + 1000 : type_ - 1000;
    std::swap(text7_, text9_);
    std::swap(text8_, text10_);
}
