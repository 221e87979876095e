#pragma once
// SIGTERM and SIGINT (a desktop logout, a shutdown, Ctrl+C) turned into an event on the GUI thread, so that
// they end the program through its normal quit and lose nothing a quit saves. The handler only writes the
// signal's number into a socket pair; its reading end wakes the event loop.

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Takes over SIGTERM and SIGINT for this process; one object at a time. The signals' former handling
    // comes back when it goes.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the socket pair or a handler could not be set up (the signals then keep their default end).
    bool installed() const { return installed_; }

signals:
    // On the GUI thread, once per signal received.
    void requested(int signal_number);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};
