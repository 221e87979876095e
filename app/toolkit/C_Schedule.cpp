/*
 * Draws a progress bar from two grids, one over the other: the track and the percentage in the
 * widget's own layout, and the fill in overlay_, a child of the same size. set_value turns a
 * number into a percentage, chooses which pieces of the fill show and sets the width of its middle
 * column, while the track stays as built.
 */
#include "toolkit/C_Schedule.h"

#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QLabel>

namespace {

QWidget* piece(const char* picture)
{
    auto* widget = new QWidget;
    set_widget_background(widget, QString::fromLatin1(picture), 0);
    return widget;
}

void transparent(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setBrush(widget->backgroundRole(), QBrush(Qt::transparent));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

C_Schedule::C_Schedule(QWidget*)
    : QWidget(nullptr)
{
    setFixedHeight(height_);
    // 100 + 18 + 36 = 154 pixels. Without the label's 36 and the two 12-pixel caps, 94 are left
    // for the middle, the width a full fill uses.
    setFixedWidth(bar_length_ + extra_width_ + label_width_);

    track_left_ = piece(":/images/sys_jindu_bg_left.png");
    track_middle_ = piece(":/images/sys_jindu_bg_mid.png");
    track_right_ = piece(":/images/sys_jindu_bg_right.png");
    fill_left_ = piece(":/images/sys_jindu_fbg_left.png");
    fill_middle_ = piece(":/images/sys_jindu_fbg_mid.png");
    fill_right_ = piece(":/images/sys_jindu_fbg_right.png");
    label_ = new QLabel(QStringLiteral("%"));

    track_grid_ = new QGridLayout;
    clear_grid_spacing(track_grid_);
    track_grid_->setColumnStretch(0, 0);
    track_grid_->setColumnMinimumWidth(0, 12);
    track_grid_->setColumnStretch(1, 1);
    track_grid_->setColumnStretch(2, 0);
    track_grid_->setColumnMinimumWidth(2, 12);
    track_grid_->setColumnStretch(3, 0);
    track_grid_->setColumnMinimumWidth(3, label_width_);
    track_grid_->addWidget(track_left_, 0, 0);
    track_grid_->addWidget(track_middle_, 0, 1);
    track_grid_->addWidget(track_right_, 0, 2);
    track_grid_->addWidget(label_, 0, 3);
    setLayout(track_grid_);

    // Not part of track_grid_, so it needs its own geometry. It is created after setLayout has
    // made the track pieces children of the bar, which stacks it above them.
    overlay_ = new QWidget(this);
    overlay_->setGeometry(0, 0, bar_length_ + extra_width_ + label_width_, height_);
    fill_grid_ = new QGridLayout;
    clear_grid_spacing(fill_grid_);
    fill_grid_->setColumnStretch(0, 0);
    fill_grid_->setColumnMinimumWidth(0, 12);
    fill_grid_->setColumnStretch(1, 0);
    fill_grid_->setColumnMinimumWidth(1, 94);
    fill_grid_->setColumnStretch(2, 0);
    fill_grid_->setColumnMinimumWidth(2, 12);
    // The last column takes the spare width, which keeps the fill at the left edge at its set
    // length.
    fill_grid_->setColumnStretch(3, 1);
    fill_grid_->addWidget(fill_left_, 0, 0);
    fill_grid_->addWidget(fill_middle_, 0, 1);
    fill_grid_->addWidget(fill_right_, 0, 2);
    overlay_->setLayout(fill_grid_);

    transparent(this);
    transparent(overlay_);
}

void C_Schedule::set_value(int v)
{
    // With a bar length of 100, p equals v, so the limits below and the v - 6 further down are on
    // the same scale.
    int p = v * 100 / bar_length_;
    if (p < 0) {
        p = 0;
        fill_left_->hide();
        fill_middle_->hide();
        fill_right_->hide();
    } else if (p >= 100) {
        p = 100;
        fill_left_->show();
        fill_middle_->show();
        fill_right_->show();
        fill_grid_->setColumnMinimumWidth(1, 94);
    } else if (p <= 3) {
        // From 0 to 3 the left cap alone stands for the progress; only a negative value hides the
        // whole fill.
        fill_left_->show();
        fill_middle_->hide();
        fill_right_->hide();
        fill_grid_->setColumnMinimumWidth(1, 0);
    } else if (p <= 6) {
        // From 4 to 6 the two caps meet with no middle between them.
        fill_left_->show();
        fill_middle_->hide();
        fill_right_->show();
        fill_grid_->setColumnMinimumWidth(1, 0);
    } else {
        fill_left_->show();
        fill_middle_->show();
        fill_right_->show();
        // The caps add 24 pixels, so the fill is v + 18 wide: 50 gives a middle of 44 and a fill
        // of 68, and 99 gives 93, one short of the full 94.
        fill_grid_->setColumnMinimumWidth(1, v - 6);
    }
    label_->setText(QString::number(p) + QStringLiteral("%"));
}

QString C_Schedule::text() const { return label_->text(); }

int C_Schedule::fill_middle_width() const { return fill_grid_->columnMinimumWidth(1); }
