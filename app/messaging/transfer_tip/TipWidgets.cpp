/*
 * Builds the three widgets of the transfer window. A row shows nothing of its record until
 * update_view copies speed, percent, name and pictures into its widgets, so set_record has to come
 * first; its event filter cuts the name again whenever the label is resized. The title bar tells a
 * click from a drag or a double click with two flags and a single-shot timer: a press starts the
 * timer, a release without dragging marks a click, and the timer's end reports it.
 */
#include "messaging/transfer_tip/TipWidgets.h"

#include "toolkit/WidgetHelpers.h"
#include "toolkit/WindowDrag.h"
#include "core/localfiles/FileTypeHelper.h"
#include "qt/GbkCodec.h"
#include "sharing/transfers/TransferTexts.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {

const Qt::WindowFlags kToolFlags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint
                                   | Qt::X11BypassWindowManagerHint | Qt::WindowSystemMenuHint
                                   | Qt::WindowMinimizeButtonHint;

QPixmap scaled_picture(const QString& path, int size)
{
    QPixmap picture(path);
    // A picture that failed to load has nothing to scale, so the null picture goes back as it is.
    // Otherwise the shape is kept: 40 by 20 asked for at 20 becomes 20 by 10.
    if (picture.isNull())
        return picture;
    return picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// The argument is not used as parent: the icon is its own top-level window, free to move over the
// whole screen, and whoever creates it has to delete it.
DK_tip_Fly::DK_tip_Fly(QWidget*)
    : QWidget(nullptr)
{
    setWindowFlags(kToolFlags);
    setFixedSize(20, 26);
    const QPixmap picture(QStringLiteral(":/images/chitchat/sys_chitchat_fly_1.png"));
    if (!picture.isNull()) {
        setMask(picture.mask());
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, QBrush(picture));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    hide();
}

DK_Tip_row::DK_Tip_row(QWidget* owner)
    : owner_(owner)
{
    font_.setPixelSize(12);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    grid_->setColumnMinimumWidth(0, 25);
    grid_->setColumnMinimumWidth(1, 30);
    grid_->setColumnStretch(2, 1);
    grid_->setColumnMinimumWidth(3, 40);
    grid_->setColumnMinimumWidth(4, 50);
    direction_ = new QWidget(this);
    direction_->setFixedSize(17, 17);
    direction_path_ = QStringLiteral(":/images/sys_table_item_button_img_down.png");
    set_widget_background_pixmap(direction_, scaled_picture(direction_path_, 17));
    file_icon_ = new QWidget(this);
    file_icon_->setFixedSize(21, 21);
    set_widget_background_pixmap(file_icon_, scaled_picture(QStringLiteral(":/images/sys_drive.png"), 21));
    name_ = new QLabel(this);
    // The name takes what the other columns leave: its text never pushes percent and speed out of the row,
    // which is narrower than the budget once the window's scroll bar shows.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_->installEventFilter(this);
    percent_ = new QLabel(QStringLiteral("100%"), this);
    speed_ = new QLabel(QStringLiteral("1023K/s"), this);
    for (QLabel* label : {name_, percent_, speed_})
        label->setFont(font_);
    setFixedHeight(28);
    grid_->addWidget(direction_, 0, 0, Qt::AlignCenter);
    grid_->addWidget(file_icon_, 0, 1, Qt::AlignCenter);
    grid_->addWidget(name_, 0, 2, Qt::AlignLeft);
    grid_->addWidget(percent_, 0, 3, Qt::AlignLeft);
    grid_->addWidget(speed_, 0, 4, Qt::AlignLeft);
    full_name_ = QStringLiteral("文件名");
    name_->setText(QFontMetrics(font_).elidedText(full_name_, Qt::ElideRight, width_budget_ - 145));
}

bool DK_Tip_row::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == name_ && event->type() == QEvent::Resize) {
        laid_out_ = true;
        elide_name();
    }
    return QWidget::eventFilter(watched, event);
}

void DK_Tip_row::elide_name()
{
    // The budget gives 250 - 135 = 115 pixels. A label laid out 90 wide lowers that to 90, while
    // one of 200 leaves it at 115.
    int room = width_budget_ - 135;
    // Before the first layout the label's width means nothing.
    if (laid_out_)
        room = std::min(room, name_->width());
    name_->setText(QFontMetrics(font_).elidedText(full_name_, Qt::ElideRight, std::max(room, 0)));
}

void DK_Tip_row::update_view()
{
    speed_->setText(from_gbk(record_.speed_text()));
    percent_->setText(QString::number(record_.percent()) + "%");
    const VL_File_Transfer_Data job = record_.get_transfer_data();
    // The uncut name is kept, so that a later resize cuts from the whole text and not from an
    // already shortened one.
    full_name_ = from_gbk(job.text3());
    elide_name();
    direction_path_ = transfer_texts::is_sending_kind(job.type())
                          ? QStringLiteral(":/images/sys_table_item_button_img_up.png")
                          : QStringLiteral(":/images/sys_table_item_button_img_down.png");
    set_widget_background_pixmap(direction_, scaled_picture(direction_path_, 17));
    // The helper's icon is owned here and freed at the end of the method. When it gives none, the
    // picture set before stays.
    std::unique_ptr<QIcon> icon(FileTypeHelper().new_icon(job.text3(), 1));
    if (icon && !icon->isNull()) {
        const QPixmap picture = icon->pixmap(21, 21, QIcon::Normal, QIcon::Off);
        set_widget_background_pixmap(file_icon_, picture.scaled(21, 21, Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation));
    }
}

DK_Tip_Top::DK_Tip_Top(QWidget* window)
    : QWidget(window)
{
    set_widget_background(this, QString(), 0);
    // The drag sees the mouse first; the presses and releases still make this row's clicks.
    drag_ = new WindowDrag(this, window);
    drag_->share_events();
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &DK_Tip_Top::slot_singleclickout);
}

void DK_Tip_Top::mousePressEvent(QMouseEvent*)
{
    // A release that came after the timer of its press must not turn a later drag into a click.
    click_pending_ = false;
    // A new press restarts the 200 ms. Pressed at 0 and released at 80, the click is reported at
    // 200; released at 300, it is not reported at all, as the timer has already run out.
    timer_->start(kClickMs);
}

void DK_Tip_Top::mouseMoveEvent(QMouseEvent*)
{
    if (drag_->is_dragging())
        moved_ = true;
}

void DK_Tip_Top::mouseReleaseEvent(QMouseEvent*)
{
    if (moved_)
        moved_ = false;
    else
        click_pending_ = true;
}

void DK_Tip_Top::mouseDoubleClickEvent(QMouseEvent*)
{
    // Qt sends press, release, double click, release. Stopping the timer drops the click of the
    // first pair; the last release marks one again, but no timer runs to report it, and the next
    // press clears it.
    click_pending_ = false;
    timer_->stop();
    emit signal_doubleClick();
}

void DK_Tip_Top::slot_singleclickout()
{
    timer_->stop();
    if (click_pending_) {
        click_pending_ = false;
        emit signal_singleClick();
    }
}
