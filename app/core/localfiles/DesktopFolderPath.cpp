/*
 * Looks up the desktop folder once; path_ is declared before narrow_, which converts it.
 */
#include "core/localfiles/DesktopFolderPath.h"

#include "qt/GbkCodec.h"

#include <QStandardPaths>

DesktopFolderPath::DesktopFolderPath()
    : path_(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
    , narrow_(to_gbk(path_))
{
}
