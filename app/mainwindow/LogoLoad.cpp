#include "mainwindow/LogoLoad.h"

LogoLoad::LogoLoad(int autostart)
    : autostart_(autostart)
{
}

bool LogoLoad::run_version_check()
{
    return false;
}
