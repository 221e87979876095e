/*
 * Builds two panes of a discussion window and drives what they show. In the message pane, sent
 * lines, received lines and failure notices are all added to one growing HTML text, which is then
 * rendered again as a whole. In the records pane, refresh() starts a worker that reads and
 * completes the comment list, and a queued call hands the list back to the GUI thread, where
 * show_page() renders a slice of it. Both panes need build() before any other call, because their
 * controls are null until then.
 */
#include "messaging/discussion/Father_Chat_From_Left.h"

#include "toolkit/WidgetHelpers.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QApplication>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <thread>

namespace {

QGridLayout* left_bare_grid(QWidget* owner)
{
    auto* grid = new QGridLayout(owner);
    clear_grid_spacing(grid);
    return grid;
}

// A height of 0 leaves the widget free to stretch with its grid row, and an empty picture gives it
// a plain colour. The widget starts without a parent, so the caller has to put it into a layout,
// which then gives it an owner.
QWidget* bar(const QString& picture, int height)
{
    auto* widget = new QWidget;
    // Qt paints the palette background of a plain child widget only when this is on.
    widget->setAutoFillBackground(true);
    if (height > 0)
        widget->setFixedHeight(height);
    if (picture.isEmpty())
        set_widget_color(widget, 248, 248, 248, 0);
    else
        set_widget_background(widget, picture, 0);
    return widget;
}

My_button* left_picture_button(int frames, const QString& path)
{
    auto* button = new My_button(frames);
    button->set_image_file(path);
    return button;
}

// Call it after setHtml(), which replaces the document: the scroll bar's maximum belongs to the
// text present at that moment.
void left_scroll_to_end(QTextEdit* view)
{
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

} // namespace

// ---- message pane ----

Father_Chat_From_Left::Father_Chat_From_Left(Father_Chat_From* window)
    : QWidget(window)
    , window_(window)
{
    setAutoFillBackground(true);
}

// Lays out five rows, of which only row 1, the message view, takes spare height. Call it once: it
// installs the pane's layout and creates each control with new. The share must already be set in
// the window, since the rights label is filled here and no other code in this class updates it.
bool Father_Chat_From_Left::build()
{
    QGridLayout* grid = left_bare_grid(this);
    QWidget* header = bar(QStringLiteral(":/images/chitchat/left_bg_01.png"), 26);
    QWidget* area = bar(QString(), 0);
    QWidget* mode_bar = bar(QStringLiteral(":/images/chitchat/left_bg_02.png"), 35);
    QWidget* input_area = bar(QString(), 72);
    QWidget* buttons = bar(QStringLiteral(":/images/chitchat/left_bg_03.png"), 32);
    grid->setRowMinimumHeight(0, 26);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 35);
    grid->setRowMinimumHeight(3, 72);
    grid->setRowMinimumHeight(4, 32);
    grid->addWidget(header, 0, 0);
    grid->addWidget(area, 1, 0);
    grid->addWidget(mode_bar, 2, 0);
    grid->addWidget(input_area, 3, 0);
    grid->addWidget(buttons, 4, 0);

    view_ = new QTextEdit;
    view_->setReadOnly(true);
    view_->setFrameShape(QFrame::NoFrame);
    set_widget_background(view_, QString(), 1);
    left_bare_grid(area)->addWidget(view_, 0, 0);

    QGridLayout* mode_grid = left_bare_grid(mode_bar);
    mode_grid->setColumnMinimumWidth(0, 80);
    mode_grid->setColumnStretch(1, 1);
    mode_grid->setColumnMinimumWidth(2, 22);
    mode_grid->setColumnMinimumWidth(3, 70);
    // Right 1 is shown as full rights; any other value falls back to the browse-only text.
    rights_ = new QLabel(window_->share().right() == 1 ? QStringLiteral("所有权限") : QStringLiteral("浏览权限"));
    auto* tag = bar(QStringLiteral(":/images/chitchat/left_tag_02.png"), 35);
    tag->setFixedSize(22, 35);
    records_button_ = new C_TextButton;
    records_button_->set_text(QStringLiteral("所有评论"));
    records_button_->setFixedWidth(70);
    mode_grid->addWidget(new QLabel(QStringLiteral("共享方式：")), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    mode_grid->addWidget(rights_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    mode_grid->addWidget(tag, 0, 2);
    mode_grid->addWidget(records_button_, 0, 3);

    input_ = new C_MessageBox(this);
    left_bare_grid(input_area)->addWidget(input_, 0, 0);

    QGridLayout* button_grid = left_bare_grid(buttons);
    // The empty column 0 takes all spare width, which pushes the two buttons to the right edge.
    button_grid->setColumnStretch(0, 1);
    button_grid->setColumnMinimumWidth(1, 58);
    button_grid->setColumnMinimumWidth(2, 15);
    button_grid->setColumnMinimumWidth(3, 58);
    button_grid->setColumnMinimumWidth(4, 5);
    close_ = left_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_clear.png"));
    send_ = left_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_send.png"));
    button_grid->addWidget(close_, 0, 1);
    button_grid->addWidget(send_, 0, 3);
    // Comes last because each connect() needs controls that already exist.
    connect_controls();
    return true;
}

void Father_Chat_From_Left::connect_controls()
{
    connect(records_button_, &C_TextButton::clicked, window_, &Father_Chat_From::slot_change_reocrd);
    connect(send_, &My_button::clicked, this, &Father_Chat_From_Left::slot_send_message);
    // Return in the input box and a click on the send button share one slot, so both paths treat
    // empty text and clearing alike.
    connect(input_, &C_MessageBox::returnPressed, this, &Father_Chat_From_Left::slot_send_message);
    connect(close_, &My_button::clicked, this, &Father_Chat_From_Left::slot_showClose);
    // A file dropped on this box is not shared: signal_share_filepath stays unconnected here.
}

// Shows the user's line at once, without waiting for the server. The pane's copy is stored as GBK
// bytes, while the signal carries the original QString. If the line is later reported as failed,
// it stays in the view and show_send_failed() adds a notice below it.
void Father_Chat_From_Left::slot_send_message()
{
    const QString text = input_->text();
    if (text.isEmpty())
        return;
    Father_Chat_Message line;
    line.set_text(to_gbk(text));
    line.set_name(window_->own_user().nickname());
    // Cleared before the signal goes out: show_send_failed() refills only an empty box, so a
    // failure reported while the signal is still being handled can put the text back.
    input_->clear();
    append_message(line);
    emit signal_send_message(text);
}

// Takes ownership of the message, which must come from new and must not be used by the sender
// afterwards. The copy is made first so that the object can be freed before the view is touched.
void Father_Chat_From_Left::slot_recv_message(Father_Chat_Message* message)
{
    const Father_Chat_Message copy(*message);
    delete message;
    append_message(copy);
}

bool Father_Chat_From_Left::append_message(const Father_Chat_Message& message)
{
    // html_ holds everything shown so far and is never trimmed here, so each new line renders the
    // whole conversation again.
    html_ += message.to_html();
    view_->setHtml(html_);
    left_scroll_to_end(view_);
    return true;
}

void Father_Chat_From_Left::show_send_failed(const QString& text)
{
    // This text does not pass through Father_Chat_Message, so it has to be escaped here; otherwise
    // typed markup would be rendered as part of the notice.
    html_ += QStringLiteral("<p style=\"color:#ff0000\">消息未能发送：%1（聊天服务器没有确认收到，请重新发送）</p>")
                 .arg(text.toHtmlEscaped());
    view_->setHtml(html_);
    left_scroll_to_end(view_);
    // Text the user has begun to type in the meantime is kept; the failed line is then found only
    // in the notice.
    if (input_->text().isEmpty())
        input_->text_edit()->setPlainText(text);
}

void Father_Chat_From_Left::slot_showClose() { window_->close_window(); }

// ---- records pane ----

Father_Chat_From_Records::Father_Chat_From_Records(Father_Chat_From* window)
    : QWidget(window)
    , window_(window)
{
}

// Call once, before refresh() or show_page(), which write to the view, the page label and the page
// field created here.
bool Father_Chat_From_Records::build()
{
    QGridLayout* grid = left_bare_grid(this);
    QWidget* header = bar(QStringLiteral(":/images/chitchat/left_bg_01.png"), 26);
    QWidget* area = bar(QString(), 0);
    QWidget* pager = bar(QStringLiteral(":/images/chitchat/left_bg_03.png"), 32);
    grid->setRowMinimumHeight(0, 26);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 32);
    grid->addWidget(header, 0, 0);
    grid->addWidget(area, 1, 0);
    grid->addWidget(pager, 2, 0);
    left_bare_grid(header)->addWidget(new QLabel(QStringLiteral("评论记录")), 0, 0, Qt::AlignCenter);
    view_ = new QTextEdit;
    left_bare_grid(area)->addWidget(view_, 0, 0);

    QGridLayout* pager_grid = left_bare_grid(pager);
    pager_grid->setColumnStretch(0, 1);
    const int widths[] = {22, 22, 18, 28, 50, 22, 22};
    // Column 0 is the stretch column, so width i belongs to column i + 1; the widths add up to 184
    // pixels, kept at the right edge.
    for (int i = 0; i < 7; ++i)
        pager_grid->setColumnMinimumWidth(i + 1, widths[i]);
    // The index order is first, back, next, last; the grid positions and the connections below
    // rely on it.
    pager_[0] = left_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_fristpage.png"));
    pager_[1] = left_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_backpege.png"));
    pager_[2] = left_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_nextpage.png"));
    pager_[3] = left_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_lastpage.png"));
    page_field_ = new QLineEdit;
    page_field_->setFixedWidth(26);
    // The range limits what can be typed. It does not apply to setText(), so show_page() can still
    // write 0 for an empty list.
    page_field_->setValidator(new QIntValidator(1, 10000, page_field_));
    page_label_ = new QLabel(QStringLiteral("页/1页"));
    pager_grid->addWidget(pager_[0], 0, 1);
    pager_grid->addWidget(pager_[1], 0, 2);
    pager_grid->addWidget(new QLabel(QStringLiteral("第")), 0, 3);
    pager_grid->addWidget(page_field_, 0, 4);
    pager_grid->addWidget(page_label_, 0, 5);
    pager_grid->addWidget(pager_[2], 0, 6);
    pager_grid->addWidget(pager_[3], 0, 7);
    connect(pager_[0], &My_button::clicked, this, &Father_Chat_From_Records::slot_first_page);
    connect(pager_[1], &My_button::clicked, this, &Father_Chat_From_Records::slot_back_page);
    connect(pager_[2], &My_button::clicked, this, &Father_Chat_From_Records::slot_next_page);
    connect(pager_[3], &My_button::clicked, this, &Father_Chat_From_Records::slot_last_page);
    return true;
}

// Returns at once, and true says nothing about the result: the comments arrive later through the
// event loop, and without a manager, or during a running load, no new load starts.
bool Father_Chat_From_Records::refresh()
{
    load_comments();
    return true;
}

void Father_Chat_From_Records::load_comments()
{
    Chitchat_Manage* manager = window_->manager();
    if (!manager || loading_)
        return;
    // Set here and cleared in the queued call, both on the GUI thread, so the flag needs no lock.
    loading_ = true;
    // Owner and id are copied before the thread starts, so the worker never reaches through
    // window_.
    const std::string owner = window_->share().owner_email();
    const std::string share_id = window_->share().share_id();
    // The server call and the user look-ups run off the GUI thread; the list comes back to a pane that may
    // be gone by then.
    QPointer<Father_Chat_From_Records> pane(this);
    std::thread([pane, manager, owner, share_id] {
        // Shared by the worker and the queued call. The worker does not touch the list after
        // posting, so the GUI thread can move its contents out without a lock.
        auto list = std::make_shared<std::list<Share_Comment_Data>>();
        int highest = 0;
        const bool read = manager->read_share_comments(*list, share_id, &highest);
        // Only a successful fetch rewrites the file. When the fetch fails, the comments read from
        // the file are still shown.
        if (read && manager->fetch_share_comments(*list, owner, share_id, 0, 0, highest, 0))
            manager->write_share_comments(*list, share_id);
        // The application object is the context, so the call runs on the GUI thread even when the
        // pane is gone; the pane itself is checked only there.
        QMetaObject::invokeMethod(
            qApp,
            [pane, list, read] {
                if (!pane)
                    return;
                // Cleared before the read result is checked, so that a failed read does not block
                // later reloads.
                pane->loading_ = false;
                // An unreadable file leaves the pane as it was.
                if (!read)
                    return;
                pane->comments_ = std::move(*list);
                pane->slot_last_page();
            },
            Qt::QueuedConnection);
    }).detach();
}

// Rounds up: 0 comments give 0 pages, 30 give 1 and 31 give 2.
int Father_Chat_From_Records::page_count() const
{
    return (static_cast<int>(comments_.size()) + kPageSize - 1) / kPageSize;
}

// Clamps the page number and renders that slice. The last page is not the remainder but the newest
// 30 comments, so it can overlap the page before it: with 65 comments page 2 shows 31 to 60 and
// page 3 shows 36 to 65. Callers may pass numbers out of range, which the pager slots do on
// purpose.
void Father_Chat_From_Records::show_page(int page)
{
    const int n = static_cast<int>(comments_.size());
    const int pages = page_count();
    current_page_ = page < 1 ? 1 : page;
    // Checked after the lower bound, so an empty list ends on page 0 rather than 1.
    if (current_page_ > pages)
        current_page_ = pages;
    const bool last = current_page_ >= pages;
    // With fewer than 30 comments this is zero or negative, for example -19 for 10 comments, and
    // the loop then simply takes all of them.
    const int first = last ? n - kPageSize + 1 : (current_page_ - 1) * kPageSize + 1;
    const int end = last ? n : current_page_ * kPageSize;
    QString html;
    int position = 0;
    for (const Share_Comment_Data& comment : comments_) {
        ++position;
        if (position < first || position > end)
            continue;
        Father_Chat_Message line;
        line.set_name(comment.author());
        line.set_text(comment.text());
        // Replaces the current time that the constructor put into the line.
        line.set_time(comment.time_text());
        html += last ? line.to_html_last_page() : line.to_html();
    }
    page_label_->setText(QStringLiteral("页/") + QString::number(pages) + QStringLiteral("页"));
    page_field_->setText(QString::number(current_page_));
    view_->clear();
    view_->setHtml(html);
    left_scroll_to_end(view_);
}

void Father_Chat_From_Records::slot_first_page() { show_page(0); }
void Father_Chat_From_Records::slot_back_page() { show_page(current_page_ - 1); }
void Father_Chat_From_Records::slot_next_page() { show_page(current_page_ + 1); }
// A number far above any real page count, which show_page() cuts down to the last page.
void Father_Chat_From_Records::slot_last_page() { show_page(1000000); }
