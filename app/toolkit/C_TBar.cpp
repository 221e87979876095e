/*
 * Paints a tab and turns its mouse events into signals. Each mouse handler asks click_ whether the
 * event counts and emits only if it does. set_state stores the state, gets a picture path from
 * picture_for and records it in background_ once it has loaded.
 */
#include "toolkit/C_TBar.h"

#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QLabel>

C_TBar::C_TBar(QWidget*)
    : QWidget(nullptr)
    , normal_picture_(QStringLiteral(":/images/transmittal_bar_b.png"))
    , selected_picture_(QStringLiteral(":/images/transmittal_bar.png"))
    , leftmost_selected_picture_(QStringLiteral(":/images/transmittal_bar_0.png"))
{
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    caption_ = new QLabel(QStringLiteral("标签页面"), this);
    grid_->addWidget(caption_, 0, 0, Qt::AlignCenter);
    setLayout(grid_);
    set_state(0);
    set_clickable(true);
}

void C_TBar::set_text(const QString& text)
{
    caption_->setText(text);
}

void C_TBar::set_normal_image(const QString& path)
{
    normal_picture_ = path;
}

// Repaints nothing: the position takes effect at the next set_state, so set it before selecting
// the tab. At position 0, state 2 uses the leftmost picture.
void C_TBar::set_position(int position)
{
    position_ = position;
}

QString C_TBar::picture_for(int state, int position) const
{
    if (state == 0)
        return normal_picture_;
    if (state == 2)
        return position == 0 ? leftmost_selected_picture_ : selected_picture_;
    // The empty path tells set_state to leave the background as it is.
    return QString();
}

void C_TBar::set_state(int state)
{
    state_ = state;
    const QString picture = picture_for(state, position_);
    if (picture.isEmpty())
        return;
    // A picture that does not load keeps the previous background.
    if (set_widget_background(this, picture, 0))
        background_ = picture;
}

void C_TBar::set_clickable(bool on)
{
    click_.set_clickable(on);
}

void C_TBar::mousePressEvent(QMouseEvent*)
{
    if (click_.press())
        emit dowm_clicked();
}

void C_TBar::mouseReleaseEvent(QMouseEvent*)
{
    if (!click_.release())
        return;
    // Slots of clicked run before those of Dclicked, which carries the position.
    emit clicked();
    emit Dclicked(position_);
}

void C_TBar::enterEvent(QEvent*)
{
    if (click_.enter())
        emit mouseIn();
}

void C_TBar::leaveEvent(QEvent*)
{
    if (click_.leave())
        emit mouseOut();
}
