#pragma once
// The item delegate of MY_QListView: the standard styled delegate, with a trace of hover moves. In the icon
// layout a name sits centred under its icon, whatever alignment the model gives for the list layout, keeps a
// few pixels from its neighbours' names and, when cut, keeps its start and its extension.

#include <QStyledItemDelegate>

class QFontMetrics;

class C_myDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit C_myDelegate(int kind);

    // The name as it fits room pixels: whole, or cut at the end of its stem with "…" before its extension
    // (".docx"), or cut at its end when it has none.
    static QString fitted_name(const QString& name, const QFontMetrics& metrics, int room);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // In the icon layout every item is its whole grid cell wide: a view of uniform items sizes them all by its
    // last one, and a short last name would narrow every cell.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    int kind_;
};
