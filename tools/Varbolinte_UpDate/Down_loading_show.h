#pragma once
// The download notice: a small frameless window that fades in, shows the download's percentage as text and as
// a picture bar, can be dragged, and fades out and closes from its close button. Closing it only hides the
// progress; the download goes on.

#include <QPoint>
#include <QWidget>

class QLabel;
class My_button;
class DK_Schedule;

class Down_loading_show : public QWidget {
    Q_OBJECT
public:
    explicit Down_loading_show(QWidget* parent = nullptr);

    void set_percent(int n);
    QLabel* percent_label() const { return percent_; }
    DK_Schedule* schedule() const { return schedule_; }
    My_button* close_button() const { return close_; }
    bool closing() const { return closing_; }

    // Whether window opacity shows on this display (a compositing manager runs); the fades are skipped where
    // it does not.
    static bool fades_visible();

signals:
    void signal_showover();

public slots:
    void slot_showover();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool closing_ = false;
    int percent_value_ = 0;
    QLabel* percent_ = nullptr;
    My_button* close_ = nullptr;
    DK_Schedule* schedule_ = nullptr;
    bool dragging_ = false;
    QPoint window_at_press_;
    QPoint offset_at_press_;
    QPoint cursor_at_press_;
};
