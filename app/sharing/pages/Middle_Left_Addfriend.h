#pragma once
// The add-friend page of the right-hand panel: up to three e-mail accounts and one message, sent as friend
// requests through the call server. The requests go out on a worker; the outcome is shown when they are done.

#include "core/records/UserInformation_Model.h"

#include <QFocusEvent>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class C_DKTextEdit;
class Eml_textLine;
class My_button;

// What one click on the send button asks for, worked out from the page's texts and the friend list.
struct FriendRequestPlan {
    enum Outcome { NotSignedIn, Send };
    Outcome outcome = NotSignedIn;
    std::string own_account;    // lower-cased, 8-bit
    std::string message;        // lower-cased, 8-bit
    bool message_too_long = false;
    // No line holds any text: the user is asked for an address rather than told that one is wrong.
    bool nothing_entered = true;
    std::vector<std::string> addresses; // in line order, lower-cased and with blanks normalised, 8-bit
};

// lines: the three lines' entered texts (empty for a line that shows its placeholder).
FriendRequestPlan plan_friend_requests(const UserInformation_Model& own, const QString& message,
                                       const QStringList& lines, const std::list<UserInformation_Model>& friends);

// The form an address must have (after lower-casing and normalising its blanks).
bool is_friend_address(const QString& address);

class Middle_Left_Addfriend : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMessageLimit = 198; // bytes of UTF-8

    struct Services {
        std::function<UserInformation_Model()> own_record;
        std::function<std::list<UserInformation_Model>()> friend_list;
        // Runs on a worker: friend operation 1; 0 when the call server took the request.
        std::function<int(const std::string& own, const std::string& to, const std::string& message)> send;
        std::function<void()> count_request;
        std::function<void(const QString& text)> tell;
        // The friends page scrolls to its end after its next reload, and reloads.
        std::function<void()> refresh_friends;
        std::function<void(int page)> switch_page;
        std::function<void()> open_site;
        // The program's: the shell's network manager, counter and pages, VL_cont, boxes titled "提示".
        static Services program();
    };

    explicit Middle_Left_Addfriend(QWidget* parent = nullptr);
    Middle_Left_Addfriend(QWidget* parent, Services services);
    ~Middle_Left_Addfriend() override;

    Eml_textLine* line(int number) const { return number >= 1 && number <= 3 ? lines_[number - 1] : nullptr; }
    C_DKTextEdit* message_box() const { return message_; }
    My_button* send_button() const { return send_; }
    My_button* site_button() const { return site_; }
    My_button* back_button() const { return back_; }
    // Sends whose outcome has not come back yet.
    int sends_running() const;

public slots:
    void slot_sendaddfriend();
    void slot_open_url();
    void slot_gotosharelist();
    void slot_focusIn(QFocusEvent*) {}
    void slot_focusOut(QFocusEvent*) {}

private:
    struct Link;
    void build();
    void show_outcome(int asked, int taken);

    Services services_;
    std::shared_ptr<Link> link_;
    Eml_textLine* lines_[3] = {};
    C_DKTextEdit* message_ = nullptr;
    My_button* send_ = nullptr;
    My_button* site_ = nullptr;
    My_button* back_ = nullptr;
};
