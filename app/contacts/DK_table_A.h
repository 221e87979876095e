#pragma once
// The list of people in the share pickers' left pane: a clickable header (arrow, group icon, title, count)
// over a one-column list of users with their pictures, online users first, each account once.

#include "core/records/UserInformation_Model.h"

#include <QLabel>
#include <QWidget>
#include <list>
#include <string>

class ManageNetObj;
class MY_QListView;
class QModelIndex;
class QStandardItemModel;

// The header bar of the lists and of the recipient boxes: a picture that reports a click on release.
class DK_tableBar : public QLabel {
    Q_OBJECT
public:
    explicit DK_tableBar(int look, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int look_;
};

class DK_table_A : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAccountRole = 1004;
    static constexpr int kExpandedHeight = 195;
    static constexpr int kCollapsedHeight = 31;

    // net: whose download list is read and who fetches missing pictures (may be null).
    explicit DK_table_A(ManageNetObj* net = nullptr);

    void set_mode(int mode);
    void set_title(const std::string& title);
    void finish_refresh();
    // The record of the current row; with no current row (or no match) the selection is unchanged and the
    // result false, so that nothing is ever given to a friend the user did not pick.
    bool selected_user(UserInformation_Model& out);
    bool is_expanded() const { return expanded_; }
    int entries() const { return entries_; }
    const std::list<UserInformation_Model>& held() const { return held_; }
    MY_QListView* view() const { return view_; }
    QStandardItemModel* model() const { return model_; }
    QLabel* count_label() const { return count_label_; }
    DK_tableBar* header() const { return header_; }

    // The picture file of an avatar address: the avatar folder and the address's last component; empty when
    // that component names no file.
    static QString avatar_file(const std::string& avatar);

signals:
    void iclick();
    void iDclick();
    void sinal_changeshow();
    void Sinal_show_now();

public slots:
    void setnewuserlist(const std::list<UserInformation_Model>& users);
    void show_now();
    void itemClicked(const QModelIndex& index);
    void changefather(const QModelIndex& index);
    void clockbar();
    void show_table();
    void unshow_table();

protected:
    void contextMenuEvent(QContextMenuEvent*) override {}

private:
    QPixmap picture_for(const UserInformation_Model& user);

    ManageNetObj* net_;
    int mode_ = 0;
    std::string title_;
    int entries_ = 0;
    bool expanded_ = false;
    std::list<UserInformation_Model> held_;
    UserInformation_Model selected_;
    DK_tableBar* header_ = nullptr;
    QLabel* arrow_ = nullptr;
    QLabel* group_icon_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* count_label_ = nullptr;
    MY_QListView* view_ = nullptr;
    QStandardItemModel* model_ = nullptr;
};
