#pragma once
// The process-wide keeper of the chat windows. Messages arrive on worker threads; the manager hands a copy to
// the GUI thread, finds the window of the sender's key there (or opens a held, hidden one) and shows the
// message in it. It keeps the windows holding unread messages, blinks the tray icon while there are any,
// shows the unread popup while the cursor rests on the tray icon and closes every window at logout.
// Never shown: a widget for its signals, slots and timer.

#include "core/records/NetShareFile.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/Share_Comment_Data.h"
#include "messaging/discussion/DiscussionServices.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "messaging/rooms/ChatRoomRecords.h"
#include "messaging/chat/UnreadMarks.h"

#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class DK_Chitchat_From;
class DK_Small_friendlist;
class Father_Chat_From;
class RoomLineSink;
class ProgramShell;
class QTimer;

class Chitchat_Manage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 200;
    static constexpr int kPopupLingerMs = 1400;
    static constexpr int kRemovalDelayMs = 30000;
    static constexpr int kDiscussionDeleteDelayMs = 5000;
    // How long a change of the unread marks waits for the changes after it before the file is written.
    static constexpr int kMarksWriteDelayMs = 250;

    struct UnreadEntry {
        int kind = 0; // 0 chat window, 1 share-discussion window
        DK_Chitchat_From* chat_window = nullptr;
        Father_Chat_From* discussion_window = nullptr;
        std::string title;
        QPixmap picture;

        void set_window_hidden(bool on) const;
        int unread_count() const;
    };

    struct Options {
        // Queues a message on the peer chat sender; by default the process's VL_Chitchat_Manage.
        std::function<void(const dk_Chitchat_MSG&)> send;
        // Finds the own record and the friend whose account followed by instance id is the key.
        std::function<bool(const std::string& key, UserInformation_Model& own, UserInformation_Model& peer)>
            find_friend;
        std::function<void()> on_first_send;
        std::function<void()> play_message_sound;
        std::function<QRect()> tray_geometry;
        std::function<QPoint()> cursor_position;
        // Milliseconds since midnight.
        std::function<int()> now_ms;
        // The call server's comments of a share: its result (0 success) and the reply text.
        std::function<int(const std::string& email, const std::string& share_id, int a, int b, int c, int d,
                          std::string& reply)>
            share_comments;
        // The nickname of an account as the user cache knows it.
        std::function<std::string(const std::string& account)> nickname_of;
        // What the discussion windows this manager opens work with; the program's when left empty.
        std::function<DiscussionServices()> discussion_services;
        ProgramShell* shell = nullptr;
        QRect desktop;
        bool run_timer = true;
    };

    // The program's manager, made on first use (on the GUI thread, during start-up).
    static Chitchat_Manage* instance();
    // Installs the program's manager (the main window does, with its own options); the caller keeps it.
    static void set_instance(Chitchat_Manage* manager);

    Chitchat_Manage();
    explicit Chitchat_Manage(Options options);
    ~Chitchat_Manage() override;

    // The tray icon the unread messages blink on; anything with set_icon(const QIcon&) and geometry().
    struct Tray {
        std::function<void(const QIcon&)> set_icon;
        std::function<QRect()> geometry;
    };
    void set_tray(Tray tray);
    void set_tray(std::nullptr_t) { set_tray(Tray()); }
    template <class Icon>
    void set_tray(Icon* icon)
    {
        if (icon == nullptr)
            return set_tray(Tray());
        set_tray(Tray{[icon](const QIcon& picture) { icon->set_icon(picture); }, [icon] { return icon->geometry(); }});
    }
    void set_find_friend(decltype(Options::find_friend) find) { options_.find_friend = std::move(find); }
    void set_on_first_send(std::function<void()> hook) { options_.on_first_send = std::move(hook); }
    // The program shell the chat windows opened from now on work with (their share browsers ask it who the user
    // is, where downloads go and where transfers start); null when it goes.
    void set_main_window(ProgramShell* shell) { options_.shell = shell; }

    // Any thread: a chat message from a friend's client. The copy goes to the GUI thread, which delivers it to
    // the sender's window, opening a held hidden one when there is none. A sender who is not a friend is
    // dropped.
    void message_arrived(dk_Chitchat_MSG message);

    DK_Chitchat_From* find_chat_window(const std::string& peer_key);
    // Any thread; the window is made on the GUI thread.
    void open_chat_window(UserInformation_Model own, UserInformation_Model peer, bool hidden, bool warehouse_mode);
    // Any thread; dropped when the window is no longer listed by then.
    void deliver_message(DK_Chitchat_From* window, dk_Chitchat_MSG message);

    void show_chat_window(DK_Chitchat_From* window);
    bool show_pending_windows();
    void refresh_unread_popup();
    bool update_blink_icon();
    bool close_all_windows();

    // Share comments: the file of a share, the server's newer comments, the whole list written back.
    bool read_share_comments(std::list<Share_Comment_Data>& list, const std::string& share_id, int* highest);
    bool fetch_share_comments(std::list<Share_Comment_Data>& list, const std::string& owner_email,
                              const std::string& share_id, int a, int b, int c, int d);
    bool write_share_comments(const std::list<Share_Comment_Data>& list, const std::string& share_id);

    // Share-discussion windows, keyed by room id. GUI thread unless said otherwise.
    Father_Chat_From* find_discussion_window(const std::string& room);
    void add_discussion_window(Father_Chat_From* window, bool hidden);
    // Brings the share's window forward, or opens one.
    Father_Chat_From* open_discussion(const NetShareFile& share);
    // Opens the share's window hidden, lists it as unread and gives it the line.
    void open_discussion_with_message(const NetShareFile& share, const Chats_Message_Date& line);
    // Takes the window out of the list now and deletes it a while later (a thread may still hold it).
    void close_discussion_later(Father_Chat_From* window);
    // After the share page refilled: windows of shares it no longer lists leave their room and close.
    void close_orphan_discussions(const std::list<NetShareFile>& listed);
    std::list<Father_Chat_From*> discussion_windows_copy();
    DiscussionServices discussion_services() const;
    // Where the room-chat client hands room lines (any thread).
    RoomLineSink* room_line_sink();
    void show_discussion_window(Father_Chat_From* window);
    // Any thread: the share-room sender's line that the server did not acknowledge; its window shows it failed.
    void room_line_failed(const dk_Chitchat_MSG& message);

    // One 200 ms tick: blink phase, tray icon, popup show/hide.
    void tick();

    // Used by the windows.
    void send(const dk_Chitchat_MSG& message);
    void note_first_send();
    void play_message_sound();
    void schedule_removal(DK_Chitchat_From* window);

    std::list<UnreadEntry> unread_copy();
    // The signed-in user's unread chat lines per friend account, kept over restarts (GUI thread). Loading them
    // at sign-in announces them through unread_changed.
    void load_unread_marks(const std::string& own_account);
    const UnreadMarks& unread_marks() const { return marks_; }
    // Writes a change of the marks now instead of at the end of its short wait (sign-out, quit).
    void flush_unread_marks();
    std::list<DK_Chitchat_From*> chat_windows_copy();
    DK_Small_friendlist* popup() const { return popup_; }
    int blink_tick() const { return blink_tick_; }
    bool popup_shown() const { return popup_shown_; }
    const QIcon& normal_icon() const { return normal_icon_; }
    const QIcon& blank_icon() const { return blank_icon_; }
    QIcon blink_icon();
    ProgramShell* main_window() const { return options_.shell; }

signals:
    void signal_delfromtomain(DK_Chitchat_From* window);
    // The unread entries or their counts changed (from the thread that changed them).
    void unread_changed();

public slots:
    void slot_addfromtomain(UserInformation_Model own, UserInformation_Model peer, bool hidden, bool warehouse_mode);
    void slot_recvmessage(DK_Chitchat_From* window, dk_Chitchat_MSG message);
    void slot_delfromtomain(DK_Chitchat_From* window);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void receive_on_gui(const dk_Chitchat_MSG& message);
    bool listed(DK_Chitchat_From* window);
    bool listed_discussion(Father_Chat_From* window);
    void deliver_room_line(const Chats_Message_Date& line);
    // The marks of the window's own user, opened when they are not yet.
    UnreadMarks& marks_of(const DK_Chitchat_From* window);
    // The user looks at the window: its friend's lines are read. True when a mark went.
    bool mark_read(const DK_Chitchat_From* window);
    // Opens the user's marks; their counts are the lines of earlier runs that no window of this run shows.
    void open_marks(const std::string& own_account);
    // A mark changed: the file is written once the changes that follow within the delay are in.
    void marks_changed();
    class Lines;
    friend class Lines;

    Options options_;
    Tray tray_;
    int blink_tick_ = 0;
    std::mutex windows_lock_;
    std::mutex unread_lock_;
    std::mutex icon_lock_;
    std::list<DK_Chitchat_From*> chat_windows_;
    std::mutex discussions_lock_;
    std::list<Father_Chat_From*> discussions_;
    // Room ids of the listed discussion windows, readable from the room client's thread.
    std::list<std::string> discussion_rooms_;
    // Closed discussion windows waiting for their deletion (GUI thread only).
    std::list<Father_Chat_From*> closing_;
    std::unique_ptr<RoomLineSink> lines_;
    std::list<UnreadEntry> unread_;
    UnreadMarks marks_;
    std::string marks_owner_;
    // Per friend account, the unread lines a window of this run has yet to show from the chat record.
    std::map<std::string, int> carried_;
    QTimer* marks_timer_ = nullptr;
    DK_Small_friendlist* popup_ = nullptr;
    std::unique_ptr<QIcon> blink_icon_;
    QIcon blank_icon_;
    QIcon normal_icon_;
    bool popup_shown_ = false;
    int last_inside_ms_ = 0;
    int timer_id_ = 0;
};
