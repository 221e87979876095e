#pragma once
// What the two update steps share: the download with its notice window and progress, the check of the signed
// manifest against the package, and the one report of the step's end. The package is checked and unpacked from
// one open file, so a file put in its place after the check is never read.

#include "UpdateContext.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <memory>

class Down_loading_show;

class UpdateStep : public QObject {
    Q_OBJECT
public:
    // edition: the one the updater was started for; a package signed for another is refused.
    UpdateStep(bool automatic, QString edition, UpdateContext context);
    ~UpdateStep() override;

    // Starts the download. True when the step has already ended during the call (signal_updata_over was
    // emitted); false when the caller waits for signal_updata_over.
    bool start(const QString& address, const QString& md5);
    bool succeeded() const { return success_; }
    // The notice window disappears.
    void close_notice();
    Down_loading_show* notice() const { return notice_.get(); }

signals:
    void signal_updata_over();

protected slots:
    void slot_downOver(int code);
    void slot_updateDataReadProgress(qint64 received, qint64 total);

protected:
    // The package is in place and checked; it is unpacked with unpack_package.
    virtual void apply(const QString& package) = 0;
    // What the package must be: update_kind::kIncremental or update_kind::kFull.
    virtual QString kind() const = 0;
    // Unpacks the checked package, from the file that was checked, into the folder.
    bool unpack_package(const QString& folder);
    // A download that did not give the file.
    virtual void download_failed(int code) { Q_UNUSED(code); }
    // The extension every download of this step is kept under.
    virtual QString extension() const { return QStringLiteral(".zip"); }
    void finish(bool success);
    QString time_stamp() const;
    // folder + "/" + time stamp + suffix, made unique when a run in the same second left one behind.
    QString stamped_path(const QString& folder, const QString& suffix) const;

    bool automatic_;
    QString edition_;
    UpdateContext context_;

private:
    std::unique_ptr<Down_loading_show> notice_;
    std::unique_ptr<DownUrlFile> downloader_;
    std::unique_ptr<QFile> package_;
    QString address_;
    bool success_ = false;
    bool over_ = false;
};
