#include "contacts/FriendTable.h"

#include "core/DOWN_URL_FILE.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"

#include <QFile>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <vector>

namespace {

const QString kOnlinePicture = QStringLiteral(":/images/sys_online.png");
const QString kOfflinePicture = QStringLiteral(":/images/sys_unline.png");

void stable_by_role(std::vector<UserInformation_Model>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const UserInformation_Model& a, const UserInformation_Model& b) {
        return a.role_code() > b.role_code();
    });
}

// The file name of an avatar address, or empty when it names no picture file (the address comes from the
// server: ".", ".." or a name with a separator must not reach the avatar folder).
QString friend_avatar_file_name(const std::string& avatar)
{
    const QString text = from_gbk(avatar);
    const int cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    const QString name = text.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return QString();
    return name;
}

} // namespace

std::list<UserInformation_Model> order_friend_records(const std::list<UserInformation_Model>& list,
                                                      const std::string& own_account)
{
    std::vector<UserInformation_Model> own;
    std::vector<UserInformation_Model> online;
    std::vector<UserInformation_Model> offline;
    for (const UserInformation_Model& r : list) {
        if (r.state() == 1 && r.account() == own_account)
            own.push_back(r);
        else if (r.state() == 1)
            online.push_back(r);
        else
            offline.push_back(r);
    }
    stable_by_role(online);
    stable_by_role(offline);
    std::list<UserInformation_Model> out(own.begin(), own.end());
    out.insert(out.end(), online.begin(), online.end());
    out.insert(out.end(), offline.begin(), offline.end());
    return out;
}

QStringList friend_menu_entries(const UserInformation_Model* selected, const std::string& own_ip,
                                const std::list<UserInformation_Model>& friends)
{
    QStringList entries;
    if (selected != nullptr) {
        if (selected->instance_id().empty()) {
            // Someone who asked to be a friend: the request is answered where the entry is shown.
            if (selected->friend_kind() == 0)
                entries << QStringLiteral("&接受好友请求") << QStringLiteral("&拒绝好友请求");
            entries << QStringLiteral("&删除好友");
            if (selected->friend_kind() == 2)
                entries << QStringLiteral("&聊天");
        } else if (selected->ip() != own_ip && selected->friend_kind() == 2) {
            entries << QStringLiteral("&聊天");
            const bool is_friend = std::any_of(friends.begin(), friends.end(), [&](const UserInformation_Model& f) {
                return f.account() == selected->account() && f.friend_kind() == 2;
            });
            entries << (is_friend ? QStringLiteral("&删除好友") : QStringLiteral("&加为好友"));
        }
    }
    entries << QStringLiteral("&刷新");
    return entries;
}

Friend_Table_Row::Friend_Table_Row(Father_Table* table)
    : Father_Table_Row(table)
{
    setFixedHeight(kHeight);
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnMinimumWidth(0, 59);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 36);

    avatar_ = new QLabel(this);
    avatar_->setFixedSize(kAvatar, kAvatar);
    grid->addWidget(avatar_, 0, 0, 2, 1, Qt::AlignCenter);

    auto* name_row = new QHBoxLayout;
    name_row->setContentsMargins(0, 0, 0, 0);
    name_row->setSpacing(0);
    name_ = new QLabel(this);
    name_->setMargin(4);
    name_->setTextFormat(Qt::PlainText);
    role_ = new QWidget(this);
    role_->setFixedSize(16, 16);
    name_row->addWidget(name_);
    name_row->addWidget(role_);
    unread_ = new QLabel(this);
    unread_->setMargin(4);
    unread_->setTextFormat(Qt::PlainText);
    unread_->setStyleSheet(QStringLiteral("color:#ff0000; font-weight:bold;"));
    unread_->hide();
    name_row->addWidget(unread_);
    name_row->addStretch(1);
    grid->addLayout(name_row, 0, 1);

    second_ = new QLabel(this);
    second_->setMargin(4);
    second_->setTextFormat(Qt::PlainText);
    second_->setStyleSheet(QStringLiteral("color:#adaaad"));
    grid->addWidget(second_, 1, 1);

    share_ = new My_button(3, this);
    share_->set_image_file(QStringLiteral(":/images/friendlist/sys_friendlist_sharefile.png"));
    share_->hide();
    grid->addWidget(share_, 0, 2, 2, 1, Qt::AlignCenter);
    connect(share_, &My_button::clicked, this, &Friend_Table_Row::slot_share_clicked);
    set_look(false);
}

void Friend_Table_Row::set_look(bool hovered)
{
    const int c = hovered ? 220 : 248;
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(c, c, c));
    setPalette(p);
    share_->setVisible(hovered);
}

QPixmap Friend_Table_Row::make_avatar(const UserInformation_Model& user)
{
    QString source = kOnlinePicture;
    QString local;
    const QString name = friend_avatar_file_name(user.avatar());
    if (!user.avatar().empty() && !name.isEmpty()) {
        local = DK_Stting().avatar_dir + name;
        ManageNetObj* net = static_cast<Friend_Table*>(table_)->network();
        const QString url = from_gbk(user.avatar());
        if (QFile::exists(local)) {
            if (net == nullptr || !net->is_downloading(url))
                source = local;
        } else {
            // Fetched in the background; a later rebuild shows it.
            auto* fetch = new DOWN_URL_FILE(net);
            fetch->downloadFile(url);
        }
    }

    QPixmap picture;
    const bool offline = user.state() == 0 && !user.account().empty();
    if (offline) {
        if (source == kOnlinePicture) {
            source = kOfflinePicture;
            picture.load(source);
        } else if (!picture.load(source + QLatin1Char('g'))) {
            QFile::remove(local);
            source = kOfflinePicture;
            picture.load(source);
        } else {
            source += QLatin1Char('g');
        }
    } else {
        if (!picture.load(source)) {
            if (source != kOnlinePicture)
                QFile::remove(local);
            source = kOnlinePicture;
            picture.load(source);
        }
        const std::string id = user.instance_id();
        badge_.clear();
        if (!id.empty() && !user.account().empty() && user.state() > 0) {
            const char last = id.back();
            if (last >= 'A' && last <= 'Z' && !picture.isNull()) {
                badge_ = QString(QLatin1Char(last));
                QPixmap circle(QStringLiteral(":/images/circle_bg.png"));
                if (circle.isNull()) {
                    circle = QPixmap(21, 21);
                    circle.fill(Qt::transparent);
                }
                circle = circle.scaled(21, 21);
                {
                    QPainter p(&circle);
                    QFont font;
                    font.setBold(true);
                    font.setPixelSize(15);
                    p.setFont(font);
                    p.setPen(Qt::white);
                    p.drawText(3, 15, badge_);
                }
                QPainter p(&picture);
                p.drawPixmap(38, 38, circle);
            }
        }
    }
    avatar_source_ = source;
    if (picture.isNull())
        return picture;
    return picture.scaled(kAvatar, kAvatar, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void Friend_Table_Row::show_user(const UserInformation_Model& user)
{
    user_ = user;
    const std::string role = user.role_code();
    role_icon_ = role == "3"   ? QStringLiteral(":/images/commons/role_company_owner.png")
                 : role == "2" ? QStringLiteral(":/images/commons/role_operate_master.png")
                               : QString();
    if (!role_icon_.isEmpty())
        role_->setStyleSheet(QStringLiteral("background:url(%1) no-repeat center;").arg(role_icon_));
    else
        role_->setStyleSheet(QString());
    name_->setText(from_gbk(user.nickname()));
    second_->setText(from_gbk(user.account().empty() ? user.ip() : user.account()));
    badge_.clear();
    avatar_picture_ = make_avatar(user);
    avatar_->setPixmap(avatar_picture_);
}

void Friend_Table_Row::set_unread(int count)
{
    unread_count_ = std::max(0, count);
    unread_->setText(QStringLiteral("%1条新消息").arg(unread_count_));
    unread_->setVisible(unread_count_ > 0);
}

void Friend_Table_Row::enterEvent(QEvent* event)
{
    Father_Table_Row::enterEvent(event);
    set_look(true);
}

void Friend_Table_Row::leaveEvent(QEvent* event)
{
    Father_Table_Row::leaveEvent(event);
    if (!is_selected())
        set_look(false);
}

void Friend_Table_Row::mousePressEvent(QMouseEvent* event)
{
    Father_Table_Row::mousePressEvent(event);
}

void Friend_Table_Row::mouseReleaseEvent(QMouseEvent* event)
{
    if (pressed_ && !ignores_mouse())
        emit Dclicked(this);
    Father_Table_Row::mouseReleaseEvent(event);
}

void Friend_Table_Row::mouseDoubleClickEvent(QMouseEvent*)
{
    if (ignores_mouse())
        return;
    selected_ = true;
    emit double_clicked(this);
}

void Friend_Table_Row::slot_share_clicked()
{
    if (ignores_mouse())
        return;
    emit share_clicked(this);
}

Friend_Table::Friend_Table(QWidget* parent, ManageNetObj* net)
    : Father_Table(parent)
    , net_(net)
{
}

ManageNetObj* Friend_Table::network() const
{
    if (net_ != nullptr)
        return net_;
    ProgramShell* shell = ProgramShell::current();
    return shell != nullptr ? shell->network() : nullptr;
}

QList<Friend_Table_Row*> Friend_Table::friend_rows() const
{
    QList<Friend_Table_Row*> out;
    for (Father_Table_Row* row : const_cast<Friend_Table*>(this)->rows())
        out << static_cast<Friend_Table_Row*>(row);
    return out;
}

Father_Table::FillJob Friend_Table::fill(int)
{
    ManageNetObj* net = network();
    if (net == nullptr)
        return {};
    // The copy is taken here, under the friend-list lock and briefly: the worker then needs nothing that the
    // main window's teardown could take away.
    auto copy = std::make_shared<std::list<UserInformation_Model>>();
    net->copy_friend_list(*copy);
    const std::string own = net->my_user_info_copy().account();
    return [copy, own]() -> std::any { return order_friend_records(*copy, own); };
}

void Friend_Table::take_fill(std::any data)
{
    if (auto* list = std::any_cast<std::list<UserInformation_Model>>(&data))
        queued_ = std::move(*list);
}

void Friend_Table::show_rows()
{
    std::puts("重新装载好友列表开始");
    selected_row_ = nullptr;
    share_row_ = nullptr;
    clear_rows();
    if (queued_.empty())
        return;
    int i = 0;
    for (const UserInformation_Model& record : queued_) {
        auto* row = new Friend_Table_Row(this);
        row->show_user(record);
        const auto unread = unread_.find(record.account());
        row->set_unread(unread != unread_.end() ? unread->second : 0);
        row->set_index(i++);
        rows().append(row);
        rows_box()->addWidget(row);
        connect(row, &Friend_Table_Row::Dclicked, this, &Friend_Table::slot_rowclick);
        connect(row, &Friend_Table_Row::double_clicked, this, &Friend_Table::slot_rowDclick);
        connect(row, &Friend_Table_Row::share_clicked, this, &Friend_Table::slot_share_clicked);
    }
    const int n = static_cast<int>(queued_.size());
    QString style;
    if (n <= 1)
        style = QStringLiteral("background:url(:/images/friendlist/sys_friendlist_show_0.png) no-repeat bottom; "
                               "background-color:#f8f8f8; ");
    else if (n <= 6)
        style = QStringLiteral("background:url(:/images/friendlist/sys_friendlist_show_1.png) no-repeat bottom; "
                               "background-color:#f8f8f8; ");
    else
        style = QStringLiteral("background-color:#f8f8f8; ");
    filler()->setStyleSheet(style);
    rows_box()->addWidget(filler(), 1);
    if (scroll_to_end_) {
        scroll_to_end_ = false;
        scroll_to_end();
    }
    std::puts("重新装载好友列表结束");
    std::fflush(stdout);
}

void Friend_Table::scroll_to_end()
{
    QScrollBar* bar = scroll_area()->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void Friend_Table::slot_rowclick(Friend_Table_Row* row)
{
    selected_row_ = row;
    selected_user_ = row->user();
}

void Friend_Table::slot_rowDclick(Friend_Table_Row* row)
{
    slot_rowclick(row);
    emit selectcilck();
}

void Friend_Table::slot_share_clicked(Friend_Table_Row* row)
{
    share_row_ = row;
    share_user_ = row->user();
    emit signal_share_selectcilck();
}

void Friend_Table::set_unread(std::map<std::string, int> by_friend)
{
    unread_ = std::move(by_friend);
    for (Friend_Table_Row* row : friend_rows()) {
        const auto found = unread_.find(row->user().account());
        row->set_unread(found != unread_.end() ? found->second : 0);
    }
}
