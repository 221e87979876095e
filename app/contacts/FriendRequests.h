#pragma once
// Asking another account to become a friend, and the e-mail entry line of the add-friend page.
//
// The add-friend chain checks the account, asks the call server whether it exists, refuses accounts that are
// already friends, sends the request, counts it and tells the user. Its steps reach the server, the friend
// list and the message boxes through AddFriendServices, so that tests can drive it without clicking.

#include "core/records/UserInformation_Model.h"

#include <QWidget>
#include <functional>
#include <string>

class C_DKLineEdit;
class DynamicLibrary;
class ManageNetObj;
class QFocusEvent;

struct AddFriendServices {
    // The signed-in user's record.
    std::function<UserInformation_Model()> own_record;
    // Whether the server knows the account (anything but a clear "no" counts as yes).
    std::function<bool(const std::string& account)> account_exists;
    // Whether the friend list holds the account as a confirmed friend (kind 2).
    std::function<bool(const std::string& account)> is_friend;
    // Friend operation 1; 0 when the request was handed on.
    std::function<int(const std::string& own, const std::string& other, const std::string& note)> send_request;
    std::function<void()> count_request;
    std::function<void(const QString& text)> tell;

    // The program's: the network manager, VL_cont (null: the program's own), the program shell's counter, a box
    // titled "提示".
    static AddFriendServices program(ManageNetObj* net, const DynamicLibrary* library = nullptr);
};

// Runs the chain for the selected record; returns the text shown, empty when nothing was shown.
QString run_add_friend(const UserInformation_Model& selected, const AddFriendServices& services);

// One e-mail line of the add-friend page: a placeholder "好友N" that clears on focus and never counts as input.
class Eml_textLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 23;

    explicit Eml_textLine(QWidget* parent = nullptr);

    void set_number(int number) { number_ = number; }
    int number() const { return number_; }
    void show_placeholder();
    // The typed text; empty while it holds the placeholder (or any text containing "好友").
    QString entered_text() const;
    C_DKLineEdit* edit() const { return edit_; }
    bool focused_look() const { return focused_look_; }

public slots:
    void slot_focusIn(QFocusEvent* event);
    void slot_focusOut(QFocusEvent* event);

private:
    void set_background(bool focused);

    C_DKLineEdit* edit_ = nullptr;
    int number_ = 0;
    bool focused_look_ = false;
};
