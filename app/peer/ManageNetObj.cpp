/*
 * Fills the settings with this machine's details at start-up and rewrites the load-time record
 * with a restart flag. init creates the object that get_setting dereferences, so it must run
 * first. An empty address does not make init fail; it shows only through is_network_ok.
 */
#include "peer/ManageNetObj.h"

#include "LocalNetwork.h"
#include "ServiceConfig.h"
#include "archive/ArchiveFiles.h"
#include "core/DataFolder.h"
#include "qt/ProgramFolders.h"

#include <QFile>
#include <QFileInfo>

int ManageNetObj::init()
{
    const std::string address = usable_local_address(ServiceConfig::current().bind_address);
    local_address_ = QString::fromStdString(address);

    setting_ = std::make_unique<DK_Stting>();
    setting_->readsetting();
    setting_->set_os_name(QString::fromStdString(system_name()));
    setting_->set_os_bits(system_bits());
    setting_->set_lan_member_count(1);
    setting_->set_mac_text(QString::fromStdString(interface_mac(interface_of_address(address))));
    setting_->writesetting();
    return 0;
}

bool ManageNetObj::write_loadtime(bool restart)
{
    return write_loadtime(data_folder + QStringLiteral("loadtime.dk"), restart);
}

bool ManageNetObj::write_loadtime(const QString& path, bool restart)
{
    if (!QFileInfo::exists(path))
        return true;
    const std::string file = QFile::encodeName(path).toStdString();
    int hours = 0;
    int minutes = 0;
    std::string date;
    // Reads just the three leading fields; the flag written after them is made anew as 0 or 1, so
    // both calls must keep the same field order.
    if (!read_archive_file(file, [&](ArchiveIn& ar) { ar >> hours >> minutes >> date; }))
        return false;
    const int flag = restart ? 1 : 0;
    if (!write_archive_file(file, [&](ArchiveOut& ar) { ar << hours << minutes << date << flag; }))
        console_trace(QStringLiteral("文件写入失败"));
    return true;
}
