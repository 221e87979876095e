#pragma once
// Hides a shown row container while its rows are added or taken away, and shows it again after. Every row
// added to a shown container queues a show of its own, and Qt then scans that queue on each layout or paint
// request, so a rebuild of n rows would cost n squared; with the container hidden it stays linear.

#include <QWidget>

class RebuildGuard {
public:
    explicit RebuildGuard(QWidget* container)
        : container_(container)
        , was_shown_(container != nullptr && !container->isHidden())
    {
        if (was_shown_)
            container_->hide();
    }
    ~RebuildGuard()
    {
        if (was_shown_)
            container_->show();
    }
    RebuildGuard(const RebuildGuard&) = delete;
    RebuildGuard& operator=(const RebuildGuard&) = delete;

private:
    QWidget* container_;
    bool was_shown_;
};
