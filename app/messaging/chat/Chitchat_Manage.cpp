#include "messaging/chat/Chitchat_Manage.h"

#include "core/services/VL_Play_Music_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "messaging/chat/DK_Small_friendlist.h"
#include "messaging/chat/VL_Chitchat_Manage.h"
#include "core/UserModelCache.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/SYSTEM_DK.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "messaging/rooms/RoomLineSink.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <QTimerEvent>
#include <cstdio>

namespace {

Chitchat_Manage* g_instance = nullptr;

void chat_trace(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

void Chitchat_Manage::UnreadEntry::set_window_hidden(bool on) const
{
    if (chat_window)
        chat_window->set_held_hidden(on);
    if (discussion_window)
        discussion_window->set_hidden_state(on);
}

int Chitchat_Manage::UnreadEntry::unread_count() const
{
    if (discussion_window)
        return discussion_window->unread_count();
    return chat_window ? chat_window->unread_count() : 0;
}

Chitchat_Manage* Chitchat_Manage::instance()
{
    if (!g_instance)
        g_instance = new Chitchat_Manage();
    return g_instance;
}

void Chitchat_Manage::set_instance(Chitchat_Manage* manager)
{
    g_instance = manager;
}

Chitchat_Manage::Chitchat_Manage()
    : Chitchat_Manage(Options())
{
}

Chitchat_Manage::Chitchat_Manage(Options options)
    : QWidget(nullptr)
    , options_(std::move(options))
{
    if (!options_.send)
        options_.send = [](const dk_Chitchat_MSG& message) { VL_Chitchat_Manage::instance().push_message(message); };
    if (!options_.play_message_sound)
        options_.play_message_sound = [] { VL_Play_Music_Manage::instance()->play(VL_Play_Music_Manage::kMessageSound); };
    if (!options_.cursor_position)
        options_.cursor_position = [] { return QCursor::pos(); };
    if (!options_.now_ms)
        options_.now_ms = [] { return QTime::currentTime().msecsSinceStartOfDay(); };
    if (!options_.tray_geometry)
        options_.tray_geometry = [this] { return tray_.geometry ? tray_.geometry() : QRect(); };
    if (!options_.share_comments)
        options_.share_comments = [](const std::string& email, const std::string& share_id, int a, int b, int c,
                                     int d, std::string& reply) {
            auto buffer = std::make_unique<ReplyBuffer>();
            buffer->text[0] = '\0';
            const int result = SYSTEM_DK().get_share_comments(email, share_id, buffer->text, &buffer->length, a, b,
                                                              c, d);
            buffer->text[kReplySize - 1] = '\0';
            reply = buffer->text;
            return result;
        };
    if (!options_.nickname_of)
        options_.nickname_of = [](const std::string& account) {
            UserInformation_Model user;
            UserModelCache::instance().get_user(account, user);
            return user.nickname();
        };
    if (options_.desktop.isNull())
        options_.desktop = QGuiApplication::primaryScreen()->availableGeometry();

    blank_icon_ = QIcon(QStringLiteral(":/images/headnull.png"));
    normal_icon_ = QIcon(QStringLiteral(":/images/duvrek.png"));
    popup_ = new DK_Small_friendlist(this);
    popup_->set_screen_width(options_.desktop.width());
    popup_->set_screen_height(options_.desktop.height());
    if (options_.run_timer)
        timer_id_ = startTimer(kTickMs);
    marks_.hold_writes();
    marks_timer_ = new QTimer(this);
    marks_timer_->setSingleShot(true);
    marks_timer_->setInterval(kMarksWriteDelayMs);
    connect(marks_timer_, &QTimer::timeout, this, [this] { marks_.flush(); });
    connect(this, &Chitchat_Manage::signal_delfromtomain, this, &Chitchat_Manage::slot_delfromtomain);
}

Chitchat_Manage::~Chitchat_Manage()
{
    if (g_instance == this)
        g_instance = nullptr;
    flush_unread_marks();
    delete popup_;
    for (DK_Chitchat_From* window : chat_windows_)
        delete window;
    for (Father_Chat_From* window : discussions_)
        delete window;
    for (Father_Chat_From* window : closing_)
        delete window;
}

// ---- windows ----

DK_Chitchat_From* Chitchat_Manage::find_chat_window(const std::string& peer_key)
{
    std::lock_guard<std::mutex> hold(windows_lock_);
    for (DK_Chitchat_From* window : chat_windows_)
        if (window->peer_key() == peer_key)
            return window;
    return nullptr;
}

bool Chitchat_Manage::listed(DK_Chitchat_From* window)
{
    std::lock_guard<std::mutex> hold(windows_lock_);
    return std::find(chat_windows_.begin(), chat_windows_.end(), window) != chat_windows_.end();
}

std::list<DK_Chitchat_From*> Chitchat_Manage::chat_windows_copy()
{
    std::lock_guard<std::mutex> hold(windows_lock_);
    return chat_windows_;
}

void Chitchat_Manage::open_chat_window(UserInformation_Model own, UserInformation_Model peer, bool hidden,
                                       bool warehouse_mode)
{
    QMetaObject::invokeMethod(
        this, [this, own, peer, hidden, warehouse_mode] { slot_addfromtomain(own, peer, hidden, warehouse_mode); },
        Qt::AutoConnection);
}

void Chitchat_Manage::slot_addfromtomain(UserInformation_Model own, UserInformation_Model peer, bool hidden,
                                         bool warehouse_mode)
{
    auto* window = new DK_Chitchat_From(this, options_.shell);
    if (warehouse_mode)
        window->set_warehouse_users(own, peer);
    else
        window->set_chat_users(own, peer);
    {
        std::lock_guard<std::mutex> hold(windows_lock_);
        chat_windows_.push_back(window);
    }
    // Lines a mark kept over a restart are in the chat record only: the window shows them before any new one.
    int carried = 0;
    if (!warehouse_mode) {
        marks_of(window);
        const auto found = carried_.find(window->peer_user().account());
        if (found != carried_.end()) {
            carried = found->second;
            carried_.erase(found);
        }
    }
    if (hidden)
        window->set_held_hidden(true);
    if (carried > 0)
        window->show_unread_from_record(carried);
    if (hidden) {
        UnreadEntry entry;
        entry.kind = 0;
        entry.chat_window = window;
        entry.title = window->peer_nickname();
        entry.picture = window->avatar_pixmap();
        entry.set_window_hidden(true);
        std::lock_guard<std::mutex> hold(unread_lock_);
        unread_.push_back(entry);
    } else {
        window->show();
        if (mark_read(window))
            emit unread_changed();
    }
}

void Chitchat_Manage::message_arrived(dk_Chitchat_MSG message)
{
    QMetaObject::invokeMethod(this, [this, message] { receive_on_gui(message); }, Qt::AutoConnection);
}

void Chitchat_Manage::receive_on_gui(const dk_Chitchat_MSG& message)
{
    // On the GUI thread the window is made at once, so a second message from the same sender queued behind
    // this one finds it: no waiting for the window.
    DK_Chitchat_From* window = find_chat_window(message.sender_key());
    if (!window) {
        UserInformation_Model own;
        UserInformation_Model peer;
        if (!options_.find_friend || !options_.find_friend(message.sender_key(), own, peer)
            || peer.instance_id().empty())
            return;
        slot_addfromtomain(own, peer, true, false);
        window = find_chat_window(message.sender_key());
        if (!window)
            return;
    }
    deliver_message(window, message);
}

void Chitchat_Manage::deliver_message(DK_Chitchat_From* window, dk_Chitchat_MSG message)
{
    QMetaObject::invokeMethod(this, [this, window, message] { slot_recvmessage(window, message); },
                              Qt::AutoConnection);
}

void Chitchat_Manage::slot_recvmessage(DK_Chitchat_From* window, dk_Chitchat_MSG message)
{
    // The window may have been removed since the message was handed over.
    if (!listed(window))
        return;
    window->show_received(std::move(message));
    if (window->held_hidden() && marks_of(window).add(window->peer_user().account()))
        marks_changed();
    bool held = false;
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        for (const UnreadEntry& entry : unread_)
            held = held || entry.chat_window == window;
        if (held)
            update_blink_icon();
    }
    // The popup's refresh takes the unread lock itself.
    if (held)
        refresh_unread_popup();
}

void Chitchat_Manage::show_chat_window(DK_Chitchat_From* window)
{
    if (!listed(window))
        return;
    window->show();
    window->set_held_hidden(false);
    const bool marked = mark_read(window);
    bool removed = false;
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        for (auto it = unread_.begin(); it != unread_.end(); ++it) {
            if (it->chat_window == window) {
                unread_.erase(it);
                removed = true;
                break;
            }
        }
        if (removed)
            update_blink_icon();
    }
    if (removed || marked)
        refresh_unread_popup();
}

bool Chitchat_Manage::show_pending_windows()
{
    bool shown = false;
    for (const UnreadEntry& entry : unread_copy())
        if (entry.chat_window)
            mark_read(entry.chat_window);
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        for (const UnreadEntry& entry : unread_) {
            if (entry.chat_window) {
                entry.chat_window->show();
                entry.set_window_hidden(false);
                shown = true;
            }
            if (entry.discussion_window) {
                entry.discussion_window->show();
                entry.set_window_hidden(false);
                entry.discussion_window->clear_unread();
                shown = true;
            }
        }
        unread_.clear();
        std::lock_guard<std::mutex> icon(icon_lock_);
        blink_icon_.reset();
    }
    refresh_unread_popup();
    return shown;
}

void Chitchat_Manage::refresh_unread_popup()
{
    if (popup_)
        popup_->refresh();
    emit unread_changed();
}

bool Chitchat_Manage::update_blink_icon()
{
    std::lock_guard<std::mutex> icon(icon_lock_);
    blink_icon_.reset();
    if (!unread_.empty())
        blink_icon_ = std::make_unique<QIcon>(unread_.front().picture);
    return true;
}

QIcon Chitchat_Manage::blink_icon()
{
    std::lock_guard<std::mutex> icon(icon_lock_);
    return blink_icon_ ? *blink_icon_ : QIcon();
}

void Chitchat_Manage::load_unread_marks(const std::string& own_account)
{
    open_marks(own_account);
    emit unread_changed();
}

void Chitchat_Manage::open_marks(const std::string& own_account)
{
    marks_timer_->stop();
    marks_owner_ = own_account;
    marks_.open(UnreadMarks::file_path(own_account));
    carried_ = marks_.all();
}

void Chitchat_Manage::flush_unread_marks()
{
    if (marks_timer_ != nullptr)
        marks_timer_->stop();
    marks_.flush();
}

void Chitchat_Manage::marks_changed()
{
    // Started by the first change and not moved by the later ones: the file is at most this late.
    if (!marks_timer_->isActive())
        marks_timer_->start();
}

UnreadMarks& Chitchat_Manage::marks_of(const DK_Chitchat_From* window)
{
    const std::string own = window->own_user().account();
    if (own != marks_owner_)
        open_marks(own);
    return marks_;
}

bool Chitchat_Manage::mark_read(const DK_Chitchat_From* window)
{
    const std::string account = window->peer_user().account();
    UnreadMarks& marks = marks_of(window);
    carried_.erase(account);
    if (!marks.clear(account))
        return false;
    marks_changed();
    return true;
}

std::list<Chitchat_Manage::UnreadEntry> Chitchat_Manage::unread_copy()
{
    std::lock_guard<std::mutex> hold(unread_lock_);
    return unread_;
}

bool Chitchat_Manage::close_all_windows()
{
    for (DK_Chitchat_From* window : chat_windows_copy()) {
        window->close_for_logout();
        if (!window->is_closed())
            window->showClose();
    }
    for (Father_Chat_From* window : discussion_windows_copy())
        window->close_window();
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        unread_.clear();
        std::lock_guard<std::mutex> icon(icon_lock_);
        blink_icon_.reset();
    }
    refresh_unread_popup();
    // Sign-out and quit both come here: the marks are on disk before the user goes.
    flush_unread_marks();
    return true;
}

void Chitchat_Manage::schedule_removal(DK_Chitchat_From* window)
{
    QTimer::singleShot(kRemovalDelayMs, this, [this, window] { emit signal_delfromtomain(window); });
}

void Chitchat_Manage::slot_delfromtomain(DK_Chitchat_From* window)
{
    {
        std::lock_guard<std::mutex> hold(windows_lock_);
        auto it = std::find(chat_windows_.begin(), chat_windows_.end(), window);
        if (it == chat_windows_.end())
            return;
        chat_windows_.erase(it);
    }
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        unread_.remove_if([window](const UnreadEntry& entry) { return entry.chat_window == window; });
        update_blink_icon();
    }
    refresh_unread_popup();
    window->deleteLater();
}

// ---- sending helpers for the windows ----

void Chitchat_Manage::send(const dk_Chitchat_MSG& message)
{
    options_.send(message);
}

void Chitchat_Manage::note_first_send()
{
    if (options_.on_first_send)
        options_.on_first_send();
}

void Chitchat_Manage::play_message_sound()
{
    options_.play_message_sound();
}

// ---- tray ----

void Chitchat_Manage::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer_id_)
        tick();
    else
        QWidget::timerEvent(event);
}

void Chitchat_Manage::set_tray(Tray tray)
{
    std::lock_guard<std::mutex> icon(icon_lock_);
    tray_ = std::move(tray);
}

void Chitchat_Manage::tick()
{
    blink_tick_ = (blink_tick_ + 1) % 4;
    bool something_unread = false;
    {
        std::lock_guard<std::mutex> icon(icon_lock_);
        something_unread = blink_icon_ != nullptr;
        if (tray_.set_icon) {
            if (blink_tick_ < 2)
                tray_.set_icon(blink_icon_ ? *blink_icon_ : normal_icon_);
            else
                tray_.set_icon(blink_icon_ && !blank_icon_.isNull() ? blank_icon_ : normal_icon_);
        }
    }
    const QRect area = options_.tray_geometry();
    const QPoint cursor = options_.cursor_position();
    const bool inside = area.isValid() && cursor.x() >= area.left() && cursor.y() >= area.top()
                        && cursor.x() <= area.left() + area.width() && cursor.y() <= area.top() + area.height();
    const int now = options_.now_ms();
    if (inside) {
        last_inside_ms_ = now;
        if (!popup_shown_) {
            popup_shown_ = true;
            if (something_unread && popup_) {
                chat_trace("show");
                popup_->place_and_show();
            }
            chat_trace("进入");
        }
    } else if (popup_shown_) {
        // Past midnight the clock starts again from 0.
        int away = now - last_inside_ms_;
        if (away < 0)
            away += 24 * 60 * 60 * 1000;
        if (away > kPopupLingerMs) {
            popup_shown_ = false;
            if (popup_) {
                chat_trace("unshow");
                if (!popup_->hide_unless_hovered())
                    popup_shown_ = true;
            }
            chat_trace("出去");
        }
    }
}
