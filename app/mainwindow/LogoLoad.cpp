#include "mainwindow/LogoLoad.h"

bool LogoLoad::run_version_check()
{
    return false;
}
