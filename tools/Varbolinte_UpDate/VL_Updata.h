#pragma once
// The first update step: the incremental package is applied over the program folder with a backup to fall
// back on, and the program is started again. Whatever goes wrong, the folder is left as it was.

#include "UpdateFolders.h"
#include "UpdateStep.h"

#include <functional>

class VL_Updata : public UpdateStep {
    Q_OBJECT
public:
    // edition: "v", "s" or the program's file name (see program_name_for_edition).
    VL_Updata(bool automatic, const QString& edition, UpdateContext context);

    const QString& program_name() const { return program_name_; }

    // Test seam: given the swap before it runs, to fail entries on purpose.
    std::function<void(FolderSwap&)> prepare_swap;

protected:
    void apply(const QString& package) override;
    QString kind() const override;

private:
    bool wait_until_program_ended();
    bool apply_in(const QString& unpack, const QString& backup);

    QString program_name_;
};
