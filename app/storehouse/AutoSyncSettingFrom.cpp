/*
 * A timed yes/no question about keeping a transfer in automatic sync. Both buttons and the end of
 * the countdown go through answer(), which sends 2 for yes or 1 for no, stores the choice if the
 * box is ticked, and closes the window; the title-bar close has a path of its own. These paths
 * share answered_, so that one result goes out per dialog. The timer drives tick(), which renews
 * the label until the count runs out.
 */
#include "storehouse/AutoSyncSettingFrom.h"

#include "qt/DK_Stting.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "core/WindowPlacement.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>

AutoSyncSettingFrom::AutoSyncSettingFrom(ProgramShell* shell, int width, int height, QWidget* parent,
                                         int value)
    : DK_From_A(width, height, parent)
    , value_(value)
{
    // Closing deletes the window, so it has to be created with new, and a holder needs a pointer
    // that notices its end.
    setAttribute(Qt::WA_DeleteOnClose);
    if (shell != nullptr && shell->network() != nullptr)
        settings_ = shell->network()->get_setting();
    build_content();
    // TransferStarter::ask_auto_sync() looks for an answer for about ten seconds; a longer
    // countdown would answer after the transfer had gone on without sync.
    countdown_ = kCountdown;
    timer_id_ = startTimer(kTickMs);
}

AutoSyncSettingFrom::~AutoSyncSettingFrom()
{
    if (timer_id_ != 0)
        killTimer(timer_id_);
}

// The widgets are parented to content, so they are deleted with it.
void AutoSyncSettingFrom::build_content()
{
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowMinimumHeight(0, 40);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 20);

    auto* top = new QGridLayout;
    top->setColumnMinimumWidth(0, 30);
    top->setColumnMinimumWidth(1, 17);
    top->setColumnMinimumWidth(2, 3);
    top->setColumnStretch(3, 1);
    auto* logo = new QLabel(content);
    logo->setPixmap(QPixmap(QStringLiteral(":/images/new_share_logo.png")));
    top->addWidget(logo, 0, 1);
    top->addWidget(new QLabel(QStringLiteral("<font color='#000000' style=' font-weight:600; font-size:14px; '>"
                                             "当源文件发生变更时，保持自动同步</font>"),
                              content),
                   0, 3);
    grid->addLayout(top, 0, 0);

    auto* middle = new QGridLayout;
    middle->setColumnMinimumWidth(0, 40);
    middle->setColumnStretch(1, 1);
    // The box sits right beside its label, which ticks it too, as a box's own text would.
    auto* remember_row = new QHBoxLayout;
    remember_row->setContentsMargins(0, 0, 0, 0);
    remember_row->setSpacing(3);
    remember_ = new QCheckBox(content);
    remember_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    remember_label_ = new QLabel(QStringLiteral("<font color='#858585' style=' font-weight:600; font-size:12px; '>"
                                                "记住选择，以后不再提示</font>"),
                                 content);
    remember_label_->installEventFilter(this);
    remember_row->addWidget(remember_, 0, Qt::AlignVCenter);
    remember_row->addWidget(remember_label_, 0, Qt::AlignVCenter);
    remember_row->addStretch(1);
    middle->addLayout(remember_row, 0, 1);
    grid->addLayout(middle, 1, 0);

    auto* bottom = new QGridLayout;
    bottom->setColumnStretch(0, 1);
    bottom->setColumnMinimumWidth(0, 50);
    bottom->setColumnStretch(1, 1);
    bottom->setColumnMinimumWidth(1, 30);
    // A stretch of 50 each against 1 gives the two buttons nearly all the spare width, in equal
    // parts.
    bottom->setColumnStretch(2, 50);
    bottom->setColumnStretch(3, 50);
    bottom->setColumnMinimumWidth(4, 80);
    // The label the layout keeps beside the buttons tells how long the question waits.
    countdown_label_ = new QLabel(countdown_text(kCountdown), content);
    countdown_label_->setStyleSheet(QStringLiteral("color: rgb(133,133,133);"));
    bottom->addWidget(countdown_label_, 0, 1);
    no_ = new QPushButton(QStringLiteral("否"), content);
    yes_ = new QPushButton(QStringLiteral("是"), content);
    bottom->addWidget(no_, 0, 2);
    bottom->addWidget(yes_, 0, 3);
    grid->addLayout(bottom, 2, 0);

    connect(this, &DK_From_A::signalclose, this, &AutoSyncSettingFrom::Slot_close);
    connect(yes_, &QPushButton::clicked, this, &AutoSyncSettingFrom::Slot_click_save);
    connect(no_, &QPushButton::clicked, this, &AutoSyncSettingFrom::Slot_click_close);
}

// answered_ is set before the signal goes out, so neither a slot that closes the window nor the
// close() below can bring a second result.
void AutoSyncSettingFrom::answer(int value)
{
    if (answered_)
        return;
    answered_ = true;
    emit signal_send_result(value);
    if (remember_->isChecked() && settings_ != nullptr) {
        // The starter reads these values back: 2 means sync and 1 means no sync, each without
        // asking again. A no given by the countdown is stored too if the box is ticked.
        settings_->set_auto_sync_choice(value);
        settings_->writesetting();
    }
    close();
}

bool AutoSyncSettingFrom::eventFilter(QObject* watched, QEvent* event)
{
    // Handles the label's release only and consumes it; the box takes its own clicks.
    if (watched == remember_label_ && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        remember_->toggle();
        return true;
    }
    return DK_From_A::eventFilter(watched, event);
}

void AutoSyncSettingFrom::Slot_click_save() { answer(2); }

void AutoSyncSettingFrom::Slot_click_close() { answer(1); }

void AutoSyncSettingFrom::Slot_close()
{
    // The title-bar close answers no and stores nothing, whatever the box says.
    if (answered_)
        return;
    answered_ = true;
    emit signal_send_result(1);
}

// Rounds up to whole seconds: 1500 ms left shows 2, and so does 2000 ms. The clamp covers the last
// tick, which takes the count to -1.
QString AutoSyncSettingFrom::countdown_text(int countdown)
{
    // The answer comes at the tick after the count reaches 0.
    const int left_ms = (qMax(countdown, 0) + 1) * kTickMs;
    return QStringLiteral("%1秒").arg((left_ms + 999) / 1000);
}

void AutoSyncSettingFrom::place_over(QWidget* window)
{
    if (window != nullptr)
        place_over_owner(this, window);
}

void AutoSyncSettingFrom::tick()
{
    if (countdown_ <= 0) {
        // The timer stops before the answer, so no later tick follows. Delete-on-close works
        // through deleteLater(), so the members used below are still there after close().
        if (timer_id_ != 0) {
            killTimer(timer_id_);
            timer_id_ = 0;
        }
        Slot_click_close();
    }
    --countdown_;
    if (countdown_label_ != nullptr)
        countdown_label_->setText(countdown_text(countdown_));
}

void AutoSyncSettingFrom::timerEvent(QTimerEvent* event)
{
    // Other timers on this object are left to the base class.
    if (event->timerId() == timer_id_)
        tick();
    else
        DK_From_A::timerEvent(event);
}
