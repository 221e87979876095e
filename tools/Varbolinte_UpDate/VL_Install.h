#pragma once
// The second update step, run when the incremental one did not succeed: the full installer archive is unpacked
// into a time-stamped folder beside it and its installer "Setup" is started silently.

#include "UpdateStep.h"

class VL_Install : public UpdateStep {
    Q_OBJECT
public:
    // edition: the one the updater was started for; the installer must be signed for it.
    VL_Install(bool automatic, const QString& edition, UpdateContext context);

protected:
    void apply(const QString& archive) override;
    void download_failed(int code) override;
    QString kind() const override;
};
