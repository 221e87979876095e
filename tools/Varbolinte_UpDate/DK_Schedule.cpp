/*
 * Draws a horizontal progress bar out of stretched or tiled picture pieces, with no paint code of
 * its own. The constructor builds two layers: a background laid out by the widget's own grid, and
 * a fill panel with a second grid inside it. set_value then moves the bar only by showing or
 * hiding fill pieces and changing the minimum width of the fill grid's middle column. Child
 * widgets and layouts belong to their Qt parents, so nothing is deleted here.
 */
#include "DK_Schedule.h"

#include <QGridLayout>
#include <QPixmap>

DK_Schedule::DK_Schedule(QWidget* parent, int length, int height)
    : QWidget(parent)
    , length_(length)
    , height_(height)
{
    bg_left_ = new QWidget(this);
    bg_mid_ = new QWidget(this);
    bg_right_ = new QWidget(this);
    // Created after the background pieces, so it stacks above them as a later sibling.
    fill_ = new QWidget(this);
    fill_left_ = new QWidget(fill_);
    fill_mid_ = new QWidget(fill_);
    fill_right_ = new QWidget(fill_);
    set_picture(bg_left_, QStringLiteral(":/images/jindu/sys_jindu_bg_left.png"), 0);
    set_picture(bg_mid_, QStringLiteral(":/images/jindu/sys_jindu_bg_mid.png"), 0);
    set_picture(bg_right_, QStringLiteral(":/images/jindu/sys_jindu_bg_right.png"), 0);
    set_picture(fill_left_, QStringLiteral(":/images/jindu/sys_jindu_fbg_left.png"), 0);
    set_picture(fill_mid_, QStringLiteral(":/images/jindu/sys_jindu_fbg_mid.png"), 0);
    set_picture(fill_right_, QStringLiteral(":/images/jindu/sys_jindu_fbg_right.png"), 0);

    setFixedHeight(height_);
    setFixedWidth(length_ + extra_width_);

    background_grid_ = new QGridLayout(this);
    background_grid_->setSpacing(0);
    background_grid_->setContentsMargins(0, 0, 0, 0);
    background_grid_->setColumnStretch(0, 0);
    background_grid_->setColumnMinimumWidth(0, 12);
    background_grid_->addWidget(bg_left_, 0, 0);
    background_grid_->setColumnStretch(1, 1);
    background_grid_->addWidget(bg_mid_, 0, 1);
    background_grid_->setColumnStretch(2, 0);
    background_grid_->setColumnMinimumWidth(2, 12);
    background_grid_->addWidget(bg_right_, 0, 2);

    // The panel is in no layout, so it needs its geometry set by hand to cover the whole bar.
    fill_->setGeometry(0, 0, length_ + extra_width_, height_);
    fill_grid_ = new QGridLayout(fill_);
    fill_grid_->setSpacing(0);
    fill_grid_->setContentsMargins(0, 0, 0, 0);
    fill_grid_->setColumnStretch(0, 0);
    fill_grid_->setColumnMinimumWidth(0, 12);
    fill_grid_->addWidget(fill_left_, 0, 0);
    fill_grid_->setColumnStretch(1, 0);
    // A full bar fits exactly: with length_ 200 the columns are 12 + 194 + 12 = 218, which is
    // length_ plus extra_width_.
    fill_grid_->setColumnMinimumWidth(1, length_ - 6);
    fill_grid_->addWidget(fill_mid_, 0, 1);
    fill_grid_->setColumnStretch(2, 0);
    fill_grid_->setColumnMinimumWidth(2, 12);
    fill_grid_->addWidget(fill_right_, 0, 2);
    // The empty last column takes the spare width, which keeps a partial fill against the left
    // edge.
    fill_grid_->setColumnStretch(3, 1);

    set_picture(this, QString(), 0);
    set_picture(fill_, QString(), 0);
}

int DK_Schedule::fill_middle_width() const
{
    return fill_grid_->columnMinimumWidth(1);
}

void DK_Schedule::set_value(int percent)
{
    // Widened before multiplying so that percent * length_ cannot overflow an int.
    const int v = static_cast<int>(static_cast<long long>(percent) * length_ / 100);
    if (v <= 0) {
        fill_left_->hide();
        fill_mid_->hide();
        fill_right_->hide();
    } else if (v <= 3) {
        fill_left_->show();
        fill_mid_->hide();
        fill_right_->hide();
        fill_grid_->setColumnMinimumWidth(1, 0);
    } else if (v <= 6) {
        fill_left_->show();
        fill_mid_->hide();
        fill_right_->show();
        // The column minimum holds even while the middle piece is hidden, so it must be zero for
        // the caps to meet.
        fill_grid_->setColumnMinimumWidth(1, 0);
    } else {
        fill_left_->show();
        fill_mid_->show();
        fill_right_->show();
        // With length_ 200, 50 percent gives v = 100 and a middle of 94; above 100 percent it
        // stays at 194.
        fill_grid_->setColumnMinimumWidth(1, (v < length_ ? v : length_) - 6);
    }
    fill_grid_->invalidate();
}

bool DK_Schedule::set_picture(QWidget* piece, const QString& path, int role)
{
    const QPalette::ColorRole roles[] = {QPalette::Window, QPalette::Base, QPalette::Dark};
    // A role outside 0 to 2 falls back to Window.
    const QPalette::ColorRole which = roles[role >= 0 && role <= 2 ? role : 0];
    QPalette palette = piece->palette();
    if (path.isEmpty()) {
        palette.setBrush(which, QBrush(Qt::transparent, Qt::SolidPattern));
    } else {
        const QPixmap picture(path);
        if (picture.isNull())
            return false;
        // A pixmap brush repeats rather than scales, so a narrow picture can cover a wide middle
        // piece.
        palette.setBrush(which, QBrush(picture));
    }
    piece->setPalette(palette);
    piece->setAutoFillBackground(true);
    return true;
}
