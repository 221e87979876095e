#pragma once
// The 154 by 11 pixel progress bar of the transfer lists: a track and a fill of picture pieces (12-pixel caps,
// stretched middles) and the percentage on the right.

#include <QWidget>

class QGridLayout;
class QLabel;

class C_Schedule : public QWidget {
    Q_OBJECT
public:
    // The parent is not used: a layout adopts the bar.
    explicit C_Schedule(QWidget* parent = nullptr);

    // A percentage; below 0 shows 0, above 100 shows 100.
    void set_value(int percent);

    QString text() const;
    QWidget* fill_left() const { return fill_left_; }
    QWidget* fill_middle() const { return fill_middle_; }
    QWidget* fill_right() const { return fill_right_; }
    QWidget* overlay() const { return overlay_; }
    // The minimum width the fill's middle column has now.
    int fill_middle_width() const;

private:
    int extra_width_ = 18;
    int label_width_ = 36;
    int bar_length_ = 100;
    int height_ = 11;
    QGridLayout* track_grid_ = nullptr;
    QGridLayout* fill_grid_ = nullptr;
    QWidget* overlay_ = nullptr;
    QWidget* track_left_ = nullptr;
    QWidget* track_middle_ = nullptr;
    QWidget* track_right_ = nullptr;
    QWidget* fill_left_ = nullptr;
    QWidget* fill_middle_ = nullptr;
    QWidget* fill_right_ = nullptr;
    QLabel* label_ = nullptr;
};
