/*
 * Darkens its area and turns a five-frame circle by timer. The constructor only stores the covered
 * widget; start builds the layout, spinner and timer, and from then on each timeout calls
 * advance_spinner. The timer is a child of the mask and ends with it.
 */
#include "toolkit/SyncFolder_ViewTable_ItemRow_Mask.h"

#include "toolkit/My_button.h"
#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QTimer>

SyncFolder_ViewTable_ItemRow_Mask::SyncFolder_ViewTable_ItemRow_Mask(QWidget* covered)
    : QWidget(nullptr)
    , covered_(covered)
{
}

void SyncFolder_ViewTable_ItemRow_Mask::start()
{
    // A second start would stack layouts and timers.
    if (timer_ != nullptr)
        return;
    // The size is taken once, so a later resize of the covered widget is not followed.
    if (covered_ != nullptr)
        setFixedSize(covered_->width(), covered_->height());
    set_widget_color_alpha(this, 0, 0, 0, 150, 0);
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    spinner_ = new My_button(5, this);
    spinner_->set_clickable(false);
    spinner_->set_image_file(QStringLiteral(":/images/sys_circle.png"));
    grid_->addWidget(spinner_, 0, 0, Qt::AlignCenter);
    setLayout(grid_);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &SyncFolder_ViewTable_ItemRow_Mask::advance_spinner);
    timer_->start(kFrameMs);
}

bool SyncFolder_ViewTable_ItemRow_Mask::is_turning() const
{
    return timer_ != nullptr && timer_->isActive();
}

void SyncFolder_ViewTable_ItemRow_Mask::advance_spinner()
{
    if (spinner_ == nullptr)
        return;
    // The counter runs 0 to 4 for frames 1 to 5 and wraps at 5, so one turn takes 5 x 200 ms, a
    // second.
    if (counter_ > 4)
        counter_ = 0;
    spinner_->show_frame(counter_ + 1);
    ++counter_;
}
