#include "storehouse/VL_Sync_Manage.h"

VL_Sync_Manage* VL_Sync_Manage::instance()
{
    static VL_Sync_Manage* const manager = new VL_Sync_Manage;
    return manager;
}
