#pragma once
// The friend list pane of the friends page: the tab strip above it (Friend_Bar), and the pane itself with its
// table, its double-click chat, share button, and the context menu's chat, delete, add and refresh.

#include "contacts/FriendRequests.h"
#include "core/records/UserInformation_Model.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

class Friend_Table;
class ProgramShell;
class ManageNetObj;
class My_button;
class NetWorkFrom;
class QAction;
class QMenu;
class QVBoxLayout;

class One_Bar : public QWidget {
    Q_OBJECT
public:
    One_Bar(int id, const QString& picture, QWidget* parent = nullptr);
    void show_frame(int n);
    void set_clickable(bool on);
    My_button* button() const { return button_; }

signals:
    void signal_select(int id);

private:
    int id_;
    My_button* button_ = nullptr;
};

class Friend_Bar : public QWidget {
    Q_OBJECT
public:
    explicit Friend_Bar(QWidget* parent = nullptr);
    One_Bar* tab() const { return tab_; }

signals:
    void signal_select(int id);

public slots:
    void slot_click_id(int id) { emit signal_select(id); }

private:
    One_Bar* tab_ = nullptr;
};

class ParentShowUser : public QWidget {
    Q_OBJECT
public:
    ParentShowUser(ProgramShell* shell, NetWorkFrom* page, ManageNetObj* net = nullptr);

    // Refills the table from the friend list on a worker; the rows follow on the GUI thread.
    void reload_table();
    Friend_Table* table() const { return table_; }
    ManageNetObj* network() const;

protected:
    void build_table();

    ProgramShell* shell_;
    NetWorkFrom* page_;
    ManageNetObj* net_;
    QVBoxLayout* box_ = nullptr;
    Friend_Table* table_ = nullptr;
};

class MixShowUser : public ParentShowUser {
    Q_OBJECT
public:
    // The friend workers' entry: (type, own account, friend account, note, and three more texts).
    using FriendWorker = std::function<void(int, std::string, std::string, std::string, std::string, std::string,
                                            std::string)>;
    // Asks whether the friend (account text) is to be deleted.
    using DeleteQuestion = std::function<bool(const QString& account)>;
    // Asks how to answer the friend request of the account: kAccept, kRefuse or 0 (not now).
    using RequestQuestion = std::function<int(const QString& account)>;
    static constexpr int kAccept = 1; // the friend worker's type that accepts
    static constexpr int kRefuse = 3; // and the one that ends a friendship, or refuses one
    // Opens a chat (kind 0) or the friend's shares (kind 1).
    using ChatOpener = std::function<void(const UserInformation_Model& friend_record, int kind)>;

    MixShowUser(ProgramShell* shell, NetWorkFrom* page, ManageNetObj* net = nullptr);
    ~MixShowUser() override;

    // The main window installs its friend worker (started on a detached thread by the pane); until then a
    // confirmed delete does nothing.
    static void set_friend_worker(FriendWorker worker);
    void set_delete_question(DeleteQuestion question) { question_ = std::move(question); }
    void set_request_question(RequestQuestion question) { request_question_ = std::move(question); }
    void set_chat_opener(ChatOpener opener) { chat_ = std::move(opener); }
    void set_add_friend_services(AddFriendServices services) { add_services_ = std::move(services); }

    // The entries the context menu offers now, "&刷新" last.
    QStringList menu_entries() const;
    QMenu* menu() const { return menu_; }

public slots:
    void gotochitchat() { open_chat(0); }
    void gotochitchat_share() { open_chat(1); }
    void addfriend();
    void m_refresh();
    void delfriend();
    void accept_request() { answer_request(kAccept); }
    void refuse_request() { answer_request(kRefuse); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void open_chat(int kind);
    // Accepts or refuses the selected entry's friend request (an unconfirmed entry only).
    void answer_request(int type);
    void start_friend_worker(int type, const std::string& other, const std::string& note);
    QAction* action(QAction*& slot, const QString& text, void (MixShowUser::*handler)());

    QAction* refresh_action_ = nullptr;
    QAction* delete_action_ = nullptr;
    QAction* add_action_ = nullptr;
    QAction* chat_action_ = nullptr;
    QAction* accept_action_ = nullptr;
    QAction* refuse_action_ = nullptr;
    QMenu* menu_ = nullptr;
    DeleteQuestion question_;
    RequestQuestion request_question_;
    ChatOpener chat_;
    AddFriendServices add_services_;
};
