/*
 * A 30 ms timer drives the window: each tick shows or hides it by sign-in, rows and flight, and
 * moves the flying icon one step. Transfer records come in through refresh_rows, which replaces
 * the stored list and builds the row widgets anew, with a speed total in the title. A single click
 * on the title bar switches between the small and the full size, and a double click calls the
 * main-window hook. These methods work on widgets, so they belong on the GUI thread.
 */
#include "messaging/transfer_tip/DK_Mytip.h"

#include "toolkit/WidgetHelpers.h"
#include "messaging/transfer_tip/TipWidgets.h"
#include "core/network/ManageNetObj.h"
#include "sharing/transfers/TransferTexts.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>

DK_Mytip::DK_Mytip(ManageNetObj* manager, Hooks hooks)
    : QWidget(nullptr)
    , net_(manager)
    , hooks_(std::move(hooks))
{
    // tick calls signed_in without testing it, so a missing hook is filled in here; with a null
    // manager the fallback reports nobody signed in.
    if (!hooks_.signed_in) {
        hooks_.signed_in = [manager] { return manager != nullptr && manager->my_user_info_copy().state() > 0; };
    }
    timer_id_ = startTimer(kTickMs);
    build();
}

DK_Mytip::~DK_Mytip()
{
    if (timer_id_ != 0)
        killTimer(timer_id_);
    // The rows are deleted while their layout still exists; the base class deletes the remaining
    // child widgets later. The icon is a window without a parent, so Qt would not delete it.
    clear_rows();
    delete fly_;
}

void DK_Mytip::build()
{
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    setCursor(Qt::ArrowCursor);
    main_grid_ = new QGridLayout(this);
    main_grid_->setContentsMargins(0, 0, 0, 0);
    main_grid_->setSpacing(0);
    main_grid_->setRowMinimumHeight(0, 29);
    main_grid_->setRowMinimumHeight(1, 30);
    main_grid_->setRowMinimumHeight(2, 194);

    top_ = new DK_Tip_Top(this);
    top_grid_ = new QGridLayout(top_);
    top_grid_->setContentsMargins(0, 0, 0, 0);
    top_grid_->setSpacing(0);
    top_grid_->setRowMinimumHeight(0, 29);
    spacer_ = new QWidget(top_);
    spacer_->setFixedSize(50, 29);
    top_grid_->setColumnMinimumWidth(0, 50);
    top_grid_->addWidget(spacer_, 0, 0);
    title_ = new QLabel(QStringLiteral("Varbolinte"), top_);
    title_->setAlignment(Qt::AlignCenter);
    title_->setMinimumWidth(84);
    top_grid_->addWidget(title_, 0, 1, Qt::AlignCenter);
    top_grid_->setColumnStretch(2, 1);
    main_grid_->addWidget(top_, 0, 0);

    gap_grid_ = new QGridLayout;
    main_grid_->addLayout(gap_grid_, 1, 0);

    rows_widget_ = new QWidget;
    rows_box_ = new QVBoxLayout(rows_widget_);
    rows_box_->setContentsMargins(0, 0, 0, 0);
    rows_box_->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(rows_widget_);
    scroll_->setAutoFillBackground(true);
    scroll_grid_ = new QGridLayout;
    scroll_grid_->setContentsMargins(1, 0, 1, 1);
    scroll_grid_->addWidget(scroll_, 0, 0);
    main_grid_->addLayout(scroll_grid_, 2, 0);
    set_widget_background(spacer_, QString(), 0);
    set_widget_background(rows_widget_, QString(), 0);
    set_widget_background(scroll_, QString(), 2);

    QScreen* screen = QGuiApplication::primaryScreen();
    desktop_ = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // On a screen with 1920 usable pixels across, x is 1920 - 134 - 20 = 1766.
    setGeometry(desktop_.width() - kSmallWidth - 20, 20, kSmallWidth, kSmallHeight);

    // collapsed_ is still false here, so this call puts the window into its small form and sets
    // the flag. It needs the grids and the scroll area made above.
    toggle_mode();
    rebuild_rows();
    fly_ = new DK_tip_Fly(this);

    connect(top_, &DK_Tip_Top::signal_singleClick, this, &DK_Mytip::slot_singleClick);
    connect(top_, &DK_Tip_Top::signal_doubleClick, this, &DK_Mytip::slot_doubleClick);
    connect(this, &DK_Mytip::signal_gotofly, this, &DK_Mytip::slot_gotofly);
}

void DK_Mytip::toggle_mode()
{
    QString picture_path;
    if (!collapsed_) {
        scroll_->hide();
        main_grid_->setRowMinimumHeight(1, 0);
        main_grid_->setRowMinimumHeight(2, 0);
        setFixedSize(kSmallWidth, kSmallHeight);
        picture_path = QStringLiteral(":/images/chitchat/dk_tip_top_bg.png");
    } else {
        scroll_->show();
        main_grid_->setRowMinimumHeight(1, 30);
        // The three grid rows add up to the full height: 29 + 30 + 197 = 256.
        main_grid_->setRowMinimumHeight(2, 197);
        setFixedSize(kFullWidth, kFullHeight);
        picture_path = QStringLiteral(":/images/chitchat/dk_tip_top_bg_2.png");
    }
    const QPixmap picture(picture_path);
    if (!picture.isNull()) {
        // The mask cuts the window to the picture's outline, and the palette brush paints the
        // picture only because auto-fill is on. A picture that fails to load leaves the previous
        // look in place.
        setMask(picture.mask());
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, QBrush(picture));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    scroll_grid_->setContentsMargins(1, 0, 1, 1);
    collapsed_ = !collapsed_;
}

void DK_Mytip::clear_rows()
{
    for (DK_Tip_row* row : rows_) {
        rows_box_->removeWidget(row);
        delete row;
    }
    rows_.clear();
    // The filler is kept for reuse and only taken out of the layout, so that rebuild_rows can add
    // it again below the new rows.
    if (filler_ != nullptr)
        rows_box_->removeWidget(filler_);
}

void DK_Mytip::rebuild_rows()
{
    clear_rows();
    int upload = 0;
    int download = 0;
    for (const TransferRecord& record : display_) {
        const int type = record.get_transfer_data().type();
        const int speed = transfer_texts::parse_speed(record.speed_text());
        // Bounded sums: a flood of rows cannot overflow the totals.
        if (transfer_texts::is_sending_kind(type))
            upload = static_cast<int>(std::min<long long>(1LL << 30, static_cast<long long>(upload) + speed));
        else
            download = static_cast<int>(std::min<long long>(1LL << 30, static_cast<long long>(download) + speed));
        auto* row = new DK_Tip_row(this);
        row->set_record(record);
        row->update_view();
        rows_.append(row);
        rows_box_->addWidget(row);
    }
    if (filler_ == nullptr)
        filler_ = new QWidget(rows_widget_);
    rows_box_->addWidget(filler_);
    // Without records the title keeps its last text. A change of direction made in tick shows up
    // with the next rebuild.
    if (!display_.empty() && has_rows_)
        title_->setText(transfer_texts::tip_title(show_download_, download, upload));
}

void DK_Mytip::refresh_rows(std::list<TransferRecord> records)
{
    display_ = std::move(records);
    has_rows_ = !display_.empty();
    rebuild_rows();
}

QString DK_Mytip::title_text() const
{
    return title_->text();
}

void DK_Mytip::start_fly(int x, int y)
{
    flying_ = true;
    fly_->show();
    fly_->move(x + 20, y + 6);
    fly_step_ = kFlyStep;
}

void DK_Mytip::slot_gotofly()
{
    flying_ = true;
    fly_->show();
    const QPoint cursor = QCursor::pos();
    fly_->move(cursor.x() - fly_->width() / 2, cursor.y() - fly_->height() / 2);
    fly_step_ = kFlyStep;
}

void DK_Mytip::end_fly()
{
    flying_ = false;
    fly_->hide();
    fly_step_ = kFlyStep;
}

void DK_Mytip::slot_singleClick() { toggle_mode(); }

void DK_Mytip::slot_doubleClick()
{
    if (hooks_.show_main_window)
        hooks_.show_main_window();
}

void DK_Mytip::tick()
{
    // The countdown starts at 20, so the first switch comes on tick 21, after about 630 ms; later
    // ones follow every 201 ticks, about 6 seconds.
    if (--title_countdown_ < 0) {
        title_countdown_ = 200;
        show_download_ = !show_download_;
    }
    // A flight keeps the window visible even with no rows, since the icon needs a target to fly
    // to.
    const bool wanted = hooks_.signed_in() && (has_rows_ || flying_);
    if (wanted && isHidden())
        show();
    else if (!wanted && !isHidden())
        hide();
    if (flying_) {
        const QPoint corner = pos();
        const QPoint icon = fly_->pos();
        // fly_tick gets the window's corner, the icon's place and the step count, and either gives
        // the next place or ends the flight. The count also rises after end_fly; each start of a
        // flight sets it back to 40.
        const transfer_texts::FlyTick step = transfer_texts::fly_tick(corner.x(), corner.y(), icon.x(), icon.y(),
                                                                      fly_step_);
        if (step.ended)
            end_fly();
        else
            fly_->move(step.x, step.y);
        ++fly_step_;
    }
}

void DK_Mytip::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer_id_)
        tick();
    else
        QWidget::timerEvent(event);
}
