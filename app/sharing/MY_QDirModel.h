#pragma once
// The directory model behind the local browser's folder views: Chinese column titles, the columns in the
// order name, type, date, size, the top of the tree labelled as a disk, and the shared badge on the icons of
// shared items. Built on the file-system model, whose folder reading runs on its own thread, so opening a
// large folder never holds the GUI thread.

#include <QFileSystemModel>
#include <functional>
#include <string>

class MY_QDirModel : public QFileSystemModel {
public:
    // Roles the browser reads (the values the old directory model had).
    static constexpr int kFilePathRole = 33;
    static constexpr int kFileNameRole = 34;
    static constexpr int kNameRole = 1000; // 1001 type, 1002 date, 1003 size

    // is_shared: 1 when the user shares that 8-bit path, else 0.
    MY_QDirModel(QObject* owner, std::function<int(const std::string& path)> is_shared);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The base icon with the shared badge painted at (15, 15).
    static QIcon badged(const QIcon& icon);

private:
    QString display_text(const QModelIndex& index, int column) const;

    std::function<int(const std::string&)> is_shared_;
};
