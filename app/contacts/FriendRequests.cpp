#include "contacts/FriendRequests.h"

#include "core/Prompts.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTextEdit.h"

#include <QFocusEvent>
#include <QFont>
#include <QGridLayout>
#include <QPalette>
#include <QPixmap>
#include <array>

namespace {

constexpr std::size_t kTextMax = 1024;

std::string cut(const std::string& text)
{
    return text.size() > kTextMax ? text.substr(0, kTextMax) : text;
}

const char* const kNormalStyle =
    "QLineEdit{border-width:0;border-style:outset;background-color:transparent;color:#969696;}";
const char* const kFocusedStyle =
    "QLineEdit{border-width:0;border-style:outset;background-color:transparent;color:#000000;}";

} // namespace

AddFriendServices AddFriendServices::program(ManageNetObj* net, const DynamicLibrary* library)
{
    auto facade = [library] { return library != nullptr ? SYSTEM_DK(*library) : SYSTEM_DK(); };
    AddFriendServices s;
    s.own_record = [net] { return net != nullptr ? net->my_user_info_copy() : UserInformation_Model(); };
    s.account_exists = [facade](const std::string& account) {
        std::array<char, kTextMax + 1> buffer{};
        const std::string text = cut(account);
        std::copy(text.begin(), text.end(), buffer.begin());
        return facade().is_have_this_email(buffer.data()) != 0;
    };
    s.is_friend = [net](const std::string& account) {
        if (net == nullptr)
            return false;
        std::list<UserInformation_Model> copy;
        net->copy_friend_list(copy);
        for (const UserInformation_Model& f : copy)
            if (f.account() == account && f.friend_kind() == 2)
                return true;
        return false;
    };
    s.send_request = [facade](const std::string& own, const std::string& other, const std::string& note) {
        return facade().send_add_friend(cut(own), cut(other), note, 1);
    };
    s.count_request = [] {
        if (ProgramShell* shell = ProgramShell::current())
            shell->count_usage(ProgramShell::Usage::FriendRequest);
    };
    s.tell = [](const QString& text) { show_prompt({QStringLiteral("提示"), text, false}); };
    return s;
}

QString run_add_friend(const UserInformation_Model& selected, const AddFriendServices& services)
{
    const UserInformation_Model own = services.own_record();
    const std::string account = selected.account();
    if (account.empty())
        return QString();
    QString text;
    // Exact comparison: an account that differs in case is another account to the server.
    if (account == own.account()) {
        text = QStringLiteral("您不能添加自己为好友");
    } else if (!services.account_exists(cut(account))) {
        text = QStringLiteral("该用户不存在");
    } else if (services.is_friend(account)) {
        text = QStringLiteral("该用户已经是您的好友");
    } else {
        const int result = services.send_request(own.account(), account, own.nickname());
        services.count_request();
        text = result == 0 ? QStringLiteral("已向好友发出邀请信息") : QStringLiteral("添加好友失败");
    }
    services.tell(text);
    return text;
}

Eml_textLine::Eml_textLine(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnMinimumWidth(0, 30);
    edit_ = new C_DKLineEdit(this);
    edit_->setFixedWidth(271);
    QFont font = edit_->font();
    font.setPixelSize(12);
    edit_->setFont(font);
    grid->addWidget(edit_, 0, 1);
    connect(edit_, &C_DKLineEdit::signal_focusIn, this, &Eml_textLine::slot_focusIn);
    connect(edit_, &C_DKLineEdit::signal_focusOut, this, &Eml_textLine::slot_focusOut);
    set_background(false);
    edit_->setStyleSheet(QString::fromLatin1(kNormalStyle));
    show_placeholder();
}

void Eml_textLine::set_background(bool focused)
{
    focused_look_ = focused;
    QPalette p = palette();
    p.setBrush(QPalette::Window,
               QBrush(QPixmap(focused ? QStringLiteral(":/images/friendlist/sys_addfriend_eml_line_0.png")
                                      : QStringLiteral(":/images/friendlist/sys_addfriend_eml_line_1.png"))));
    setPalette(p);
}

void Eml_textLine::show_placeholder()
{
    edit_->setStyleSheet(QString::fromLatin1(kNormalStyle));
    if (number_ >= 1 && number_ <= 3)
        edit_->setText(QStringLiteral("好友") + QString::number(number_));
}

QString Eml_textLine::entered_text() const
{
    const QString text = edit_->text();
    return text.contains(QStringLiteral("好友")) ? QString() : text;
}

void Eml_textLine::slot_focusIn(QFocusEvent*)
{
    set_background(true);
    edit_->setStyleSheet(QString::fromLatin1(kFocusedStyle));
    if (edit_->text().contains(QStringLiteral("好友")))
        edit_->clear();
}

void Eml_textLine::slot_focusOut(QFocusEvent*)
{
    set_background(false);
    if (edit_->text().isEmpty())
        show_placeholder();
}
