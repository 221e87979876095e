#pragma once
// The share dialog: the friends on the left, two recipient boxes on the right (all rights; browse only). The
// user moves friends into the box that is the target and confirms; the boxes are read back as grants.

#include "core/records/FilePermission.h"
#include "core/records/UserInformation_Model.h"
#include "toolkit/DK_From_A.h"

#include <QWidget>
#include <functional>
#include <list>
#include <string>

class Auto_Backup_Page__selectWarehouse;
class Share_Box;
class DK_table_A;
class DK_tableBar;
class ManageNetObj;
class MY_QListView;
class My_button;
class QLabel;
class QModelIndex;
class QPushButton;
class QStandardItemModel;
class QVBoxLayout;

// Whom a share dialog offers: friends who confirmed, never the user herself on any of her machines.
std::list<UserInformation_Model> offered_friends(const std::list<UserInformation_Model>& users,
                                                 const std::string& own_account);
// Names what a share dialog shares: in the window's title and, cut to fit, in its hint line (whole in the tip).
void name_shared_item(QWidget* dialog, QLabel* hint, const QString& title, const QString& item);
// Puts the user in box and takes her out of other: one friend has one right.
void put_in_one_box(const UserInformation_Model& user, Share_Box* box, Share_Box* other);

class Share_Box : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAccountRole = 1004;

    Share_Box(QWidget* parent, int box_type);

    // 1 (nothing changed) when a listed user has the account, else 0.
    int add_user(const UserInformation_Model& user);
    void set_users(const std::list<UserInformation_Model>& users);
    void refill();
    void remove_user(const std::string& account);
    void fill_permissions(std::vector<FilePermission>& out) const;
    void set_caption(const std::string& caption);
    void set_icon(const QString& type1_picture, const QString& other_picture);

    int type() const { return box_type_; }
    const std::list<UserInformation_Model>& users() const { return box_users_; }
    MY_QListView* view() const { return user_view_; }
    QStandardItemModel* model() const { return user_model_; }
    int look() const { return look_; }
    QLabel* caption_label() const { return caption_label_; }

signals:
    void clicked();
    void click(int);

public slots:
    void size_show(int size);
    void staty_show(int state);
    void itemClicked(const QModelIndex&);
    void DitemClicked(const QModelIndex&);
    void click_Del();
    // An add request for the box's owner (click(1)); nothing in the program connects it.
    void click_Add() { emit click(1); }
    void chufaclicked();

protected:
    void enterEvent(QEvent*) override { hovered_ = true; }
    void leaveEvent(QEvent*) override { hovered_ = false; }
    void mousePressEvent(QMouseEvent*) override { pressed_ = true; }
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    int box_type_;
    int look_ = 2;
    std::list<UserInformation_Model> box_users_;
    QStandardItemModel* user_model_ = nullptr;
    MY_QListView* user_view_ = nullptr;
    QLabel* caption_label_ = nullptr;
    My_button* header_picture_ = nullptr;
    DK_tableBar* header_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* bottom_ = nullptr;
    bool hovered_ = false;
    bool pressed_ = false;
};

class Share_Left_List : public QWidget {
    Q_OBJECT
public:
    explicit Share_Left_List(QWidget* parent, ManageNetObj* net = nullptr);

    // Keeps only whom a share can go to: see offered_friends.
    void set_users(const std::list<UserInformation_Model>& users);
    void build_list();
    bool selected_user(UserInformation_Model& out);
    void set_mode(int mode) { mode_ = mode; }
    const std::list<DK_table_A*>& lists() const { return pane_lists_; }

signals:
    void iclick();
    void iDclick();

public slots:
    void itemClicked() { emit iclick(); }
    void DitemClicked() { emit iDclick(); }
    void change_show();

private:
    ManageNetObj* net_;
    std::list<UserInformation_Model> box_users_;
    std::list<DK_table_A*> pane_lists_;
    DK_table_A* selection_list_ = nullptr;
    int mode_ = 1;
    QWidget* column_ = nullptr;
    QVBoxLayout* column_layout_ = nullptr;
};

class DK_ShareSelectFrom : public DK_From_A {
    Q_OBJECT
public:
    enum Mode { kNewShare = 0, kChangeShare = 1 };
    // Who a granted account is (cache, friend list, server); false when nobody could say.
    using UserLookup = std::function<bool(const std::string&, UserInformation_Model&)>;

    // net: whose friend list is offered.
    DK_ShareSelectFrom(int width, int height, int share_mode, ManageNetObj* net, UserLookup lookup = {});

    void build_content() override;
    void set_path(const std::string& path);
    void set_permissions(const std::vector<FilePermission>& grants);
    void collect_permissions(std::vector<FilePermission>& out) const;

    int mode() const { return share_mode_; }
    std::string path() const { return share_path_; }
    Share_Left_List* left_list() const { return left_list_; }
    Share_Box* all_box() const { return all_box_; }
    Share_Box* browse_box() const { return browse_box_; }
    Share_Box* target_box() const { return target_box_; }
    My_button* all_button() const { return all_button_; }
    My_button* browse_button() const { return browse_button_; }
    QPushButton* ok_button() const { return ok_button_; }
    QLabel* hint_label() const { return hint_; }
    // The store-house chooser laid over the dialog, hidden until a folder is to be registered with a store house.
    Auto_Backup_Page__selectWarehouse* warehouse_chooser() const { return warehouse_chooser_; }

signals:
    // "确定" with at least one recipient: the browser carries the choice out (then the dialog closes).
    void share_confirmed(int mode);

public slots:
    void itemClicked();
    void DitemClicked() { itemClicked(); }
    void but_A_A_clicked();
    void but_B_B_clicked();
    void click_share();
    void click_close() { close(); }
    void click_A(int) {}
    void click_B(int) {}
    // The chooser's Cancel and OK: OK registers the folder through the local browser.
    void slot_cancel_create();
    void slot_create_store_file(QString path, QString store_house_id);

private:
    int share_mode_;
    ManageNetObj* net_;
    UserLookup lookup_;
    std::string share_path_;
    std::list<UserInformation_Model> friends_;
    Share_Left_List* left_list_ = nullptr;
    QLabel* hint_ = nullptr;
    Share_Box* all_box_ = nullptr;
    Share_Box* browse_box_ = nullptr;
    Share_Box* target_box_ = nullptr;
    My_button* all_button_ = nullptr;
    My_button* browse_button_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    Auto_Backup_Page__selectWarehouse* warehouse_chooser_ = nullptr;
};
