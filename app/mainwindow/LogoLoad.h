#pragma once
// The start-up loader: asks the web API which version is published. A newer version with its two files hands
// over to the updater program before the main window exists; otherwise the check is repeated every 15 minutes,
// and a newer version found then is downloaded and verified ahead of time, so the main window can offer it.

#include "core/services/PublishedVersion.h"
#include "qt/WebCall.h"

#include <QLabel>
#include <QString>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

class LogoLoad : public QLabel {
    Q_OBJECT
public:
    static constexpr int kRecheckMs = 900000;
    static constexpr int kDownloadRetries = 3;

    // What the loader takes from the machine and the service; tests replace any of them.
    struct Services {
        QString web_base;        // the web API's base address
        QString program_folder;  // where the updater program lies
        QString download_folder; // where the re-check puts the package
        // Starts a program and forgets it; false when it could not be started.
        std::function<bool(const std::string& path, const std::vector<std::string>& arguments)> launch;
        // Downloads address into target and waits for the end; false when the download could not start.
        std::function<bool(const QUrl& address, const QString& target)> download;
        // The digest check of the downloaded package.
        std::function<bool(const QString& path, const QString& expected_md5)> check_md5;
        // The version request gives up after this long: a server that never answers must not hold the start.
        WebCall::Limits limits;
        // The re-check's period: 15 minutes; tests shorten it.
        int recheck_ms = kRecheckMs;
        int version_number = 0;
        QString version_text;
        static Services defaults();
    };

    explicit LogoLoad(bool automatic = false);
    LogoLoad(bool automatic, Services services);
    ~LogoLoad() override;

    // The start-up check: true when a newer version was published and the updater has been started.
    bool run_version_check();

    // The process-wide loader, made on first use with the given flag and never destroyed.
    static LogoLoad& instance(bool automatic = false);
    // The update-ready flag of the process-wide loader.
    static bool update_ready();
    static void set_update_ready(bool ready);

    // One run of the 15-minute re-check (what the timer runs); tests call it instead of waiting.
    void recheck();
    bool recheck_timer_running() const { return timer_id_ != 0; }
    int download_retries() const { return download_retries_; }
    const std::vector<PublishedVersion>& published() const { return published_; }
    const std::string& account() const { return account_; }
    QUrl version_address() const;

    // The updater's single argument, eight fields joined by "#"; empty when a field would hold a "#" (it would
    // shift the fields after it) or was cut to fit its record (it would name another file).
    static std::string updater_argument(bool automatic, const PublishedVersion& version, const std::string& edition);
    // The file name the re-check stores a package under: the last piece of the address's path, or empty when
    // that is no plain file name.
    static QString package_file_name(const QUrl& address);

signals:
    void signal_ReadyToSoftUpdate(int);

public slots:
    void tamrov_close();
    bool loadOver();
    // Reads a version reply into the published versions; false when it is not JSON.
    bool finishedSlot(const QByteArray& reply);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void find_account();
    void start_recheck_timer();
    void stop_recheck_timer();

    Services services_;
    bool automatic_;
    std::vector<PublishedVersion> published_;
    int timer_id_ = 0;
    std::string account_;
    bool update_ready_ = false;
    QString edition_ = QStringLiteral("v");
    int download_retries_ = kDownloadRetries;
};
