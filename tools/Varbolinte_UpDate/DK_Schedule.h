#pragma once
// A picture progress bar: a background of three pieces (left cap, stretching middle, right cap) under a fill
// of three pieces whose middle grows with the value.

#include <QWidget>

class QGridLayout;

class DK_Schedule : public QWidget {
    Q_OBJECT
public:
    DK_Schedule(QWidget* parent, int length, int height);

    // percent of the bar, filled from the left.
    void set_value(int percent);
    // role 0 Window, 1 Base, 2 Dark; an empty path gives a transparent brush. False when the picture cannot be
    // loaded (the piece is left unchanged).
    bool set_picture(QWidget* piece, const QString& path, int role);

    // For tests and the screenshot: the fill pieces and the middle column's minimum width.
    QWidget* fill_left() const { return fill_left_; }
    QWidget* fill_middle() const { return fill_mid_; }
    QWidget* fill_right() const { return fill_right_; }
    int fill_middle_width() const;

private:
    int extra_width_ = 18;
    int length_;
    int height_;
    QGridLayout* background_grid_ = nullptr;
    QGridLayout* fill_grid_ = nullptr;
    QWidget* fill_ = nullptr;
    QWidget* bg_left_ = nullptr;
    QWidget* bg_mid_ = nullptr;
    QWidget* bg_right_ = nullptr;
    QWidget* fill_left_ = nullptr;
    QWidget* fill_mid_ = nullptr;
    QWidget* fill_right_ = nullptr;
};
