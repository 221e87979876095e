#pragma once
// The process-wide store-house sync manager. Start-up creates it on the GUI thread before any worker exists.
// For now it holds no sync clients.

#include <QObject>

class VL_Sync_Manage : public QObject {
    Q_OBJECT
public:
    static VL_Sync_Manage* instance();

private:
    VL_Sync_Manage() = default;
};
