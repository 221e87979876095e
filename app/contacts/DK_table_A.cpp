#include "contacts/DK_table_A.h"

#include "core/DOWN_URL_FILE.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "toolkit/MY_QListView.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QUrl>

namespace {
const char* const kOnline = ":/images/sys_online.png";
const char* const kOffline = ":/images/sys_unline.png";
const char* const kPrinterGroup = ":/images/printer/group_in_printer.png";
} // namespace

DK_tableBar::DK_tableBar(int look, QWidget* parent)
    : QLabel(parent)
    , look_(look)
{
    if (look_ == 1)
        setStyleSheet(QStringLiteral("background-image:url(:/images/new_share_left_A_top.png);"));
}

void DK_tableBar::mousePressEvent(QMouseEvent* event) { event->accept(); }

void DK_tableBar::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    emit clicked();
}

DK_table_A::DK_table_A(ManageNetObj* net)
    : net_(net)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowMinimumHeight(0, 25);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 6);
    grid->setColumnMinimumWidth(0, 25);
    grid->setColumnStretch(1, 1);

    header_ = new DK_tableBar(1, this);
    auto* bar = new QGridLayout(header_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->setAlignment(Qt::AlignLeft);
    arrow_ = new QLabel(header_);
    arrow_->setFixedSize(23, 23);
    arrow_->setPixmap(QPixmap(QStringLiteral(":/images/sys_lan_group_point.png")));
    group_icon_ = new QLabel(header_);
    group_icon_->setFixedSize(23, 23);
    group_icon_->setPixmap(QPixmap(QStringLiteral(":/images/sys_lan_lanFriends.png")));
    title_label_ = new QLabel(QStringLiteral("局域网成员"), header_);
    count_label_ = new QLabel(QStringLiteral("[10/10]"), header_);
    bar->addWidget(arrow_, 0, 0);
    bar->addWidget(group_icon_, 0, 1);
    bar->addWidget(title_label_, 0, 2);
    bar->addWidget(count_label_, 0, 3);
    bar->setColumnMinimumWidth(0, 25);
    bar->setColumnMinimumWidth(1, 25);
    bar->setColumnStretch(2, 1);
    bar->setColumnMinimumWidth(3, 30);
    bar->setColumnMinimumWidth(4, 5);
    grid->addWidget(header_, 0, 0, 1, 2);

    view_ = new MY_QListView(this);
    view_->setLayoutMode(QListView::SinglePass);
    view_->setMovement(QListView::Static);
    view_->setStyleSheet(QStringLiteral("background-color: rgb(192,192,192);margin:0;border:0; padding-top:0px; "
                                        "padding-right:0px; padding-left:23px; padding-bottom:0px;"));
    model_ = new QStandardItemModel(this);
    view_->setModel(model_);
    grid->addWidget(view_, 1, 0, 1, 2);

    auto* strip = new QLabel(this);
    strip->setMargin(0);
    strip->setFixedHeight(6);
    strip->setStyleSheet(QStringLiteral("background-image:url(:/images/new_share_left_B.png)"));
    grid->addWidget(strip, 2, 0, 1, 2);

    connect(view_, &QListView::clicked, this, &DK_table_A::itemClicked);
    connect(view_, &QListView::doubleClicked, this, &DK_table_A::changefather);
    connect(this, &DK_table_A::Sinal_show_now, this, &DK_table_A::show_now, Qt::DirectConnection);
    connect(header_, &DK_tableBar::clicked, this, &DK_table_A::clockbar);
    unshow_table();
}

void DK_table_A::set_mode(int mode)
{
    mode_ = mode;
    if (mode == 0)
        group_icon_->setPixmap(QPixmap(QStringLiteral(":/images/sys_lan_otherFriends.png")));
}

void DK_table_A::set_title(const std::string& title)
{
    title_ = title;
    title_label_->setText(from_gbk(title));
}

void DK_table_A::finish_refresh() { emit Sinal_show_now(); }

void DK_table_A::setnewuserlist(const std::list<UserInformation_Model>& users)
{
    held_.clear();
    std::list<UserInformation_Model> online;
    std::list<UserInformation_Model> offline;
    for (const UserInformation_Model& user : users) {
        bool seen = false;
        for (const auto* part : {&online, &offline})
            for (const UserInformation_Model& kept : *part)
                seen = seen || kept.account() == user.account();
        if (seen)
            continue;
        if (user.state() != 0)
            online.push_front(user);
        else
            offline.push_back(user);
    }
    held_.splice(held_.end(), online);
    held_.splice(held_.end(), offline);
}

QString DK_table_A::avatar_file(const std::string& avatar)
{
    const QString name = QUrl(from_gbk(avatar)).fileName(QUrl::FullyDecoded);
    // Text from the server: a name that is no plain file name must not lead to a file being deleted.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return DK_Stting().avatar_dir + name;
}

QPixmap DK_table_A::picture_for(const UserInformation_Model& user)
{
    const QString online_picture = QString::fromLatin1(kOnline);
    QString candidate = online_picture;
    if (user.avatar() == "images/printer/group_in_printer.png") {
        candidate = QString::fromLatin1(kPrinterGroup);
    } else if (!user.avatar().empty()) {
        const QString file = avatar_file(user.avatar());
        const QString address = from_gbk(user.avatar());
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            if (net_ == nullptr || !net_->is_downloading(address))
                candidate = file;
        } else if (!file.isEmpty()) {
            AvatarFetcher::fetch(address, nullptr, net_);
        }
    }
    QPixmap picture;
    if (user.state() != 0) {
        if (!picture.load(candidate)) {
            if (candidate != online_picture)
                QFile::remove(candidate);
            picture.load(online_picture);
        }
        return picture;
    }
    if (candidate == online_picture) {
        picture.load(QString::fromLatin1(kOffline));
    } else if (candidate == QString::fromLatin1(kPrinterGroup)) {
        picture.load(candidate);
    } else if (!picture.load(candidate + QLatin1Char('g'))) {
        QFile::remove(candidate);
        picture.load(QString::fromLatin1(kOffline));
    }
    return picture;
}

void DK_table_A::show_now()
{
    entries_ = 0;
    model_->clear();
    for (const UserInformation_Model& user : held_) {
        auto* item = new QStandardItem(QString());
        item->setData(QIcon(picture_for(user)), Qt::DecorationRole);
        item->setData(from_gbk(user.nickname()), Qt::EditRole);
        item->setData(from_gbk(user.account()), Qt::ToolTipRole);
        item->setData(from_gbk(user.nickname()), 1000);
        item->setData(from_gbk(user.ip()), 1001);
        item->setData(from_gbk(user.instance_id()), 1002);
        item->setData(from_gbk(user.mobile()), 1003);
        item->setData(from_gbk(user.account()), kAccountRole);
        item->setData(from_gbk(user.department()), 1005);
        model_->appendRow(item);
        ++entries_;
    }
    view_->reset();
    show_table();
    count_label_->setText(QStringLiteral("[%1]").arg(entries_));
}

bool DK_table_A::selected_user(UserInformation_Model& out)
{
    const QModelIndex index = view_->currentIndex();
    if (!index.isValid())
        return false;
    const std::string account = to_gbk(index.data(kAccountRole).toString());
    for (const UserInformation_Model& user : held_) {
        if (user.account() == account) {
            selected_ = user;
            out = selected_;
            return true;
        }
    }
    return false;
}

void DK_table_A::itemClicked(const QModelIndex&)
{
    emit iclick();
}

void DK_table_A::changefather(const QModelIndex&)
{
    emit iDclick();
}

void DK_table_A::clockbar()
{
    if (expanded_)
        unshow_table();
    else
        show_table();
    emit sinal_changeshow();
}

void DK_table_A::show_table()
{
    view_->show();
    setFixedHeight(kExpandedHeight);
    expanded_ = true;
    arrow_->setPixmap(QPixmap(QStringLiteral(":/images/sys_lan_group_point_show.png")));
}

void DK_table_A::unshow_table()
{
    view_->hide();
    setFixedHeight(kCollapsedHeight);
    expanded_ = false;
    arrow_->setPixmap(QPixmap(QStringLiteral(":/images/sys_lan_group_point.png")));
}
