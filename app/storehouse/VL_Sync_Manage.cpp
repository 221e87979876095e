#include "storehouse/VL_Sync_Manage.h"

#include <utility>

VL_Sync_Manage* VL_Sync_Manage::instance()
{
    static VL_Sync_Manage* const manager = new VL_Sync_Manage;
    return manager;
}

bool VL_Sync_Manage::stop_all_clients()
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (stop_observer_)
        stop_observer_();
    return true;
}

void VL_Sync_Manage::set_stop_observer(std::function<void()> observer)
{
    const std::lock_guard<std::mutex> hold(lock_);
    stop_observer_ = std::move(observer);
}
