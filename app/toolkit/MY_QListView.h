#pragma once
// The list or icon view of the file browser, the share boxes and the friend trees. Items can be dragged out;
// a drop from another widget or program is reported as one local path (the first dropped file), or as
// "UN_KNOW_URL" (item data without addresses) or "UN_KNOW_NAME" (an address that is no local file).

#include <QListView>

class MY_QListView : public QListView {
    Q_OBJECT
public:
    explicit MY_QListView(QWidget* parent = nullptr);

    void set_accept_foreign_drops(bool on) { accept_foreign_drops_ = on; }
    bool accepts_foreign_drops() const { return accept_foreign_drops_; }
    // 0 list, 1 icons.
    void set_view_mode(int mode);

signals:
    void list_clicked();
    void Sinal_moveFile(QString);
    void mouseIn();
    void mouseOut();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool accept_foreign_drops_ = true;
};
