#pragma once
// The table view of the file browser: no grid, whole rows selected, a 25-pixel header, cells underlined by
// NoFocusDelegate. Drops from elsewhere are reported as MY_QListView reports them; a drag within the view is
// refused as soon as it enters.

#include <QPen>
#include <QStyledItemDelegate>
#include <QTableView>

class MY_QTableView : public QTableView {
    Q_OBJECT
public:
    MY_QTableView();

    void set_accept_foreign_drops(bool on) { accept_foreign_drops_ = on; }
    bool accepts_foreign_drops() const { return accept_foreign_drops_; }

signals:
    void Sinal_moveFile(QString);

public slots:
    // Shows the contents of the item in column 0 of the index's row, whatever its column.
    void setRootIndex(QModelIndex index);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool accept_foreign_drops_ = true;
};

// Paints items without the focus frame and ends every cell with a one-pixel line in the grid colour, which
// gives a gridless table its row separators.
class NoFocusDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NoFocusDelegate(QTableView* view);
    ~NoFocusDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    const QPen& grid_pen() const { return pen_; }

private:
    QPen pen_;
};
