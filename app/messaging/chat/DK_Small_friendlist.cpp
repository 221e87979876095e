#include "messaging/chat/DK_Small_friendlist.h"

#include "toolkit/WidgetHelpers.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cstdio>

DK_Small_Friend_Row::DK_Small_Friend_Row(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(30);
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    grid->setColumnMinimumWidth(0, 40);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 40);
    picture_ = new QWidget;
    picture_->setFixedSize(25, 25);
    picture_->setAutoFillBackground(true);
    title_ = new QLabel;
    count_ = new QLabel(QStringLiteral("(1)"));
    grid->addWidget(picture_, 0, 0, Qt::AlignCenter);
    grid->addWidget(title_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(count_, 0, 2, Qt::AlignCenter);
}

DK_Small_Friend_Row::~DK_Small_Friend_Row() = default;

void DK_Small_Friend_Row::set_avatar(const QPixmap& picture)
{
    set_widget_background_pixmap(picture_, picture);
}

void DK_Small_Friend_Row::set_name(const QString& text)
{
    title_->setText(text);
}

void DK_Small_Friend_Row::set_count(int count)
{
    count_->setText(QStringLiteral("(") + QString::number(count) + QStringLiteral(")"));
}

QString DK_Small_Friend_Row::name_text() const
{
    return title_->text();
}

QString DK_Small_Friend_Row::count_text() const
{
    return count_->text();
}

void DK_Small_Friend_Row::mousePressEvent(QMouseEvent*)
{
    emit select_clicked(this);
}

void DK_Small_Friend_Row::enterEvent(QEvent*)
{
    setAutoFillBackground(true);
    set_widget_color(this, 196, 196, 196, 0);
}

void DK_Small_Friend_Row::leaveEvent(QEvent*)
{
    set_widget_color(this, 232, 232, 232, 0);
}

DK_Small_friendlist::DK_Small_friendlist(Chitchat_Manage* manager)
    : QWidget(nullptr)
    , manager_(manager)
{
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    setFixedWidth(kWidth);
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);

    auto* top = new QWidget;
    top->setFixedSize(kWidth, 43);
    top->setAutoFillBackground(true);
    set_widget_background(top, QStringLiteral(":/images/chitchat/smallfrom/smallfrom_top.png"), 0);
    auto* middle = new QWidget;
    middle->setFixedWidth(kWidth);
    middle->setAutoFillBackground(true);
    set_widget_background(middle, QStringLiteral(":/images/chitchat/smallfrom/smallfrom_mid.png"), 0);
    auto* bottom = new QWidget;
    bottom->setFixedSize(kWidth, 15);
    bottom->setAutoFillBackground(true);
    set_widget_background(bottom, QStringLiteral(":/images/chitchat/smallfrom/smallfrom_bot.png"), 0);
    grid->setRowMinimumHeight(0, 43);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 15);
    grid->addWidget(top, 0, 0);
    grid->addWidget(middle, 1, 0);
    grid->addWidget(bottom, 2, 0);

    auto* top_grid = new QGridLayout(top);
    clear_grid_spacing(top_grid);
    top_grid->setRowMinimumHeight(0, 15);
    top_grid->setRowMinimumHeight(1, 21);
    top_grid->setRowStretch(2, 1);
    top_grid->setColumnMinimumWidth(0, 10);
    top_grid->setColumnStretch(1, 1);
    top_grid->setColumnMinimumWidth(2, 34);
    top_grid->setColumnMinimumWidth(3, 60);
    top_grid->setColumnStretch(4, 1);
    top_grid->setColumnMinimumWidth(5, 10);
    // Shown like the other popups' close buttons; the popup hides by itself once the cursor leaves.
    auto* close = new My_button(3);
    close->set_image_file(QStringLiteral(":/images/chitchat/smallfrom/smallfrom_close.png"));
    top_grid->addWidget(close, 0, 5, Qt::AlignLeft | Qt::AlignBottom);
    auto* icon = new QWidget;
    icon->setFixedSize(28, 21);
    icon->setAutoFillBackground(true);
    set_widget_background(icon, QStringLiteral(":/images/chitchat/smallfrom/smallfrom_msg.png"), 0);
    top_grid->addWidget(icon, 1, 2);
    top_grid->addWidget(new QLabel(QStringLiteral("消息通知")), 1, 3);

    rows_layout_ = new QVBoxLayout(middle);
    rows_layout_->setContentsMargins(1, 0, 1, 0);
    rows_layout_->setSpacing(0);
    rows_layout_->addStretch(1);
    setFixedHeight(kFrameHeight);
    timer_id_ = startTimer(500);
}

DK_Small_friendlist::~DK_Small_friendlist()
{
    killTimer(timer_id_);
}

void DK_Small_friendlist::refresh()
{
    // A copy of a short list under two locks: cheap enough to take here, on whichever thread asks.
    std::lock_guard<std::mutex> hold(popup_lock_);
    entries_.clear();
    for (const Chitchat_Manage::UnreadEntry& entry : manager_->unread_copy()) {
        Entry copy;
        copy.picture = entry.picture;
        copy.title = from_gbk(entry.title);
        copy.count = entry.unread_count();
        copy.kind = entry.kind;
        copy.chat_window = entry.chat_window;
        copy.discussion_window = entry.discussion_window;
        entries_.push_back(copy);
    }
    rows_stale_ = true;
}

bool DK_Small_friendlist::rebuild_if_stale()
{
    std::list<Entry> entries;
    {
        std::lock_guard<std::mutex> hold(popup_lock_);
        if (!rows_stale_)
            return false;
        rows_stale_ = false;
        entries = entries_;
    }
    std::printf("刷新\n");
    std::fflush(stdout);
    for (DK_Small_Friend_Row* row : rows_) {
        rows_layout_->removeWidget(row);
        delete row;
    }
    rows_.clear();
    int index = 0;
    for (const Entry& entry : entries) {
        auto* row = new DK_Small_Friend_Row;
        row->set_avatar(entry.picture.scaled(25, 25, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        row->set_name(entry.title);
        row->set_count(entry.count);
        row->kind = entry.kind;
        row->chat_window = entry.chat_window;
        row->discussion_window = entry.discussion_window;
        connect(row, &DK_Small_Friend_Row::select_clicked, this, &DK_Small_friendlist::slot_select_row);
        rows_layout_->insertWidget(index++, row);
        rows_.push_back(row);
    }
    setFixedHeight(kRowHeight * static_cast<int>(entries.size()) + kFrameHeight);
    ++rebuilds_;
    return true;
}

void DK_Small_friendlist::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer_id_)
        rebuild_if_stale();
    else
        QWidget::timerEvent(event);
}

bool DK_Small_friendlist::place_and_show()
{
    move(screen_width_ - width() - 15, screen_height_ - height());
    show();
    return true;
}

bool DK_Small_friendlist::hide_unless_hovered()
{
    if (hovered_)
        return false;
    hide();
    return true;
}

void DK_Small_friendlist::enterEvent(QEvent*)
{
    hovered_ = true;
}

void DK_Small_friendlist::leaveEvent(QEvent*)
{
    hovered_ = false;
}

void DK_Small_friendlist::slot_select_row(DK_Small_Friend_Row* row)
{
    hovered_ = false;
    hide_unless_hovered();
    DK_Chitchat_From* window = row->chat_window;
    if (row->kind == 0 && window)
        manager_->show_chat_window(window);
    if (row->kind == 1 && row->discussion_window)
        manager_->show_discussion_window(row->discussion_window);
}
