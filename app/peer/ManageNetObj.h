#pragma once
// The network manager: this client's identity, settings and lists.
// For now it holds only what start-up needs: the network test and the load-time record.

#include "qt/DK_Stting.h"

#include <QString>
#include <memory>

class ManageNetObj {
public:
    ManageNetObj() = default;

    // Reads setting.dk (creating it), stores this machine's system name, bits, MAC and a LAN member count of 1,
    // writes it again, and finds this machine's address (VARBOLINTE_BIND when set). 0 when done.
    int init();
    // The settings every page reads and changes; writesetting keeps a change.
    DK_Stting& get_setting() { return *setting_; }
    bool is_network_ok() const { return !local_address_.isEmpty(); }
    QString local_address() const { return local_address_; }

    // Rewrites loadtime.dk with its hours, minutes and date and the given restart flag. A missing file is left
    // missing (true); an unreadable one gives false; a failed write is traced and still gives true.
    bool write_loadtime(bool restart);
    static bool write_loadtime(const QString& path, bool restart);

private:
    QString local_address_;
    std::unique_ptr<DK_Stting> setting_;
};
