/*
 * Sorts drags for the views: whether the data is of a known kind, whether the drag began inside
 * the widget, and which local paths it carries. The origin is read through a replaceable function.
 */
#include "toolkit/FileDrops.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

DragSourceProbe drag_source_probe = nullptr;

QObject* drag_source(const QDropEvent* event)
{
    return drag_source_probe != nullptr ? drag_source_probe(event) : event->source();
}

} // namespace

void set_drag_source_probe(DragSourceProbe probe) { drag_source_probe = probe; }

bool is_taken_drag_data(const QMimeData* data)
{
    return data != nullptr
           && (data->hasFormat(QStringLiteral("text/uri-list"))
               || data->hasFormat(QStringLiteral("application/x-qstandarditemmodeldatalist")));
}

bool is_own_drag(const QDropEvent* event, const QWidget* widget)
{
    const QObject* source = drag_source(event);
    // Qt gives no source for a drag from another program, so such a drag counts as foreign.
    if (source == nullptr)
        return false;
    if (source == widget)
        return true;
    const auto* source_widget = qobject_cast<const QWidget*>(source);
    // isAncestorOf stays within one window, so a drag from a separate window owned by the widget
    // is foreign too.
    return source_widget != nullptr && widget->isAncestorOf(source_widget);
}

QStringList dropped_local_paths(const QMimeData* data)
{
    QStringList paths;
    if (data == nullptr)
        return paths;
    for (const QUrl& url : data->urls()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

QString dropped_first_path(const QMimeData* data)
{
    const QList<QUrl> urls = data != nullptr ? data->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return QStringLiteral("UN_KNOW_URL");
    // A web address followed by a file gives "UN_KNOW_NAME" here, while dropped_local_paths
    // returns the file.
    const QString path = urls.first().toLocalFile();
    return path.isEmpty() ? QStringLiteral("UN_KNOW_NAME") : path;
}
