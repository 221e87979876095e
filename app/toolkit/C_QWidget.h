#pragma once
// A plain widget that passes its mouse press, release, enter and leave on as signals, and nothing more.

#include <QMouseEvent>
#include <QWidget>

class C_QWidget : public QWidget {
    Q_OBJECT
public:
    explicit C_QWidget(QWidget* parent = nullptr);

signals:
    void signalsMousePEvent(QMouseEvent*);
    void signalsMouseREvent(QMouseEvent*);
    void signalsenterEvent(QEvent*);
    void signalsleaveEvent(QEvent*);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
