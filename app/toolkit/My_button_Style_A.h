#pragma once
// A picture button that shows only the frame its owner selects: a switch between frames 2 and 3, or a radio
// button between frames 1 and 2. The mouse never changes its frame.

#include "toolkit/My_button.h"

class My_button_Style_A : public My_button {
    Q_OBJECT
public:
    // Toggles itself on click (state 2 <-> 3).
    My_button_Style_A(int frame_count, QWidget* parent = nullptr);
    // The owner switches the state; the hint is kept for the owner and never shown.
    My_button_Style_A(const QString& hint, int frame_count, QWidget* parent = nullptr);

    // Shows frame n and stores it; an unchanged state repaints nothing.
    void set_state(int n);
    int state() const { return state_; }
    const QString& hint_text() const { return hint_; }

public slots:
    void slot_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString hint_;
    int state_ = -1;
};
