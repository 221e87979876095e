#include "printing/pages/DK_PrintShareFrom.h"

DK_PrintShareFrom::DK_PrintShareFrom(MainWidget*, int width, int height, DK_PrintfFrom*, int)
    : DK_From_A(width, height, nullptr)
{
}
