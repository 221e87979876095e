/*
 * Serves a folder listing to the views by pointer. set_entries records the address of each entry,
 * and data() reads and decodes the texts only when a view asks. Icons pass through icon(), which
 * keeps the badged ones per row, and dragging takes its paths from data() as well. Rows and badges
 * are replaced together inside a model reset.
 */
#include "sharing/BrowserEntryModel.h"

#include "qt/GbkCodec.h"
#include "sharing/MY_QDirModel.h"
#include "sharing/lbrowse.h"

#include <QMimeData>
#include <QUrl>

BrowserEntryModel::BrowserEntryModel(QObject* owner, std::function<int(const std::string&)> is_shared)
    : QAbstractListModel(owner)
    , is_shared_(std::move(is_shared))
{
}

// The addresses stay good because std::list nodes do not move.
void BrowserEntryModel::set_entries(const std::list<DK_Files>& entries)
{
    beginResetModel();
    rows_.clear();
    rows_.reserve(entries.size());
    for (const DK_Files& entry : entries)
        rows_.push_back(&entry);
    // Badges are keyed by row number, so ones left over would show the old folder's icons on the
    // new rows.
    badged_.clear();
    endResetModel();
}

void BrowserEntryModel::clear()
{
    // Without rows there are no badges either, so the views are spared a reset.
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    badged_.clear();
    endResetModel();
}

int BrowserEntryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags BrowserEntryModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

// The row must be in range; data() checks it. Sharing is asked about on each call, so a row that
// stops being shared gets its plain icon even if a badge is still kept.
QIcon BrowserEntryModel::icon(int row) const
{
    const DK_Files& entry = *rows_[static_cast<std::size_t>(row)];
    if (entry.get_icon() == nullptr)
        return QIcon();
    if (!is_shared_ || is_shared_(entry.get_path()) == 0)
        return *entry.get_icon();
    auto found = badged_.constFind(row);
    if (found == badged_.constEnd())
        found = badged_.insert(row, MY_QDirModel::badged(*entry.get_icon()));
    return found.value();
}

QVariant BrowserEntryModel::data(const QModelIndex& index, int role) const
{
    // A view may hold an index from before a reset: row 7 is refused once the new folder has 3
    // entries.
    if (!index.isValid() || index.model() != this || index.row() >= static_cast<int>(rows_.size()))
        return QVariant();
    const DK_Files& entry = *rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case MY_QDirModel::kFileNameRole:
    case MY_QDirModel::kNameRole:
        return from_gbk(entry.get_name());
    case Qt::DecorationRole:
        return icon(index.row());
    case Qt::ToolTipRole:
    case MY_QDirModel::kFilePathRole:
        return from_gbk(entry.get_path());
    case Qt::TextAlignmentRole:
        return int(Qt::AlignVCenter);
    // A list model has one column, so type, time and size are reached by counting up from
    // kNameRole.
    case MY_QDirModel::kNameRole + 1:
    case lbrowse::kTypeRole:
        return from_gbk(entry.get_type_text());
    case MY_QDirModel::kNameRole + 2:
    case lbrowse::kTimeRole:
        return from_gbk(entry.get_time_text());
    case MY_QDirModel::kNameRole + 3:
    case lbrowse::kSizeRole:
        return from_gbk(entry.get_size_text());
    case lbrowse::kKindRole:
        return entry.get_kind();
    default:
        return QVariant();
    }
}

QStringList BrowserEntryModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* BrowserEntryModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.model() == this && index.column() == 0)
            urls << QUrl::fromLocalFile(data(index, MY_QDirModel::kFilePathRole).toString());
    // From here on the local name hides the member function data(), so the paths are gathered
    // first. The caller owns the result.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}
