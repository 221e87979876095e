#pragma once
// The window in which the user chats with one client instance of a friend and browses that friend's shares.
// Frameless, with its own title bar; the chat view (message side and a record pane) and the share panel
// take the same place in turn. Made, found, shown and closed by Chitchat_Manage; GUI thread only.

#include "core/records/FileShareMsgDataModel.h"
#include "core/records/ShareFile.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/DK_Chitchat_MSG_Text.h"
#include "messaging/chat/ChatHistoryStore.h"
#include "sharing/browser/ShareBrowserHost.h"
#include "core/records/dk_Chitchat_MSG.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

class C_Londing;
class C_MessageBox;
class C_TextButton;
class Chitchat_Manage;
class ProgramShell;
class My_button;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSplitter;
class QTextBrowser;
class ShareFilebrowse;
class ManageNetObj;
class lbrowse;

class DK_Chitchat_From : public QWidget, public ShareBrowserHost {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 512;
    static constexpr int kRecordPaneWidth = 360;
    static constexpr int kMergeTicks = 10;
    static constexpr int kSaveAfterReceived = 20;

    // manager: where the window reports unread changes and what it sends through; may be null in tests.
    explicit DK_Chitchat_From(Chitchat_Manage* manager = nullptr, ProgramShell* shell = nullptr);
    ~DK_Chitchat_From() override;

    bool set_chat_users(const UserInformation_Model& own, const UserInformation_Model& peer);
    bool set_warehouse_users(const UserInformation_Model& own, const UserInformation_Model& peer);

    std::string peer_key() const { return peer_key_; }
    std::string own_key() const { return own_key_; }
    std::string peer_direct_ip() const { return peer_direct_ip_; }
    std::string own_direct_ip() const { return own_direct_ip_; }
    std::string peer_instance_id() const { return peer_instance_id_; }
    std::string own_instance_id() const { return own_instance_id_; }
    UserInformation_Model peer_user() const { return peer_user_; }
    UserInformation_Model own_user() const { return own_user_; }
    std::string peer_nickname() const { return peer_user_.nickname(); }
    QPixmap avatar_pixmap() const { return avatar_pixmap_; }
    QString avatar_path() const { return avatar_path_; }
    bool peer_online() const { return peer_online_; }
    bool is_closed() const { return closed_; }
    bool is_maximised() const { return maximised_; }
    QString second_line_text() const;
    QString history_path() const;

    void set_held_hidden(bool on) { held_hidden_ = on; }
    bool held_hidden() const { return held_hidden_; }
    int unread_count() const { return unread_count_; }

    void show_busy_notice(const QString& text, int kind);
    void hide_busy_notice();
    void fit_busy_notice();
    void apply_download_dir(const QString& folder);
    void close_for_logout();
    void relayout_texts(QSize size);
    void apply_round_mask();
    void hide_chat_tab();

    // Sending and receiving.
    void send_text(const QString& text);
    void show_received(dk_Chitchat_MSG message);
    // Shows the friend's last lines of the chat record, at most count and none the user answered, as lines of
    // an earlier run that are still unread; they count as unread while the window is held hidden. The number
    // shown.
    int show_unread_from_record(int count);

    // History.
    void load_history();
    void save_history();
    void merge_recent_lines();
    void count_history_pages();
    // The pane's lines: the history and the recent lines; and the pane kept up with a line just added.
    void take_pane_snapshot();
    void follow_new_line();
    void show_history_page(int page);
    // One timer tick's work (the 200 ms timer calls it).
    void tick();

    // Sharing a dropped file: where the share is kept and how the friend's machines are told. The main
    // window's file browser and network manager unless set.
    struct ShareTarget {
        // True when the user already shares the path with the account.
        std::function<bool(const std::string& path, const std::string& account)> shared_with;
        // Keeps and saves the share, then tells the friends: the notices go out only after the share
        // list is saved and the server holds the share.
        std::function<void(const ShareFile& share, std::list<FileShareMsgDataModel> notices)> publish;
        // The folder dialog of the download folder; empty text: cancelled.
        std::function<QString(QWidget* parent, const QString& start)> pick_folder;
        // A message box titled "提示".
        std::function<void(const QString& text)> notice_box;
    };
    void set_share_target(ShareTarget target) { share_target_ = std::move(target); }
    const ShareTarget& share_target();
    static ShareTarget program_share_target(ProgramShell* shell);
    static ShareTarget share_target_of(lbrowse* browser, ManageNetObj* net);
    // The share a drop of path makes for the friend (all rights), and its notice.
    static ShareFile dropped_share(const QString& path, const std::string& own_account,
                                   const std::string& friend_account);
    static FileShareMsgDataModel drop_notice(const ShareFile& share, const std::string& friend_account,
                                             bool folder);
    // A share notice shown in the conversation: a withdrawal turns the links of that share's earlier notices
    // into words that say so, and a click on such a link starts nothing; a new share of the name opens it again.
    void follow_share_notice(const dk_Chitchat_MSG& message);
    bool share_withdrawn(const QString& name) const { return withdrawn_shares_.count(name) != 0; }
    // The share's name inside a notice text ("…《name》…"); empty when it names none.
    static QString notice_share_name(const std::string& notice_text);
    // The last piece of a friend's path, with either separator.
    static QString path_share_name(const std::string& path);
    // The size text of a shared file: bytes up to 1024, then K, M and G by whole divisions.
    static std::string size_text(qint64 size);
    // Hands the notices to the share worker, which tells every machine of each receiver.
    void thread_send_share_notices(std::list<FileShareMsgDataModel> notices);

    // For tests and the manager.
    C_MessageBox* input_box() const { return input_; }
    QTextBrowser* message_view() const { return message_view_; }
    QTextBrowser* history_view() const { return history_view_; }
    QLineEdit* page_field() const { return page_field_; }
    QLabel* page_label() const { return page_label_; }
    My_button* pager_button(int index) const; // 0 first, 1 previous, 2 next, 3 last
    int page_count() const { return page_count_; }
    int current_page() const { return current_page_; }
    bool record_pane_shown() const { return record_pane_shown_; }
    bool share_panel_shown() const;
    QString download_link_text_full() const { return download_dir_; }
    std::list<DK_Chitchat_MSG_Text> history_copy() const { return history_.history(); }
    std::list<DK_Chitchat_MSG_Text> recent_copy() const { return history_.recent(); }
    int received_lines() const { return received_lines_; }
    bool removal_scheduled() const { return removal_scheduled_; }
    ShareFilebrowse* share_browser() const { return browser_; }
    // Blocks until every background save this window started has finished.
    void wait_for_saves();

signals:
    void signal_threadtomainmsg(int code);

public slots:
    void slot_link_clicked(QUrl url);
    void slot_share_filepath(QString path);
    void slot_threadtomainmsg(int code);
    void showClose();
    void showSmall();
    void showMaxRestore();
    void slot_sendmessage();
    void changeshowrecode();
    void slot_fristpage();
    void slot_backpage();
    void slot_nextpage();
    void slot_lastpage();
    void slot_lt_from();
    void slot_fs_from();
    void slot_wh_from();
    void slot_wh_from(std::string path);
    void slot_changepagenumber();
    void slot_setpathstr(QString path);
    void slot_selectnewpath();
    void slot_openDir();

public:
    // The first time it shows, the window opens over the main window; later it stays where the user put it.
    void setVisible(bool visible) override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // ShareBrowserHost: the share panel's browser.
    void show_browser_busy(const QString& text) override { show_busy_notice(text, 3); }
    void hide_browser_busy() override { hide_busy_notice(); }
    bool browser_host_closed() const override { return closed_; }
    bool browser_messages_waiting() const override { return held_hidden_ && unread_count_ > 0; }
    UserInformation_Model browser_partner() const override { return peer_user_; }
    int browser_host_width() const override { return width(); }

    void build_title_bar();
    void build_middle();
    void build_message_pane();
    void build_record_pane();
    void build_share_panel();
    void take_users(const UserInformation_Model& own, const UserInformation_Model& peer, bool warehouse);
    void choose_avatar();
    void set_page(int page);
    void update_pager_buttons();

    Chitchat_Manage* manager_;
    ProgramShell* shell_;

    QPixmap avatar_pixmap_;
    QString avatar_path_;
    QRect available_area_;
    QRect normal_geometry_;
    bool maximised_ = false;
    bool placed_ = false;
    int width_ = kWidth;
    int height_ = kHeight;
    int saved_width_ = kWidth;
    int saved_height_ = kHeight;
    QString last_line_html_;
    QString download_dir_;
    QString browser_path_;
    ChatHistoryStore history_;
    // The history as the record pane was opened: lines merged since would shift its pages.
    std::list<DK_Chitchat_MSG_Text> page_snapshot_;
    UserInformation_Model own_user_;
    UserInformation_Model peer_user_;
    QString own_nickname_;
    QString peer_nickname_text_;
    QString own_account_;
    QString peer_account_;
    QString peer_avatar_;
    QString peer_ip_;
    QString peer_instance_text_;
    std::string peer_key_;
    std::string own_key_;
    std::string peer_direct_ip_;
    std::string peer_instance_id_;
    std::string own_direct_ip_;
    std::string own_instance_id_;
    int merge_countdown_ = kMergeTicks;
    int received_lines_ = 0;
    std::set<QString> withdrawn_shares_;
    bool first_send_ = true;
    bool record_pane_shown_ = false;
    int page_count_ = 1;
    int current_page_ = 1;
    bool held_hidden_ = false;
    int unread_count_ = 0;
    bool peer_online_ = false;
    bool closed_ = false;
    bool removal_scheduled_ = false;
    int timer_id_ = 0;
    ShareTarget share_target_;

    // Controls.
    QGridLayout* grid_ = nullptr;
    QWidget* title_bar_ = nullptr;
    QLabel* avatar_ = nullptr;
    QLabel* nickname_label_ = nullptr;
    QLabel* second_line_ = nullptr;
    My_button* min_button_ = nullptr;
    My_button* max_button_ = nullptr;
    My_button* close_button_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* message_side_ = nullptr;
    My_button* chat_tab_ = nullptr;
    My_button* share_tab_ = nullptr;
    QTextBrowser* message_view_ = nullptr;
    My_button* record_button_ = nullptr;
    C_MessageBox* input_ = nullptr;
    My_button* bottom_close_ = nullptr;
    My_button* send_button_ = nullptr;
    QWidget* record_side_ = nullptr;
    QTextBrowser* history_view_ = nullptr;
    My_button* pager_[4] = {nullptr, nullptr, nullptr, nullptr};
    QLineEdit* page_field_ = nullptr;
    QLabel* page_label_ = nullptr;
    QWidget* share_panel_ = nullptr;
    My_button* panel_chat_tab_ = nullptr;
    My_button* panel_share_tab_ = nullptr;
    QLabel* path_text_ = nullptr;
    ShareFilebrowse* browser_ = nullptr;
    C_TextButton* download_link_ = nullptr;
    C_Londing* busy_notice_ = nullptr;
};
