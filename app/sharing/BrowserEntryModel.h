#pragma once
// The local browser's list and icon views of a folder: a read-only model over the browser's own listing, so
// that a folder of any size is handed to the views without a second copy of every entry and without items
// made ahead of time. Answers the roles of the browser's item model and of its directory model alike.

#include "core/records/DK_Files.h"

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <functional>
#include <list>
#include <string>
#include <vector>

class BrowserEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    // is_shared: nonzero when the user shares that 8-bit path.
    BrowserEntryModel(QObject* owner, std::function<int(const std::string& path)> is_shared);

    // Shows the entries of the list, which must stay unchanged until the next set_entries or clear.
    void set_entries(const std::list<DK_Files>& entries);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Dragged items carry their files' addresses, as the file-system model's did.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

private:
    QIcon icon(int row) const;

    std::function<int(const std::string&)> is_shared_;
    std::vector<const DK_Files*> rows_;
    // Badged icons of shared rows, made when first shown.
    mutable QHash<int, QIcon> badged_;
};
