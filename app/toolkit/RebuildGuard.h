#pragma once
// Hides a shown row container while its rows are added or taken away, and shows it again after. Every row
// added to a shown container queues a show of its own, and Qt then scans that queue on each layout or paint
// request, so a rebuild of n rows would cost n squared; with the container hidden it stays linear.

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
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
        if (!was_shown_)
            return;
        // Laid out while hidden, innermost first, the rows show without each posting a layout request.
        activate_layouts(container_);
        container_->show();
    }
    RebuildGuard(const RebuildGuard&) = delete;
    RebuildGuard& operator=(const RebuildGuard&) = delete;

private:
    static void activate_layouts(QWidget* widget)
    {
        for (QObject* child : widget->children()) {
            auto* child_widget = qobject_cast<QWidget*>(child);
            if (child_widget != nullptr && !child_widget->isHidden())
                activate_layouts(child_widget);
        }
        if (QLayout* layout = widget->layout())
            layout->activate();
    }

    QWidget* container_;
    bool was_shown_;
};

// Building rows queues polish, update and layout requests by the thousand, and Qt scans the whole queue each
// time it posts a layout or paint request, so a long queue makes a rebuild of n rows cost n squared. Loops
// over rows call this with the row's index; every 64 rows it delivers those requests.
inline void deliver_row_events(int index)
{
    if (index % 64 != 63)
        return;
    for (QEvent::Type type : {QEvent::PolishRequest, QEvent::UpdateLater, QEvent::LayoutRequest})
        QCoreApplication::sendPostedEvents(nullptr, type);
}
