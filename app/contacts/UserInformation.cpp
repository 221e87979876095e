/*
 * Shows the user's own record for editing, together with two program settings. The constructor
 * copies the record from the network manager, builds the widgets, fills them and only then
 * connects the check boxes. Confirming checks the texts, writes them to the window's copy, sends
 * that copy to the server on a detached thread and merges the edited fields into the manager's
 * record. The check boxes and a new avatar take effect at once, without the confirm button.
 */
#include "contacts/UserInformation.h"

#include "TextHelpers.h"
#include "core/ProgramShell.h"
#include "core/Prompts.h"
#include "toolkit/WidgetHelpers.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/SystemServices.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/LocalCodePage.h"
#include "toolkit/C_Icon_Label_A.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <thread>

namespace {

UserInformation::ChangeHeadFactory& change_head_factory()
{
    static UserInformation::ChangeHeadFactory factory;
    return factory;
}

const char* const kSectionStyle = "color: rgb(173,173,173);border:0px;border-bottom:1px solid lightgray;";

// Record texts are in the local code page, so they pass through UTF-8 on the way to a QString;
// to_local_block goes the other way.
QString from_local(const std::string& text)
{
    return QString::fromStdString(local_to_utf8(text));
}

// The 8-bit text as the 1025-byte buffers of the record keep it: at most 1024 bytes.
std::string to_local_block(const QString& text)
{
    // Converted before it is cut, because the limit counts bytes of the local encoding and not
    // characters.
    const std::string local = utf8_to_local(text.toStdString());
    char buffer[kBlockSize];
    bounded_append(buffer, local.c_str(), sizeof buffer);
    return buffer;
}

QLabel* field_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setFixedWidth(70);
    return label;
}

} // namespace

void UserInformation::set_change_head_factory(ChangeHeadFactory factory)
{
    change_head_factory() = std::move(factory);
}

UserInformation::UserInformation(int width, int height, QWidget* parent, ManageNetObj* net)
    : DK_From_A(width, height, parent)
    , net_(net)
{
    if (net_ == nullptr) {
        ProgramShell* shell = ProgramShell::current();
        net_ = shell != nullptr ? shell->network() : nullptr;
    }
    // A copy: edits stay in this window until changeIformation writes them back.
    if (net_ != nullptr)
        record_ = net_->my_user_info_copy();
    // Must come first, as fill_from_record writes into the widgets made here.
    build_content();
    if (record_.state() != 0)
        fill_from_record();

    // Signals only after the boxes have their first state: setting them is no user's choice.
    autostart_->setChecked(autostart_is_enabled());
    DK_Stting* setting = settings();
    // The box means “forget”, so it is the inverse of the stored choice: with 1 it is clear and
    // can be ticked, with 0 it is ticked and disabled, as nothing is left to forget.
    const bool remembered = setting != nullptr && setting->auto_sync_choice() >= 1;
    forget_sync_->setChecked(!remembered);
    forget_sync_->setEnabled(remembered);
    connect(autostart_, &QCheckBox::toggled, this, &UserInformation::settingChangeautostart);
    connect(forget_sync_, &QCheckBox::toggled, this, &UserInformation::Slot_cancel_remember_auto_sync_setting);
    click_come(1);
}

UserInformation::~UserInformation()
{
    delete change_head_;
}

void UserInformation::build_content()
{
    auto* row = new QHBoxLayout;
    clear_hbox_spacing(row);
    content->setLayout(row);

    // Left: the navigation panel with its one item, shown selected (the window's only page), so that the column
    // does not stand empty.
    auto* left = new QWidget;
    left->setFixedWidth(125);
    set_widget_background(left, QStringLiteral(":/images/sys_userinformation_left_bg.png"), 0);
    auto* left_box = new QVBoxLayout;
    clear_vbox_spacing(left_box);
    left->setLayout(left_box);
    auto* item = new C_Icon_Label_A(QStringLiteral("个人信息"), left, 1);
    item->select();
    left_box->addWidget(item);
    left_box->addStretch(1);
    if (record_.state() != 0)
        nav_items_.append(item);
    row->addWidget(left);

    // Right: the personal information page.
    page_ = new QWidget;
    auto* grid = new QGridLayout;
    grid->setContentsMargins(20, 12, 20, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    page_->setLayout(grid);
    row->addWidget(page_, 1);

    auto* avatar_box = new QWidget;
    avatar_box->setFixedSize(145, 120);
    set_widget_background(avatar_box, QStringLiteral(":/images/information_head_bg.png"), 0);
    auto* frame = new QLabel(avatar_box);
    frame->setGeometry(38, 10, 68, 68);
    frame->setPixmap(QPixmap(QStringLiteral(":/images/user_hade.png")));
    avatar_ = new QLabel(avatar_box);
    // The 60 by 60 picture sits in the 68 by 68 frame with 4 pixels on each side: 42 - 38 and 14 -
    // 10. Scaling fits any picture to that square.
    avatar_->setGeometry(42, 14, 60, 60);
    avatar_->setScaledContents(true);
    avatar_->setPixmap(QPixmap(QStringLiteral(":/images/sys_avtarDefault.png")));
    change_head_button_ = new QPushButton(QStringLiteral("修改头像"), avatar_box);
    change_head_button_->setGeometry(37, 86, 70, 24);
    connect(change_head_button_, &QPushButton::clicked, this, &UserInformation::showChangeHead);
    grid->addWidget(avatar_box, 0, 0, 3, 1, Qt::AlignTop);

    nickname_ = new QLineEdit(QStringLiteral("小瓦"));
    mobile_ = new QLineEdit(QStringLiteral("13800000000"));
    email_ = new QLineEdit(QStringLiteral("user@example.com"));
    // This box shows the account, and changeIformation reads it back as the account, so it must
    // not be editable.
    email_->setEnabled(false);
    address_ = new QLineEdit(QStringLiteral("北京市海淀区"));
    auto* fields = new QGridLayout;
    fields->setVerticalSpacing(10);
    // Two wide spaces stretch the two-character label to four characters, so that its colon lines
    // up with the labels below.
    fields->addWidget(field_label(QStringLiteral("昵\u3000\u3000称 :")), 0, 0);
    fields->addWidget(nickname_, 0, 1);
    fields->addWidget(field_label(QStringLiteral("联系手机 :")), 1, 0);
    fields->addWidget(mobile_, 1, 1);
    fields->addWidget(field_label(QStringLiteral("电子邮箱 :")), 2, 0);
    fields->addWidget(email_, 2, 1);
    grid->addLayout(fields, 0, 1, 3, 1, Qt::AlignTop);

    auto* section = new QLabel(QStringLiteral("配送信息"));
    section->setStyleSheet(QString::fromLatin1(kSectionStyle));
    grid->addWidget(section, 3, 0, 1, 2);
    auto* line = new QLabel;
    line->setFixedHeight(1);
    line->setStyleSheet(QString::fromLatin1(kSectionStyle));
    grid->addWidget(line, 4, 0, 1, 2);

    auto* address_row = new QHBoxLayout;
    address_row->addWidget(field_label(QStringLiteral("地\u3000\u3000址 :")));
    address_row->addWidget(address_, 1);
    grid->addLayout(address_row, 5, 0, 1, 2);

    autostart_ = new QCheckBox(QStringLiteral("开机启动"));
    forget_sync_ = new QCheckBox(QStringLiteral("取消记住自动同步设定"));
    grid->addWidget(autostart_, 6, 0, 1, 2);
    grid->addWidget(forget_sync_, 7, 0, 1, 2);
    grid->setRowStretch(8, 1);

    ok_ = new QPushButton(QStringLiteral("确定"));
    cancel_ = new QPushButton(QStringLiteral("取消"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 9, 0, 1, 2);
    connect(ok_, &QPushButton::clicked, this, &UserInformation::changeIformation);
    connect(cancel_, &QPushButton::clicked, this, &UserInformation::m_close_ss);
}

void UserInformation::fill_from_record()
{
    nickname_->setText(from_local(record_.nickname()));
    mobile_->setText(from_local(record_.mobile()));
    email_->setText(from_local(record_.account()));
    // The department field of the record carries the address, here and when saving.
    address_->setText(from_local(record_.department()));
    show_avatar(record_.avatar());
}

void UserInformation::show_avatar(const std::string& avatar)
{
    // Only the file name counts: “x/y/a.png” is looked up as “a.png” in the avatar folder. An
    // empty name or a file that does not load gives the default picture.
    const QString name = QFileInfo(from_local(avatar)).fileName();
    QPixmap picture;
    if (name.isEmpty() || !picture.load(DK_Stting().avatar_dir + name))
        picture.load(QStringLiteral(":/images/sys_avtarDefault.png"));
    avatar_->setPixmap(picture);
}

DK_Stting* UserInformation::settings()
{
    // The manager's settings win as soon as they exist, even if the file was read here before. The
    // pointer stays owned by the manager or by own_settings_, so callers must not delete it.
    if (net_ != nullptr && net_->get_setting() != nullptr)
        return net_->get_setting();
    // Before the network manager has its settings: the file itself.
    if (!own_settings_) {
        own_settings_ = std::make_unique<DK_Stting>();
        own_settings_->readsetting();
    }
    return own_settings_.get();
}

// “A#1,B” becomes “A*1，B”. The wide comma takes three bytes in UTF-8 instead of one, so the length
// check has to run on the result, as changeIformation does.
QString UserInformation::address_for_server(QString address)
{
    address.replace(QLatin1Char('#'), QLatin1Char('*'));
    address.replace(QLatin1Char(','), QChar(0xFF0C));
    return address;
}

// Limits count UTF-8 bytes, of which a common Chinese character uses three, and a text that
// reaches its limit is already refused. The first text that is too long decides the message; an
// empty result means all three fit.
QString UserInformation::check_lengths(const QString& nickname, const QString& mobile, const QString& address)
{
    if (nickname.toUtf8().size() >= kNicknameLimit)
        return QStringLiteral("昵称信息过长，请修改");
    if (mobile.toUtf8().size() >= kMobileLimit)
        return QStringLiteral("联系手机信息过长，请修改");
    if (address.toUtf8().size() >= kAddressLimit)
        return QStringLiteral("地址信息过长，请修改");
    return {};
}

void UserInformation::showChangeHead()
{
    delete change_head_;
    if (!change_head_factory())
        return;
    change_head_ = change_head_factory()(record_, this);
    if (change_head_ == nullptr)
        return;
    change_head_->set_title(QStringLiteral("修改头像"));
    change_head_->show();
}

void UserInformation::changeIformation()
{
    const QString account = email_->text();
    const QString nickname = nickname_->text();
    const QString mobile = mobile_->text();
    const QString address = address_for_server(address_->text());
    const QString warning = check_lengths(nickname, mobile, address);
    // Nothing has been changed yet, so a warning leaves the record as it was and the window open.
    if (!warning.isEmpty()) {
        show_prompt({QStringLiteral("警告"), warning, false, MessageKind::Warning, this});
        return;
    }

    record_.set_account(to_local_block(account));
    record_.set_nickname(to_local_block(nickname));
    record_.set_mobile(to_local_block(mobile));
    record_.set_department(to_local_block(address));

    // The server call waits on the network: a worker of its own, whose result nobody waits for.
    const DynamicLibrary* library = library_;
    // The thread gets its own copy and the library pointer, not this window, which close() below
    // may end first. The library itself must outlive the call.
    const UserInformation_Model sent = record_;
    std::thread([library, sent] {
        const SYSTEM_DK facade = library != nullptr ? SYSTEM_DK(*library) : SYSTEM_DK();
        facade.set_user_info(sent);
    }).detach();

    if (net_ != nullptr) {
        // Starts from the manager's current record and replaces three fields, so anything else
        // that changed since the window opened is kept.
        UserInformation_Model own = net_->my_user_info_copy();
        own.set_nickname(record_.nickname());
        own.set_mobile(record_.mobile());
        own.set_department(record_.department());
        net_->set_my_user_info(own);
    }
    show_prompt({QStringLiteral("保存"), QStringLiteral("个人信息保存成功"), false, MessageKind::Information, this});
    // The program refreshes its views of the own record: data-refresh code 20.
    if (ProgramShell* shell = ProgramShell::current())
        shell->request_data_refresh(20);
    close();
}

void UserInformation::m_close_ss()
{
    close();
}

void UserInformation::click_come(int page)
{
    // Any number but 2 counts as 1.
    const int id = page == 2 ? 2 : 1;
    for (C_Icon_Label_A* item : nav_items_) {
        if (item->id() == id)
            item->select();
        else
            item->unselect();
    }
    // The one page serves both numbers.
    page_->show();
}

void UserInformation::settingChangeautostart(bool)
{
    if (autostart_->isChecked())
        autostart_enable();
    else
        autostart_disable();
    // What the entry now says, not what was asked.
    const QSignalBlocker block(autostart_);
    // If the system refused the change, this flips the box back; without the blocker that would
    // emit toggled and run this slot again.
    autostart_->setChecked(autostart_is_enabled());
}

void UserInformation::Slot_cancel_remember_auto_sync_setting(bool)
{
    DK_Stting* setting = settings();
    if (setting == nullptr)
        return;
    setting->set_auto_sync_choice(0);
    setting->writesetting();
    // The box is locked only once the choice reads as forgotten. Its signal is blocked because
    // setChecked would otherwise start the slot again if the box was clear.
    if (setting->auto_sync_choice() <= 0) {
        const QSignalBlocker block(forget_sync_);
        forget_sync_->setChecked(true);
        forget_sync_->setEnabled(false);
    }
}

void UserInformation::reload_avatar(const std::string& avatar)
{
    char buffer[1024];
    bounded_append(buffer, avatar.c_str(), sizeof buffer);
    const std::string text = buffer;
    // The window's copy, the manager's record and the picture are updated before the signal, so a
    // receiver that asks the manager finds the new avatar.
    record_.set_avatar(text);
    if (net_ != nullptr) {
        UserInformation_Model own = net_->my_user_info_copy();
        own.set_avatar(text);
        net_->set_my_user_info(own);
    }
    show_avatar(text);
    emit avatar_changed(from_local(text));
}
