#pragma once
// The members of one share's discussion: the sharer first, then every follower the server lists, each row
// with avatar, nickname and account. The follower list is reloaded by every fill, off the GUI thread. Also the
// picture-left, text-right button of the discussion window's top bar.

#include "core/records/NetShareFile.h"
#include "core/records/UserInformation_Model.h"
#include "messaging/discussion/DiscussionServices.h"
#include "toolkit/Father_Button_Text.h"
#include "toolkit/Father_Table.h"

#include <list>
#include <mutex>
#include <string>

class QGridLayout;
class QLabel;

class ShareMember_Model : public UserInformation_Model {
public:
    ShareMember_Model() = default;
    // right: 0 the sharer, else the follower's right; -1 none given.
    ShareMember_Model(const std::string& account, int right, const std::function<void(UserInformation_Model&)>& fill_user);
    void load_user(const std::function<void(UserInformation_Model&)>& fill_user);
    int right() const { return right_; }

private:
    int right_ = -1;
};

class Small_Friend_Table : public Father_Table {
    Q_OBJECT
public:
    Small_Friend_Table(NetShareFile share, DiscussionServices services);

    // Any thread: the nickname of the first member with that account; empty when none has it.
    std::string nickname_of(const std::string& account);
    std::list<ShareMember_Model> members();

    // The members of a share as a fill finds them: the sharer first, once, then the followers in order.
    static std::list<ShareMember_Model> members_of(NetShareFile share, const DiscussionServices& services);

protected:
    FillJob fill(int argument) override;
    void take_fill(std::any data) override;
    void show_rows() override;

private:
    std::mutex member_lock_;
    std::list<ShareMember_Model> members_;
    NetShareFile share_;
    DiscussionServices services_;
};

class Small_Friend_Table_Row : public Father_Table_Row {
    Q_OBJECT
public:
    explicit Small_Friend_Table_Row(Father_Table* table);
    // How the row fetches a picture it does not have yet; set before set_member.
    void set_avatar_services(const DiscussionServices& services) { services_ = services; }
    void set_member(ShareMember_Model member);
    const ShareMember_Model& member() const { return member_; }
    QLabel* nickname_label() const { return nickname_; }
    QString avatar_path() const { return avatar_path_; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Member rows are never pressed, clicked or selected.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ShareMember_Model member_;
    QGridLayout* grid_ = nullptr;
    QWidget* avatar_ = nullptr;
    QLabel* nickname_ = nullptr;
    QLabel* account_ = nullptr;
    QString avatar_path_;
    DiscussionServices services_;
};

class Leftbutton_Righttext : public Father_Button_Text {
    Q_OBJECT
public:
    Leftbutton_Righttext(int frames, const QString& picture, const QString& text);
    void build() override;
};
