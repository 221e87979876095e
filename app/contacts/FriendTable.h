#pragma once
// The friend list's table: one row per record of the network manager's friend list (the own instances, the
// online friend instances, then the offline friends, pending requests and invited addresses), rebuilt through
// Father_Table's fill-and-show mechanism.

#include "core/records/UserInformation_Model.h"
#include "toolkit/Father_Table.h"

#include <QStringList>
#include <list>
#include <map>
#include <string>

class ManageNetObj;
class My_button;
class QLabel;

// The rows' order: own, online (state 1), the rest; online and offline each by role text, greater first,
// equal roles keeping the list's order.
std::list<UserInformation_Model> order_friend_records(const std::list<UserInformation_Model>& list,
                                                      const std::string& own_account);

// The context menu's entries for the selected record (null: none selected); "&刷新" always last.
QStringList friend_menu_entries(const UserInformation_Model* selected, const std::string& own_ip,
                                const std::list<UserInformation_Model>& friends);

class Friend_Table_Row : public Father_Table_Row {
    Q_OBJECT
public:
    static constexpr int kHeight = 49;
    static constexpr int kAvatar = 39;

    explicit Friend_Table_Row(Father_Table* table);

    void show_user(const UserInformation_Model& user);
    const UserInformation_Model& user() const { return user_; }
    int index() const { return index_; }
    void set_index(int index) { index_ = index; }
    // The picture the avatar shows, after scaling; the resource or file it came from.
    QPixmap avatar_picture() const { return avatar_picture_; }
    QString avatar_source() const { return avatar_source_; }
    QString badge_letter() const { return badge_; }
    QString role_icon() const { return role_icon_; }
    QLabel* name_label() const { return name_; }
    QLabel* second_label() const { return second_; }
    My_button* share_button() const { return share_; }
    // Unread chat lines of this friend, shown on the row where no tray blinks them; 0 hides the mark.
    void set_unread(int count);
    int unread_count() const { return unread_count_; }
    QLabel* unread_label() const { return unread_; }

signals:
    void share_clicked(Friend_Table_Row*);
    void Dclicked(Friend_Table_Row*);
    void double_clicked(Friend_Table_Row*);

public slots:
    void slot_share_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void set_look(bool hovered);
    QPixmap make_avatar(const UserInformation_Model& user);

    UserInformation_Model user_;
    int index_ = -1;
    QLabel* avatar_ = nullptr;
    QLabel* name_ = nullptr;
    QWidget* role_ = nullptr;
    QLabel* second_ = nullptr;
    QLabel* unread_ = nullptr;
    int unread_count_ = 0;
    My_button* share_ = nullptr;
    QPixmap avatar_picture_;
    QString avatar_source_;
    QString badge_;
    QString role_icon_;
};

class Friend_Table : public Father_Table {
    Q_OBJECT
public:
    // net: the network manager whose friend list the rows show; null takes the program shell's.
    explicit Friend_Table(QWidget* parent = nullptr, ManageNetObj* net = nullptr);

    bool has_selection() const { return selected_row_ != nullptr; }
    UserInformation_Model selected_user() const { return selected_user_; }
    bool has_share_row() const { return share_row_ != nullptr; }
    UserInformation_Model share_user() const { return share_user_; }
    void set_scroll_to_end(bool on) { scroll_to_end_ = on; }
    // Unread chat lines by friend account (the friend may be offline); kept for the rows of later rebuilds.
    void set_unread(std::map<std::string, int> by_friend);
    void scroll_to_end();
    QList<Friend_Table_Row*> friend_rows() const;
    ManageNetObj* network() const;

signals:
    void selectcilck();
    void signal_share_selectcilck();

public slots:
    void slot_rowclick(Friend_Table_Row* row);
    void slot_rowDclick(Friend_Table_Row* row);
    void slot_share_clicked(Friend_Table_Row* row);

protected:
    FillJob fill(int argument) override;
    void take_fill(std::any data) override;
    void show_rows() override;

private:
    ManageNetObj* net_ = nullptr;
    std::list<UserInformation_Model> queued_;
    Friend_Table_Row* selected_row_ = nullptr;
    UserInformation_Model selected_user_;
    Friend_Table_Row* share_row_ = nullptr;
    UserInformation_Model share_user_;
    bool scroll_to_end_ = false;
    std::map<std::string, int> unread_;
};
