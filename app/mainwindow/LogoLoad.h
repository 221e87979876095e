#pragma once
// The start-up loader. For now it publishes no newer version, so start-up always goes on.

#include <QObject>

class LogoLoad : public QObject {
    Q_OBJECT
public:
    LogoLoad() = default;

    // True when a newer version was published and the updater has been started.
    bool run_version_check();

signals:
    void signal_ReadyToSoftUpdate(int);
};
