// Transfer jobs are not built yet: every job export reports failure, never a started job.

#include "VL_cont.h"

void* DLL_FileSendorRecv(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                         const char*, char, char, int, const char*, VL_ContHandle, int)
{
    return nullptr;
}

void* DLL_Reconnect(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                    const char*, char, char, int, const char*, VL_ContHandle)
{
    return nullptr;
}

int DLL_Close_socket(const char*)
{
    return 1;
}

int DLL_Recv_add_socket(const char*, VL_ContHandle)
{
    return 1;
}
