#pragma once
// A label on table rows and pages that leaves clicks, presses and hovers to the widget below it: it never
// selects text or follows links.

#include <QLabel>

class GN_QLabel : public QLabel {
    Q_OBJECT
public:
    GN_QLabel();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
