#pragma once
// The window of one share's discussion, keyed by the share's room id. Its top bar shows the shared item with
// open and download buttons; on the left members write and read discussion lines; on the right either the
// member list with the take-part switch or the share's comment records. Made, found and closed by
// Chitchat_Manage; GUI thread only.

#include "core/records/NetShareFile.h"
#include "core/records/UserInformation_Model.h"
#include "messaging/discussion/DiscussionServices.h"
#include "messaging/rooms/ChatRoomRecords.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <string>
#include <vector>

class C_TextButton;
class Chitchat_Manage;
class Father_Chat_From_Left;
class Father_Chat_From_Records;
class Father_Chat_From_Right;
class Father_Chat_From_Top;
class Father_Chat_Message;
class Leftbutton_Righttext;
class My_button;
class QGridLayout;
class QLabel;
class Small_Friend_Table;

class Father_Chat_From : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 710;
    static constexpr int kHeight = 510;

    // The window keeps a copy of the share; manager may be null (tests of the window alone).
    Father_Chat_From(const NetShareFile* share, DiscussionServices services, Chitchat_Manage* manager = nullptr);
    ~Father_Chat_From() override;

    void build_ui();

    std::string share_name() const;
    QPixmap window_icon() const;
    std::string room_id() const { return room_id_; }
    void set_room_id(std::string room) { room_id_ = std::move(room); }
    int unread_count() const { return unread_count_; }
    void clear_unread() { unread_count_ = 0; }
    bool hidden_state() const { return hidden_; }
    void set_hidden_state(bool on) { hidden_ = on; }
    const NetShareFile& share() const { return share_; }
    UserInformation_Model own_user() const { return own_user_; }
    bool is_own_share() const;
    const DiscussionServices& services() const { return services_; }
    Chitchat_Manage* manager() const { return manager_; }
    QRect desktop() const { return services_.desktop; }

    // A room line of another member; the user's own lines come back from the room and are dropped.
    void on_room_message(Chats_Message_Date message);
    void close_window();
    void apply_round_mask();

    Father_Chat_From_Top* top_bar() const { return top_; }
    Father_Chat_From_Left* message_pane() const { return left_; }
    Father_Chat_From_Right* settings_pane() const { return right_; }
    Father_Chat_From_Records* records_pane() const { return records_; }
    bool records_shown() const { return records_shown_; }
    int right_column_width() const;

signals:
    void signal_recv_message(Father_Chat_Message* message);

public slots:
    void slot_change_reocrd();
    void slot_dowm_click();
    void slot_open_click();
    void slot_open_to_filer();
    void slot_send_message(QString text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void connect_parts();

    QGridLayout* grid_ = nullptr;
    Father_Chat_From_Top* top_ = nullptr;
    Father_Chat_From_Left* left_ = nullptr;
    Father_Chat_From_Right* right_ = nullptr;
    Father_Chat_From_Records* records_ = nullptr;
    bool records_shown_ = false;
    UserInformation_Model own_user_;
    NetShareFile share_;
    std::string share_id_;
    std::string room_id_;
    bool hidden_ = false;
    int unread_count_ = 0;
    DiscussionServices services_;
    Chitchat_Manage* manager_;
};

class Father_Chat_From_Top : public QWidget {
    Q_OBJECT
public:
    explicit Father_Chat_From_Top(Father_Chat_From* window);
    void build();

    QPixmap icon_picture() const { return icon_picture_; }
    QLabel* name_label() const { return name_; }
    QLabel* sharer_label() const { return sharer_; }
    Leftbutton_Righttext* open_button() const { return actions_.size() > 0 ? actions_[0] : nullptr; }
    Leftbutton_Righttext* download_button() const { return actions_.size() > 1 ? actions_[1] : nullptr; }
    My_button* close_button() const { return close_; }
    My_button* max_button() const { return max_; }
    My_button* min_button() const { return min_; }
    bool is_maximised() const { return maximised_; }

public slots:
    void slot_showClose();
    void slot_showSmall();
    void slot_showMaxRestore();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Father_Chat_From* window_;
    QGridLayout* grid_ = nullptr;
    My_button* close_ = nullptr;
    My_button* max_ = nullptr;
    My_button* min_ = nullptr;
    QWidget* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* sharer_ = nullptr;
    QRect desktop_;
    QRect saved_geometry_;
    bool maximised_ = false;
    QPixmap icon_picture_;
    std::vector<Leftbutton_Righttext*> actions_;
};

class Father_Chat_From_Right : public QWidget {
    Q_OBJECT
public:
    explicit Father_Chat_From_Right(Father_Chat_From* window);
    void build();
    void show_take_part(int value);
    // Runs the server call on a worker; the switch changes only when the server agreed.
    void start_take_part(int value);
    std::string member_nickname(const std::string& account);

    Small_Friend_Table* member_table() const { return table_; }
    My_button* yes_button() const { return yes_; }
    My_button* no_button() const { return no_; }

signals:
    void signal_change_YesOrNo2Server(int value);

public slots:
    void slot_change_to_yes();
    void slot_change_to_no();
    void slot_change_YesOrNo2Server(int value);

private:
    Father_Chat_From* window_;
    Small_Friend_Table* table_ = nullptr;
    QLabel* question_ = nullptr;
    C_TextButton* members_button_ = nullptr;
    My_button* yes_ = nullptr;
    My_button* no_ = nullptr;
};
