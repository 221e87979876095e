#pragma once
// What the toolkit's tables and views share about drags: which data they take, where a drag came from, and
// the local paths of dropped file addresses (file names are UTF-8 on disk; a QString here).

#include <QString>
#include <QStringList>

class QDropEvent;
class QMimeData;
class QObject;
class QWidget;

// File addresses ("text/uri-list") or items dragged out of a standard item model.
bool is_taken_drag_data(const QMimeData* data);

// Whether the drag was started by the widget itself or by one of its children.
bool is_own_drag(const QDropEvent* event, const QWidget* widget);

// The local paths of the data's addresses, in order, without the addresses that are no local file.
QStringList dropped_local_paths(const QMimeData* data);

// The one text a view reports for a drop: the first address's local path, "UN_KNOW_URL" when the data has no
// addresses, "UN_KNOW_NAME" when the first address is not a local file.
QString dropped_first_path(const QMimeData* data);

// A drag's source is only known while a real drag runs; tests give a stand-in (null restores the real one).
using DragSourceProbe = QObject* (*)(const QDropEvent*);
void set_drag_source_probe(DragSourceProbe probe);
