#pragma once
// The box in which a chat message is typed: a text edit framed by eight pictures. Ctrl+Enter becomes
// returnPressed() (the windows send on it); a local file dropped on the box is reported by
// signal_share_filepath(). The box itself sends and shares nothing.

#include <QString>
#include <QWidget>

class C_DKTextEdit;
class QGridLayout;

class C_MessageBox : public QWidget {
    Q_OBJECT
public:
    // The owner is kept, not used; the box takes its parent from the owner's layout.
    explicit C_MessageBox(QObject* owner);
    ~C_MessageBox() override;

    QString text() const;
    void clear();
    C_DKTextEdit* text_edit() const { return text_edit_; }

signals:
    void returnPressed();
    void signal_share_filepath(QString path);

public slots:
    void solt_returnPressed();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void share_dropped_file(const QString& path);

    QGridLayout* grid_ = nullptr;
    QObject* owner_ = nullptr;
    QWidget* top_ = nullptr;
    QWidget* bottom_ = nullptr;
    C_DKTextEdit* text_edit_ = nullptr;
    QWidget* top_left_ = nullptr;
    QWidget* middle_left_ = nullptr;
    QWidget* bottom_left_ = nullptr;
    QWidget* top_right_ = nullptr;
    QWidget* middle_right_ = nullptr;
    QWidget* bottom_right_ = nullptr;
};
