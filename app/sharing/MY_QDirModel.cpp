/*
 * Puts its own column order and Chinese texts over the base file-system model. The base has name,
 * size, type, date, while views here see name, type, date, size, so text requests pass through
 * display_text, which picks the matching base column. Icons come from the base too and get a badge
 * when the is_shared callback reports the path as shared.
 */
#include "sharing/MY_QDirModel.h"

#include "qt/GbkCodec.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

MY_QDirModel::MY_QDirModel(QObject* owner, std::function<int(const std::string&)> is_shared)
    : QFileSystemModel(owner)
    , is_shared_(std::move(is_shared))
{
}

QString MY_QDirModel::display_text(const QModelIndex& index, int column) const
{
    switch (column) {
    case 0: {
        const QString name = QFileSystemModel::data(index.sibling(index.row(), 0), Qt::DisplayRole).toString();
        // Only a top-level item has a parent with an empty path, so a top entry named C: reads
        // 本地磁盘(C:).
        if (filePath(index.parent()).isEmpty())
            return QStringLiteral("本地磁盘(") + name + QStringLiteral(")");
        return name;
    }
    case 1: {
        // Type is column 1 here but column 2 in the base; likewise date goes from 2 to 3 and size
        // from 3 to 1.
        const QString type = QFileSystemModel::data(index.sibling(index.row(), 2), Qt::DisplayRole).toString();
        // The known English type names are compared first; isDir catches folders whose type text
        // is worded otherwise.
        if (type == QLatin1String("File Folder") || type == QLatin1String("Folder") ||
            type == QLatin1String("Directory") || isDir(index))
            return QStringLiteral("文件夹");
        return type;
    }
    case 2:
        return QFileSystemModel::data(index.sibling(index.row(), 3), Qt::DisplayRole).toString();
    case 3:
        return QFileSystemModel::data(index.sibling(index.row(), 1), Qt::DisplayRole).toString();
    default:
        qWarning("data: invalid display value column %d", column);
        return QString();
    }
}

QIcon MY_QDirModel::badged(const QIcon& icon)
{
    // Takes the widest listed size that fits in 70 by 70: of 16, 32, 48 and 256 it is 48. If none
    // fits, the icon is asked what it would really deliver for 70 by 70.
    QSize size(70, 70);
    QSize best;
    for (const QSize& available : icon.availableSizes())
        if (available.width() <= 70 && available.height() <= 70 && available.width() > best.width())
            best = available;
    if (best.isValid())
        size = best;
    else
        size = icon.actualSize(size);
    QPixmap picture = icon.pixmap(size);
    // A null picture gives nothing to paint on, so the icon goes back without a badge.
    if (picture.isNull())
        return icon;
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.drawPixmap(15, 15, QPixmap(QStringLiteral(":/images/logonuser_shared.png")));
    // Painting must end before the image is read into the pixmap below.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QVariant MY_QDirModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return display_text(index, index.column());
    case Qt::DecorationRole: {
        // Top-level disks get no icon, and so no badge either.
        if (index.column() != 0 || filePath(index.parent()).isEmpty())
            return QVariant();
        const QIcon icon = QFileSystemModel::data(index, Qt::DecorationRole).value<QIcon>();
        // The callback runs on each icon request, so its cost is paid while a view paints. Without
        // a callback nothing is badged.
        if (!is_shared_ || is_shared_(to_gbk(filePath(index))) == 0)
            return icon;
        return badged(icon);
    }
    case Qt::ToolTipRole:
    case kFilePathRole:
        return filePath(index);
    case kFileNameRole:
        return fileName(index);
    case Qt::TextAlignmentRole:
        return index.column() <= 3 ? QVariant(int(Qt::AlignVCenter)) : QVariant();
    // The role picks the column, whatever column the index is in: 1002 gives the date, column 2.
    case kNameRole:
    case kNameRole + 1:
    case kNameRole + 2:
    case kNameRole + 3:
        return display_text(index, role - kNameRole);
    default:
        // The base's own roles (file path, icon, permissions) are the base's business.
        if (role >= Qt::UserRole + 1 && role <= Qt::UserRole + 4)
            return QFileSystemModel::data(index, role);
        return QVariant();
    }
}

QVariant MY_QDirModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DecorationRole && section == 0) {
        // A clear image 16 pixels wide stands where an icon would, moving the first title in by
        // that much.
        QImage spacer(16, 1, QImage::Format_ARGB32);
        spacer.fill(Qt::transparent);
        return spacer;
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft);
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0: return QStringLiteral("名称");
        case 1: return QStringLiteral("类型");
        case 2: return QStringLiteral("修改日期");
        case 3: return QStringLiteral("大小");
        default: return QVariant();
        }
    }
    return QFileSystemModel::headerData(section, orientation, role);
}
