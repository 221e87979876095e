#pragma once
// The window in which the signed-in user edits the own profile (nickname, mobile number, address, avatar) and
// two switches: starting the program at log-on, and forgetting the remembered answer of the auto-sync dialog.
// It works on a copy of the own record until "确定" saves it through the facade and into the network manager.

#include "core/records/UserInformation_Model.h"
#include "toolkit/DK_From_A.h"

#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class C_Icon_Label_A;
class DK_Stting;
class DynamicLibrary;
class ManageNetObj;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class UserInformation : public DK_From_A {
    Q_OBJECT
public:
    // Byte limits of the UTF-8 texts the server keeps: a text must stay below them.
    static constexpr int kNicknameLimit = 20;
    static constexpr int kMobileLimit = 20;
    static constexpr int kAddressLimit = 50;

    // net: the network manager whose own record and settings the window uses; null for the main window's.
    UserInformation(int width, int height, QWidget* parent, ManageNetObj* net = nullptr);
    ~UserInformation() override;

    void build_content() override;
    void reload_avatar(const std::string& avatar);

    // The change-avatar dialog belongs to the main window's subsystem, which installs how to make one (550 ×
    // 550, for the record, with this window as opener); without it the button does nothing.
    using ChangeHeadFactory = std::function<DK_From_A*(const UserInformation_Model&, UserInformation*)>;
    static void set_change_head_factory(ChangeHeadFactory factory);

    // The facade's library for the save (tests); by default the one the program loaded.
    void use_library(const DynamicLibrary* library) { library_ = library; }

    // "#" and "," separate the server's reply texts: an address keeps them as "*" and "，".
    static QString address_for_server(QString address);
    // The warning for texts the server cannot keep, or empty when all fit.
    static QString check_lengths(const QString& nickname, const QString& mobile, const QString& address);

    const UserInformation_Model& record() const { return record_; }
    QLineEdit* nickname_edit() const { return nickname_; }
    QLineEdit* mobile_edit() const { return mobile_; }
    QLineEdit* email_edit() const { return email_; }
    QLineEdit* address_edit() const { return address_; }
    QCheckBox* autostart_box() const { return autostart_; }
    QCheckBox* forget_sync_box() const { return forget_sync_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }
    QLabel* avatar_label() const { return avatar_; }
    const QList<C_Icon_Label_A*>& navigation_items() const { return nav_items_; }

signals:
    // The own avatar text changed; the title bar shows the new picture.
    void avatar_changed(const QString& avatar);

public slots:
    void showChangeHead();
    void changeIformation();
    void m_close_ss();
    void click_come(int page);
    void settingChangeautostart(bool);
    void Slot_cancel_remember_auto_sync_setting(bool);

private:
    DK_Stting* settings();
    void show_avatar(const std::string& avatar);
    void fill_from_record();

    ManageNetObj* net_;
    const DynamicLibrary* library_ = nullptr;
    std::unique_ptr<DK_Stting> own_settings_;
    UserInformation_Model record_;
    QList<C_Icon_Label_A*> nav_items_;
    QPointer<DK_From_A> change_head_;

    QWidget* page_ = nullptr;
    QLabel* avatar_ = nullptr;
    QPushButton* change_head_button_ = nullptr;
    QLineEdit* nickname_ = nullptr;
    QLineEdit* mobile_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* address_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QCheckBox* forget_sync_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
