// The chat window's conversation: sending, receiving, the offline notice, and the history file with its
// record pane.

#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/ChatHistory.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"
#include "core/WindowPlacement.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTime>

namespace {

// Carries lines between the input box, the conversation view, the chat record and the manager, and
// pages through the record. A line sent or received is added to the view and to history_, after
// which follow_new_line brings an open record pane up to date. The pane reads only page_snapshot_,
// so the snapshot has to be taken before pages are counted or shown. tick() merges recent lines
// into the history at intervals and starts a background save once enough lines have been received.
const QString kOfflineNotice = QStringLiteral(
    "<div style=' border:0; margin-left:2px; margin-bottom: 8px; font-size:14px;font-weight:600; "
    "color:#ff0000;'>好友为离线状态，无法发送消息</DIV>");

void scroll_to_end(QTextBrowser* view)
{
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

} // namespace

// ---- sending and receiving ----

void DK_Chitchat_From::slot_sendmessage()
{
    // Tested before the box is read: the text stays in the input box, since only send_text clears
    // it. Code 2 is the one slot_threadtomainmsg acts on.
    if (!peer_online_) {
        emit signal_threadtomainmsg(2);
        return;
    }
    const QString text = input_->text();
    if (text.isEmpty())
        return;
    send_text(text);
}

void DK_Chitchat_From::send_text(const QString& text)
{
    if (text.isEmpty())
        return;
    dk_Chitchat_MSG message;
    message.set_sender_nickname(to_gbk(own_nickname_));
    message.set_receiver_nickname(to_gbk(peer_nickname_text_));
    message.set_time_text(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
    message.set_text(to_gbk(text));
    message.set_kind(dk_Chitchat_MSG::ChatText);
    // Key, address and instance id together name one client instance at each end, as the same
    // account may run several.
    message.set_receiver_key(peer_key_);
    message.set_sender_key(own_key_);
    message.set_receiver_ip(peer_direct_ip_);
    message.set_receiver_instance_id(peer_instance_id_);
    message.set_sender_ip(own_direct_ip_);
    message.set_sender_instance_id(own_instance_id_);

    last_line_html_ = message.to_html(true);
    message_view_->append(last_line_html_);
    scroll_to_end(message_view_);
    input_->clear();

    // Built from the message rather than from the box, so the record has the same GBK text and
    // time as the line sent. The true marks it as the user's own, where show_unread_from_record
    // stops.
    DK_Chitchat_MSG_Text line(message.text(), true);
    line.set_time_text(message.time_text());
    line.set_nickname(message.sender_nickname());
    // Has to precede follow_new_line, whose snapshot would otherwise lack this line.
    history_.append(std::move(line));
    follow_new_line();

    if (first_send_) {
        // Cleared even without a manager, so note_first_send runs at most once per window.
        first_send_ = false;
        if (manager_)
            manager_->note_first_send();
    }
    if (manager_)
        manager_->send(message);
}

void DK_Chitchat_From::show_received(dk_Chitchat_MSG message)
{
    if (held_hidden_) {
        if (manager_)
            manager_->play_message_sound();
        // Raised before the popup is refreshed, so that the popup can read the new count. A line
        // arriving while the window is not held hidden sets the count back to 0.
        ++unread_count_;
        if (manager_)
            manager_->refresh_unread_popup();
    } else {
        unread_count_ = 0;
    }
    // Copied before to_html runs on the message, so that follow_share_notice parses the text as it
    // arrived.
    const dk_Chitchat_MSG as_received = message;
    last_line_html_ = message.to_html(false);
    message_view_->append(last_line_html_);
    follow_share_notice(as_received);

    DK_Chitchat_MSG_Text line(message.text(), false);
    line.set_time_text(message.time_text());
    line.set_nickname(message.sender_nickname());
    history_.append(std::move(line));
    follow_new_line();
    scroll_to_end(message_view_);
    // Only received lines count towards the background save; lines sent are saved along with them.
    ++received_lines_;
}

int DK_Chitchat_From::show_unread_from_record(int count)
{
    // The record as loaded holds the earlier runs' lines only: this run's lines are not merged into it yet.
    const std::list<DK_Chitchat_MSG_Text> record = history_.history();
    // The pointers lead into the local copy "record", which has to live until the lines are shown.
    std::list<const DK_Chitchat_MSG_Text*> unread;
    // Walks back from the newest line and stops at count or at the user's own line. With friend A,
    // own, friend B, friend C, a count of 5 shows B and C, and a count of 1 shows C. push_front
    // restores the reading order.
    for (auto it = record.rbegin(); it != record.rend() && static_cast<int>(unread.size()) < count; ++it) {
        if (it->own())
            break;
        unread.push_front(&*it);
    }
    // These lines come from the record, so they go to the view only; appending them to history_
    // would store them twice.
    for (const DK_Chitchat_MSG_Text* line : unread)
        message_view_->append(line->to_history_html());
    if (!unread.empty()) {
        scroll_to_end(message_view_);
        if (held_hidden_)
            unread_count_ += static_cast<int>(unread.size());
    }
    return static_cast<int>(unread.size());
}

void DK_Chitchat_From::slot_threadtomainmsg(int code)
{
    if (code != 2)
        return;
    last_line_html_ += kOfflineNotice;
    message_view_->setHtml(last_line_html_);
    scroll_to_end(message_view_);
}

// ---- history ----

void DK_Chitchat_From::load_history()
{
    history_.load(history_path());
}

void DK_Chitchat_From::save_history()
{
    history_.save(history_path());
}

void DK_Chitchat_From::wait_for_saves()
{
    history_.wait_for_saves();
}

void DK_Chitchat_From::merge_recent_lines()
{
    history_.merge();
}

void DK_Chitchat_From::tick()
{
    // The countdown runs from 10 to 0 and the merge falls on the tick after, so it comes every 11
    // ticks, about 2.2 seconds at 200 ms.
    if (merge_countdown_ == 0) {
        merge_countdown_ = kMergeTicks;
        // A splice under two locks: too short to be worth a thread.
        merge_recent_lines();
    } else {
        --merge_countdown_;
    }
    if (received_lines_ >= kSaveAfterReceived) {
        received_lines_ = 0;
        // The lines that triggered the save belong in it: a crash afterwards keeps them.
        merge_recent_lines();
        history_.save_in_background(history_path());
    }
}

void DK_Chitchat_From::changeshowrecode()
{
    if (!record_pane_shown_) {
        // A maximised window has no room to grow, so the pane takes its space from the message
        // side.
        if (maximised_) {
            record_side_->show();
        } else {
            // Kept for closing the pane, which puts this size back.
            saved_width_ = width();
            saved_height_ = height();
            const int old_width = width();
            // 500 wide becomes 860 on a screen with room for it, but 800 where only 800 is
            // available.
            const int new_width = std::min(old_width + kRecordPaneWidth, available_area_.width());
            relayout_texts(QSize(new_width, height()));
            // Widened to the right, then moved back left as far as the screen's edge asks.
            setGeometry(fit_inside(QRect(x(), y(), new_width, height()), available_area_));
            // The mask is cut for one window size, so it is renewed after every resize here.
            apply_round_mask();
            record_side_->show();
            splitter_->setSizes({old_width, kRecordPaneWidth});
        }
        take_pane_snapshot();
        count_history_pages();
    } else {
        // If the window was maximised while the pane was open, its size is left alone.
        if (!maximised_) {
            relayout_texts(QSize(saved_width_, saved_height_));
            setGeometry(x(), y(), saved_width_, saved_height_);
            apply_round_mask();
        }
        record_side_->hide();
    }
    record_pane_shown_ = !record_pane_shown_;
}

void DK_Chitchat_From::take_pane_snapshot()
{
    // The history and this session's lines not merged into it yet: the pane shows the conversation up to now.
    page_snapshot_ = history_.history();
    std::list<DK_Chitchat_MSG_Text> recent = history_.recent();
    // The splice empties only the local copy; the store keeps its recent lines for the next merge.
    page_snapshot_.splice(page_snapshot_.end(), recent);
}

void DK_Chitchat_From::follow_new_line()
{
    if (!record_pane_shown_)
        return;
    // A reader on the last page sees the new line; one reading an older page keeps that page.
    const bool at_end = current_page_ >= page_count_;
    take_pane_snapshot();
    page_count_ = chat_history::page_count(static_cast<int>(page_snapshot_.size()));
    page_field_->setText(QString::number(at_end ? page_count_ : current_page_));
    page_label_->setText(QStringLiteral("页/") + QString::number(page_count_) + QStringLiteral("页"));
    set_page(at_end ? page_count_ : current_page_);
}

void DK_Chitchat_From::count_history_pages()
{
    page_count_ = chat_history::page_count(static_cast<int>(page_snapshot_.size()));
    page_field_->setText(QString::number(page_count_));
    page_label_->setText(QStringLiteral("页/") + QString::number(page_count_) + QStringLiteral("页"));
    // The pane opens on the newest lines.
    slot_lastpage();
}

void DK_Chitchat_From::show_history_page(int page)
{
    QString html;
    const int n = static_cast<int>(page_snapshot_.size());
    const auto range = chat_history::page_range(n, page_count_, page);
    // The snapshot is walked, not the live list: lines merged since the pane opened would shift pages.
    int number = 0;
    for (const DK_Chitchat_MSG_Text& line : page_snapshot_) {
        ++number;
        // Lines are numbered from 1 and both ends of the range belong to the page: a range of 3 to
        // 4 shows the third and fourth lines.
        if (number >= range.first && number <= range.second)
            html += line.to_history_html();
    }
    history_view_->clear();
    history_view_->setHtml(html);
    scroll_to_end(history_view_);
}

void DK_Chitchat_From::set_page(int page)
{
    // The page is not checked here, so callers pass one within 1 to page_count_. It is stored
    // first because the buttons are set from current_page_.
    current_page_ = page;
    update_pager_buttons();
    page_field_->setText(QString::number(current_page_));
    show_history_page(current_page_);
}

void DK_Chitchat_From::update_pager_buttons()
{
    // A single page turns off all four buttons. On page 1 of 3 the first two are off and the last
    // two on.
    const bool back = page_count_ > 1 && current_page_ != 1;
    const bool forward = page_count_ > 1 && current_page_ != page_count_;
    for (int i = 0; i < 4; ++i) {
        const bool on = i < 2 ? back : forward;
        pager_[i]->show_frame(on ? 1 : 4);
        pager_[i]->set_clickable(on);
    }
}

void DK_Chitchat_From::slot_fristpage()
{
    set_page(1);
}

void DK_Chitchat_From::slot_backpage()
{
    // On the first page this shows the same page again instead of leaving the range.
    set_page(current_page_ > 1 ? current_page_ - 1 : current_page_);
}

void DK_Chitchat_From::slot_nextpage()
{
    set_page(current_page_ < page_count_ ? current_page_ + 1 : current_page_);
}

void DK_Chitchat_From::slot_lastpage()
{
    set_page(page_count_);
}

void DK_Chitchat_From::slot_changepagenumber()
{
    bool ok = false;
    int page = page_field_->text().toInt(&ok);
    // Text that is no number and values below 1 lead to page 1, and too large ones to the last: of
    // 5 pages, "abc" gives 1 and "9" gives 5. set_page then writes the page used back into the
    // field.
    if (!ok || page < 1)
        page = 1;
    if (page > page_count_)
        page = page_count_;
    set_page(page);
}
