// Peer connections are not built yet: every connection export reports failure.

#include "VL_cont.h"

bool DLL_LoadDll()
{
    return false;
}

bool DLL_Cont_listening(AcceptCallback, int)
{
    return false;
}

VL_ContHandle DLL_Cont_connect(const char*, const char*, const char*)
{
    return nullptr;
}

VL_ContHandle DLL_Cont_setsocket(int, int)
{
    return nullptr;
}

bool DLL_add_socket_list(VL_ContHandle)
{
    return false;
}

int DLL_Cont_send(VL_ContHandle, const char*, int)
{
    return 0;
}

int DLL_Cont_recv(VL_ContHandle, char*, int, int*)
{
    return 0;
}

bool DLL_Cont_close(VL_ContHandle)
{
    return false;
}
