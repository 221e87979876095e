#pragma once
// The item delegate of MY_QListView: the standard styled delegate, with a trace of hover moves.

#include <QStyledItemDelegate>

class C_myDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit C_myDelegate(int kind);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    int kind_;
};
