#pragma once
// The lists of the friends' shares page: mode 0 the shares friends offer the user, mode 1 the user's own
// shares. Entries come from the share-room registry (code 0 first reloads the friends' list from the server);
// a worker gathers them, with the sharers' nicknames, and the rows are built on the GUI thread. From a row the
// user downloads a friend's share into the download folder or a chosen one, opens the chat with the sharer,
// and opens the share's discussion.

#include "core/records/NetShareFile.h"
#include "core/records/UserInformation_Model.h"
#include "toolkit/Father_Table.h"

#include <QPixmap>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <list>
#include <string>
#include <vector>

class C_TextButton;
class My_button;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class ShareLists;

// A synchronised store-house folder as the share table compares it with a share.
struct ShareSyncFolder {
    std::string local_path;
    std::string machine_key;
    std::string reference_text;
};

// One row's data: the entry and its sharer's nickname.
struct ShareRowData {
    NetShareFile share;
    std::string nickname;
};

// Marks each entry that is a synchronised folder of the store house: same path ("\" read as "/"), same machine
// and a reference text.
void mark_store_house(std::vector<ShareRowData>& rows, const std::vector<ShareSyncFolder>& folders);

class Share_Table_Row : public Father_Table_Row {
    Q_OBJECT
public:
    static constexpr int kHeight = 49;
    static constexpr int kExpandedHeight = 86;
    static constexpr int kNameWidth = 340;

    Share_Table_Row(Father_Table* table, int mode);

    void set_share(const NetShareFile& share, const std::string& nickname);
    NetShareFile share() const { return share_; }
    // The sharer's name as the row shows it (8-bit).
    std::string nickname() const { return nickname_; }
    bool is_online() const { return share_.owner_online(); }
    bool is_expanded() const { return height() == kExpandedHeight; }

    QLabel* icon_area() const { return icon_; }
    QPixmap icon_picture() const { return picture_; }
    QLabel* name_label() const { return name_; }
    QLabel* size_label() const { return size_; }
    QLabel* sharer_label() const { return sharer_; }
    QLabel* time_label() const { return time_; }
    My_button* comment_button() const { return comment_; }
    C_TextButton* count_text() const { return count_; }
    My_button* download_button() const { return download_; }
    My_button* save_as_button() const { return save_as_; }

signals:
    void signal_dowm_click(Share_Table_Row*);
    void signal_othersavefile(Share_Table_Row*);
    void signal_double_click(Share_Table_Row*);
    void signal_comment_click(Share_Table_Row*);
    void signal_lookInWare_click(Share_Table_Row*);
    // A double click on the share of a friend who is offline, which opens nothing.
    void signal_offline_double_click(Share_Table_Row*);

public slots:
    void slot_dowm_click();
    void slot_othersavefile_click();
    void slot_comment_click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void set_plain_background();
    void collapse();
    void expand();

    NetShareFile share_;
    std::string nickname_;
    int mode_;
    QGridLayout* outer_ = nullptr;
    QHBoxLayout* actions_ = nullptr;
    QLabel* icon_ = nullptr;
    QPixmap picture_;
    QLabel* name_ = nullptr;
    QLabel* marker_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* sharer_ = nullptr;
    QLabel* time_ = nullptr;
    My_button* comment_ = nullptr;
    C_TextButton* count_ = nullptr;
    My_button* download_ = nullptr;
    My_button* save_as_ = nullptr;
};

class Share_Table : public Father_Table {
    Q_OBJECT
public:
    struct Services {
        // The signed-in user's record.
        std::function<UserInformation_Model()> own_record;
        // Worker: the server's list of shares friends offer the account, leaving out the machine's own, online
        // ones first; false when the server did not give the whole list.
        std::function<bool(const std::string& account, const std::string& machine_key, std::list<NetShareFile>&)>
            server_friend_shares;
        // Worker: whether a running friend client has that machine key.
        std::function<bool(const std::string& machine_key)> is_friend_machine;
        // Worker: the nickname shown for an account.
        std::function<std::string(const std::string& account)> nickname_of;
        // Worker: the user's synchronised store-house folders.
        std::function<std::vector<ShareSyncFolder>(const std::string& account)> sync_folders;
        // Worker, no list lock held: enters the discussion rooms of the listed shares.
        std::function<void(const std::list<NetShareFile>& own, const std::list<NetShareFile>& friends)> sync_rooms;
        // GUI thread: discussion windows of shares no longer listed close; opens or raises a share's discussion.
        std::function<void(const std::list<NetShareFile>& listed)> close_orphan_discussions;
        std::function<void(const NetShareFile& share)> open_discussion;
        // GUI thread: hands a download to the transfer window (folder in the 8-bit code page).
        std::function<void(const NetShareFile& share, const std::string& folder, bool overwrite, int x, int y)>
            download;
        std::function<UserInformation_Model(const std::string& machine_key)> friend_by_machine;
        std::function<UserInformation_Model(const std::string& account)> friend_by_account;
        // Opens the chat with the friend: kind 1 on the friend's shares, 2 on the friend's store house.
        std::function<void(const UserInformation_Model& friend_record, int kind)> open_chat;
        std::function<void(const std::string& path)> show_in_explorer;
        std::function<QString()> download_folder;
        std::function<int()> current_page;
        std::function<void(int page)> switch_page;
        // A message box titled "提示" over the page.
        std::function<void(const QString& text)> tell;
        // The lists the rows come from (the program keeps them with the share rooms).
        ShareLists* registry = nullptr;
        // The program's: the shell's network manager and pages, VL_cont, the registry, the transfer window.
        static Services program();
    };

    explicit Share_Table(int mode, QWidget* parent = nullptr);
    Share_Table(int mode, QWidget* parent, Services services);
    ~Share_Table() override;

    int mode() const { return mode_; }
    const std::vector<ShareRowData>& row_data() const { return data_; }
    QList<Share_Table_Row*> share_rows() const;
    void download_share(const NetShareFile& share, const std::string& folder, bool overwrite, int x, int y);
    // The first wait before the server is asked again after it gave no whole list; each retry waits twice as
    // long.
    void set_server_retry_delay_ms(int ms) { server_retry_delay_ms_ = ms; }
    bool server_retry_pending() const { return server_retry_pending_; }

signals:
    void signal_change_page(int page);

public slots:
    void slot_comment_click(Share_Table_Row* row);
    void slot_dowm_click(Share_Table_Row* row);
    void slot_othersavefile(Share_Table_Row* row);
    void slot_double_click(Share_Table_Row* row);
    void slot_change_page(int page);
    void slot_lookInWare_click(Share_Table_Row* row);
    void slot_offline_double_click(Share_Table_Row* row);

protected:
    FillJob fill(int code) override;
    void take_fill(std::any data) override;
    void show_rows() override;

private:
    void open_sharer_chat(const NetShareFile& share, int kind);
    static QPoint row_position(Share_Table_Row* row);

    int mode_;
    Services services_;
    std::vector<ShareRowData> data_;
    // Fills asking the server, counted by their jobs. A fill from the lists held that starts meanwhile would read
    // them before the server's answer is in, and being newer would win over it: it waits and runs once the
    // server's fill has been taken.
    std::shared_ptr<std::atomic<int>> server_fills_ = std::make_shared<std::atomic<int>>(0);
    bool refill_after_server_ = false;
    // A server fill that gave no whole list is asked again, a few times, later each time.
    void retry_server_later();
    int server_retry_delay_ms_ = 1000;
    int server_retries_ = 0;
    bool server_retry_pending_ = false;
    // Says so when the own list (mode 1) holds no share, in place of an empty band.
    QLabel* empty_notice_ = nullptr;

public:
    QLabel* empty_notice() const { return empty_notice_; }
    // What a double click on an offline friend's share says.
    static QString offline_text(const std::string& nickname);
};
