/*
 * Lets the user choose which friends may use a shared item and with which of two rights. A click
 * in the friend list on the left puts that user in the current target box and takes them out of
 * the other; a click on a user inside a box removes them. Each box keeps its own user list and
 * rebuilds its item model from it. set_path has to run before set_permissions, because it loads
 * the friend list in which existing grants are looked up. On confirmation the boxes are read back
 * into grants, and a signal tells the listener before the dialog closes.
 */
#include "sharing/ShareDialog.h"

#include "core/ProgramShell.h"
#include "sharing/lbrowse.h"
#include "storehouse/Auto_Backup_Page.h"

#include "contacts/DK_table_A.h"
#include "core/UserModelCache.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "sharing/SharingPrompt.h"
#include "toolkit/MY_QListView.h"
#include "toolkit/My_button.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Adds up to 177: the fixed columns of the header grid in build_content, 30, 17, 40, 40 and 30,
// plus 20 for the frame. A change to those widths has to be made here as well, or the hint is
// elided to the wrong width.
constexpr int kHeaderOtherColumns = 30 + 17 + 40 + 40 + 30 + 20;

const char* const kShareOnline = ":/images/sys_online.png";
const char* const kShareOffline = ":/images/sys_unline.png";
const char* const kSharePrinterGroup = ":/images/printer/group_in_printer.png";

// An unconfirmed or unregistered friend entry is shown under its account.
UserInformation_Model shown_copy(UserInformation_Model user)
{
    // The parameter is a copy, so the caller's entry keeps its own nickname.
    if (user.friend_kind() != 2)
        user.set_nickname(user.account());
    return user;
}

// Picks a candidate picture first, then adapts it to the state. The candidate is the group
// picture, the avatar file if it exists on disk, or else the online picture.
QPixmap box_picture(const UserInformation_Model& user)
{
    const QString online = QString::fromLatin1(kShareOnline);
    QString candidate = online;
    if (user.avatar() == "images/printer/group_in_printer.png") {
        candidate = QString::fromLatin1(kSharePrinterGroup);
    } else if (!user.avatar().empty()) {
        const QString file = DK_table_A::avatar_file(user.avatar());
        if (!file.isEmpty() && QFileInfo::exists(file))
            candidate = file;
    }
    QPixmap picture;
    // Any state but 0 shows the candidate as it is, with the online picture as the fallback when
    // loading fails.
    if (user.state() != 0) {
        if (candidate == online || !picture.load(candidate))
            picture.load(online);
        return picture;
    }
    // In state 0 the group picture stays the same, while an avatar is looked for under its file
    // name with a g added, so a.png becomes a.pngg. If that does not load, the offline picture is
    // shown.
    if (candidate == QString::fromLatin1(kSharePrinterGroup))
        picture.load(candidate);
    else if (candidate == online || !picture.load(candidate + QLatin1Char('g')))
        picture.load(QString::fromLatin1(kShareOffline));
    return picture;
}

} // namespace

// Keeps the entries of friend kind 2 that have an account, other than the user's own. With an
// empty own_account only the first two conditions have an effect.
std::list<UserInformation_Model> offered_friends(const std::list<UserInformation_Model>& users,
                                                 const std::string& own_account)
{
    std::list<UserInformation_Model> offered;
    for (const UserInformation_Model& user : users)
        if (user.friend_kind() == 2 && !user.account().empty() && user.account() != own_account)
            offered.push_back(user);
    return offered;
}

void name_shared_item(QWidget* dialog, QLabel* hint, const QString& title, const QString& item)
{
    // The hint is optional: with a null label only the window title is set.
    dialog->setWindowTitle(item.isEmpty() ? title : title + QStringLiteral("：") + item);
    if (hint == nullptr)
        return;
    const QString rest = QStringLiteral("：点击用户名进行授权");
    const QFontMetrics metrics(hint->font());
    // The header's hint column: the dialog less its logo and button columns and the frame. The hint keeps that
    // width; the name gives way, from its middle.
    const int column = dialog->width() - kHeaderOtherColumns;
    // In a dialog 600 wide the column is 423; if the quotes and the fixed text measure 150, the
    // name gets 423 - 150 - 4 = 269 pixels. In a very narrow dialog it still gets 40.
    const int room = std::max(40, column - metrics.horizontalAdvance(QStringLiteral("“”") + rest) - 4);
    hint->setText(QStringLiteral("“%1”").arg(metrics.elidedText(item, Qt::ElideMiddle, room)) + rest);
    // The label may show a shortened name, so the tooltip carries it in full.
    hint->setToolTip(item);
}

// Moves a user rather than copying: the entry in the other box goes first, then the user is added
// to this one. The other box is only touched when it lists the account, which spares it a needless
// rebuild. A user already in the target box stays there, since add_user turns the duplicate away.
void put_in_one_box(const UserInformation_Model& user, Share_Box* box, Share_Box* other)
{
    if (other != nullptr && other != box)
        for (const UserInformation_Model& listed : other->users())
            if (listed.account() == user.account()) {
                other->remove_user(user.account());
                // The loop has to stop here, since remove_user has just changed the box's list.
                break;
            }
    box->add_user(user);
}

// ---- Share_Box ----

Share_Box::Share_Box(QWidget* parent, int box_type)
    : QWidget(parent)
    , box_type_(box_type)
{
    setFixedWidth(210);
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setColumnMinimumWidth(0, 10);
    auto* inner = new QGridLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    outer->addLayout(inner, 0, 1);

    header_ = new DK_tableBar(1, this);
    auto* bar = new QGridLayout(header_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->setColumnMinimumWidth(0, 40);
    bar->setColumnStretch(1, 1);
    bar->setColumnMinimumWidth(2, 40);
    header_picture_ = new My_button(1, header_);
    header_picture_->set_clickable(false);
    header_picture_->set_image_file(QString::fromLatin1(box_type_ == 1 ? ":/images/logonuser_shared.png"
                                                                        : ":/images/logonshare_readonly.png"));
    caption_label_ = new QLabel(QStringLiteral("可以上传和下载"), header_);
    // The caption column is 120 pixels: ten characters of a 12-pixel font, as long as the longest caption.
    QFont caption_font = caption_label_->font();
    caption_font.setPixelSize(12);
    caption_label_->setFont(caption_font);
    bar->addWidget(header_picture_, 0, 0);
    bar->addWidget(caption_label_, 0, 1);
    inner->setRowMinimumHeight(0, 20);
    inner->addWidget(header_, 0, 0);

    body_ = new QWidget(this);
    // Has the background image from the style sheet painted behind the list.
    body_->setAttribute(Qt::WA_StyledBackground);
    auto* body_layout = new QVBoxLayout(body_);
    body_layout->setContentsMargins(0, 0, 0, 0);
    user_view_ = new MY_QListView(body_);
    user_view_->setLayoutMode(QListView::SinglePass);
    user_view_->setIconSize(QSize(15, 15));
    user_view_->setMovement(QListView::Static);
    user_view_->setGridSize(QSize(180, 20));
    user_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    user_model_ = new QStandardItemModel(this);
    user_view_->setModel(user_model_);
    body_layout->addWidget(user_view_);
    inner->addWidget(body_, 1, 0);
    inner->setRowStretch(1, 1);
    bottom_ = new QLabel(this);
    inner->addWidget(bottom_, 2, 0);
    // A new box looks like the browse box until it is first told its look.
    body_->setStyleSheet(QStringLiteral("background-image:url(:/images/new_share_right_boox_L_M.png)"));
    bottom_->setPixmap(QPixmap(QStringLiteral(":/images/new_share_right_boox_L_B.png")));

    // A click on a user ends in click_Del and then announces the box. The header and the view's
    // list_clicked only announce it, which makes it the dialog's target without changing its
    // users.
    connect(user_view_, &QListView::clicked, this, &Share_Box::itemClicked);
    connect(user_view_, &QListView::doubleClicked, this, &Share_Box::DitemClicked);
    connect(header_, &DK_tableBar::clicked, this, &Share_Box::chufaclicked);
    connect(user_view_, &MY_QListView::list_clicked, this, &Share_Box::chufaclicked);
}

// Returns 1 and changes nothing when the account is already listed, 0 once the user is added and
// shown. Accounts are compared, not nicknames, since shown_copy may have replaced the nickname.
int Share_Box::add_user(const UserInformation_Model& user)
{
    for (const UserInformation_Model& listed : box_users_)
        if (listed.account() == user.account())
            return 1;
    box_users_.push_back(shown_copy(user));
    refill();
    return 0;
}

// Only replaces the stored list: the view shows the old users until refill is called, as
// set_permissions does. Unlike add_user, it does not look for duplicate accounts.
void Share_Box::set_users(const std::list<UserInformation_Model>& users)
{
    box_users_.clear();
    for (const UserInformation_Model& user : users)
        box_users_.push_back(shown_copy(user));
}

// Rebuilds all rows from box_users_, the list that counts; the item model is only its display. The
// reset at the end also drops the view's current item, so an index from before a refill must not
// be used after it.
void Share_Box::refill()
{
    user_model_->clear();
    for (const UserInformation_Model& user : box_users_) {
        auto* item = new QStandardItem(QString());
        item->setData(QIcon(box_picture(user)), Qt::DecorationRole);
        // A standard item keeps its edit and display text as one value, so this is also the text
        // shown.
        item->setData(from_gbk(user.nickname()), Qt::EditRole);
        // The row carries the account because the nickname shown need not be unique; click_Del
        // reads it back to know whom to remove.
        item->setData(from_gbk(user.account()), kAccountRole);
        user_model_->appendRow(item);
    }
    user_view_->setModel(user_model_);
    user_view_->reset();
}

// Removes the first entry with this account. The rows are rebuilt even when none matches.
void Share_Box::remove_user(const std::string& account)
{
    for (auto it = box_users_.begin(); it != box_users_.end(); ++it) {
        if (it->account() == account) {
            box_users_.erase(it);
            break;
        }
    }
    refill();
}

// Appends to out without clearing it. The type 1 box adds all its users with full rights; the
// other box skips accounts that out already holds. With the type 1 box filled first, a user listed
// in both ends up with one grant, the higher one.
void Share_Box::fill_permissions(std::vector<FilePermission>& out) const
{
    for (const UserInformation_Model& user : box_users_) {
        if (box_type_ == 1) {
            out.emplace_back(user.account(), FilePermission::kAllRights);
            continue;
        }
        bool granted = false;
        for (const FilePermission& grant : out)
            granted = granted || grant.account() == user.account();
        if (!granted)
            out.emplace_back(user.account(), FilePermission::kBrowseOnly);
    }
}

void Share_Box::set_caption(const std::string& caption) { caption_label_->setText(from_gbk(caption)); }

void Share_Box::set_icon(const QString& type1_picture, const QString& other_picture)
{
    header_picture_->set_image_file(box_type_ == 1 ? type1_picture : other_picture);
}

// Size 0 leaves just the header, 25 pixels high; 1 to 3 give 200, 375 and 395 with the list and
// the bottom edge shown. Other values change nothing.
void Share_Box::size_show(int size)
{
    static const int heights[] = {25, 200, 375, 395};
    if (size < 0 || size > 3)
        return;
    setFixedHeight(heights[size]);
    body_->setVisible(size != 0);
    bottom_->setVisible(size != 0);
}

void Share_Box::staty_show(int state)
{
    QString letter;
    if (state == 0)
        letter = QStringLiteral("G");
    else if (state == 1)
        letter = box_type_ == 1 ? QStringLiteral("H") : QStringLiteral("L");
    else
        return;
    look_ = state;
    body_->setStyleSheet(QStringLiteral("background-image:url(:/images/new_share_right_boox_%1_M.png)").arg(letter));
    bottom_->setPixmap(QPixmap(QStringLiteral(":/images/new_share_right_boox_%1_B.png").arg(letter)));
}

void Share_Box::itemClicked(const QModelIndex&)
{
    // Removal comes first, then the box announces itself, so clicking a user also makes this box
    // the target for the next friend chosen.
    click_Del();
    chufaclicked();
}

void Share_Box::DitemClicked(const QModelIndex&)
{
    click_Del();
    chufaclicked();
}

void Share_Box::click_Del()
{
    // The current index is read before remove_user resets the view. Without a current item the
    // account comes out empty; the signal is sent all the same.
    remove_user(to_gbk(user_view_->currentIndex().data(kAccountRole).toString()));
    emit click(2);
}

void Share_Box::chufaclicked() { emit clicked(); }

void Share_Box::mouseReleaseEvent(QMouseEvent*)
{
    if (pressed_ && hovered_)
        chufaclicked();
    // Cleared whatever the outcome, so a release without a new press does not count as a click.
    pressed_ = false;
}

// ---- Share_Left_List ----

Share_Left_List::Share_Left_List(QWidget* parent, ManageNetObj* net)
    : QWidget(parent)
    , net_(net)
{
    setStyleSheet(QStringLiteral("margin:0;border:0;padding:0;"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(239, 239, 239));
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget(this);
    column_->setFixedWidth(200);
    column_layout_ = new QVBoxLayout(column_);
    column_layout_->setContentsMargins(0, 0, 0, 0);
    column_layout_->setSpacing(0);
    // Keeps a table that is shorter than the column at its top.
    column_layout_->setAlignment(Qt::AlignTop);
    layout->addWidget(column_);
}

// Stores the friends to offer but shows nothing yet; build_list does that. Without a network
// manager the own account is empty, so the user's own entry is not filtered out.
void Share_Left_List::set_users(const std::list<UserInformation_Model>& users)
{
    const std::string own_account = net_ != nullptr ? net_->my_user_info_copy().account() : std::string();
    box_users_ = offered_friends(users, own_account);
}

void Share_Left_List::build_list()
{
    // A new table replaces the last one, and nothing counts as selected until one of its rows is clicked.
    selection_list_ = nullptr;
    for (DK_table_A* old : pane_lists_) {
        column_layout_->removeWidget(old);
        // Deleted from the event loop rather than at once, so an old table that is still busy
        // sending a signal is not destroyed under it. It has already left the layout and, below,
        // the list that change_show measures.
        old->deleteLater();
    }
    pane_lists_.clear();
    auto* list = new DK_table_A(net_);
    // The table whose row was clicked holds the selection, before the dialog hears of the click.
    connect(list, &DK_table_A::iDclick, this, [this, list] {
        selection_list_ = list;
        DitemClicked();
    });
    connect(list, &DK_table_A::iclick, this, [this, list] {
        selection_list_ = list;
        itemClicked();
    });
    list->set_mode(0);
    list->set_title(to_gbk(QStringLiteral("我的好友和群")));
    std::list<UserInformation_Model> shown;
    // The table gets display copies, so entries of another friend kind than 2 would be shown by
    // account here as in the boxes.
    for (const UserInformation_Model& user : box_users_)
        shown.push_back(shown_copy(user));
    list->setnewuserlist(shown);
    column_layout_->addWidget(list);
    list->finish_refresh();
    pane_lists_.push_back(list);
    // Connected only after the table is filled and counted in pane_lists_, so a signal raised
    // during filling starts no sizing pass that would miss it. The direct call then sets the first
    // height.
    connect(list, &DK_table_A::sinal_changeshow, this, &Share_Left_List::change_show);
    change_show();
}

// False until a row has been clicked since the last build_list; out is then left untouched.
bool Share_Left_List::selected_user(UserInformation_Model& out)
{
    return selection_list_ != nullptr && selection_list_->selected_user(out);
}

// Shares the height among the expanded tables after keeping a collapsed height for each table.
// With two tables, one of them expanded, that one gets the full height less one collapsed height,
// which is just what the other needs.
void Share_Left_List::change_show()
{
    const int n = static_cast<int>(pane_lists_.size());
    int expanded = 0;
    for (DK_table_A* list : pane_lists_)
        expanded += list->is_expanded() ? 1 : 0;
    // Nothing to share out, and the division below would be by zero.
    if (expanded == 0)
        return;
    const int free_height = height() - DK_table_A::kCollapsedHeight * n;
    for (DK_table_A* list : pane_lists_)
        if (list->is_expanded())
            list->setFixedHeight(free_height / expanded + DK_table_A::kCollapsedHeight);
}

// ---- DK_ShareSelectFrom ----

DK_ShareSelectFrom::DK_ShareSelectFrom(int width, int height, int share_mode, ManageNetObj* net, UserLookup lookup)
    : DK_From_A(width, height)
    , share_mode_(share_mode)
    , net_(net)
    , lookup_(std::move(lookup))
{
    // Without a lookup from the caller, accounts that are not in the friend list are looked up in
    // the shared user cache.
    if (!lookup_)
        lookup_ = [](const std::string& account, UserInformation_Model& out) {
            return UserModelCache::instance().get_user(account, out);
        };
    // The widgets must exist before the next call, which sets the look of both buttons and boxes.
    // That call also gives target_box_ its first value, so a friend clicked right away goes to the
    // upload and download box.
    build_content();
    but_A_A_clicked();
}

void DK_ShareSelectFrom::build_content()
{
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* top = new QGridLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    // Column 2, the hint, has no fixed width and takes the slack. The other five are counted in
    // kHeaderOtherColumns, which name_shared_item uses to work out the hint's room.
    const int top_widths[] = {30, 17, 0, 40, 40, 30};
    for (int i = 0; i < 6; ++i)
        top->setColumnMinimumWidth(i, top_widths[i]);
    top->setColumnStretch(2, 1);
    auto* logo = new QLabel(content);
    logo->setPixmap(QPixmap(QStringLiteral(":/images/new_share_logo.png")));
    top->addWidget(logo, 0, 1);
    hint_ = new QLabel(QStringLiteral("点击用户名进行授权"), content);
    top->addWidget(hint_, 0, 2);
    all_button_ = new My_button(2, content);
    all_button_->set_image_file(QStringLiteral(":/images/new_share_right_but_H.png"));
    browse_button_ = new My_button(2, content);
    browse_button_->set_image_file(QStringLiteral(":/images/new_share_right_but_L.png"));
    top->addWidget(all_button_, 0, 3);
    top->addWidget(browse_button_, 0, 4);
    grid->addLayout(top, 0, 0);
    grid->setRowMinimumHeight(0, 40);

    auto* middle = new QGridLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    middle->setColumnMinimumWidth(0, 20);
    left_list_ = new Share_Left_List(content, net_);
    left_list_->setFixedSize(218, 392);
    middle->addWidget(left_list_, 0, 1);
    middle->setColumnStretch(1, 45);
    auto* boxes = new QVBoxLayout;
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(0);
    all_box_ = new Share_Box(content, 1);
    // set_caption decodes GBK, so the literal is converted on its way in.
    all_box_->set_caption(to_gbk(QStringLiteral("授上传和下载权限给：")));
    browse_box_ = new Share_Box(content, 2);
    browse_box_->set_caption(to_gbk(QStringLiteral("仅授下载权限给：")));
    for (Share_Box* box : {all_box_, browse_box_}) {
        box->setFixedHeight(200);
        box->size_show(1);
        boxes->addWidget(box);
    }
    boxes->addStretch(1);
    middle->addLayout(boxes, 0, 2);
    middle->setColumnStretch(2, 55);
    grid->addLayout(middle, 1, 0);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 30);

    auto* bottom = new QGridLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    // 确定 and 取消 apart, as two buttons.
    bottom->setHorizontalSpacing(10);
    bottom->setColumnStretch(0, 1);
    bottom->setColumnStretch(1, 1);
    ok_button_ = new QPushButton(QStringLiteral("确定"), content);
    cancel_button_ = new QPushButton(QStringLiteral("取消"), content);
    bottom->addWidget(ok_button_, 0, 2);
    bottom->addWidget(cancel_button_, 0, 3);
    bottom->setColumnMinimumWidth(2, 30);
    bottom->setColumnMinimumWidth(3, 30);
    bottom->setColumnMinimumWidth(4, 5);
    grid->addLayout(bottom, 3, 0);
    grid->setRowMinimumHeight(3, 20);

    connect(left_list_, &Share_Left_List::iclick, this, &DK_ShareSelectFrom::itemClicked);
    connect(left_list_, &Share_Left_List::iDclick, this, &DK_ShareSelectFrom::DitemClicked);
    // A header button and its box lead to the same slot, so either one selects the target.
    connect(all_button_, &My_button::clicked, this, &DK_ShareSelectFrom::but_A_A_clicked);
    connect(browse_button_, &My_button::clicked, this, &DK_ShareSelectFrom::but_B_B_clicked);
    connect(all_box_, &Share_Box::clicked, this, &DK_ShareSelectFrom::but_A_A_clicked);
    connect(browse_box_, &Share_Box::clicked, this, &DK_ShareSelectFrom::but_B_B_clicked);
    connect(all_box_, &Share_Box::click, this, &DK_ShareSelectFrom::click_A);
    connect(browse_box_, &Share_Box::click, this, &DK_ShareSelectFrom::click_B);
    connect(ok_button_, &QPushButton::clicked, this, &DK_ShareSelectFrom::click_share);
    connect(cancel_button_, &QPushButton::clicked, this, &DK_ShareSelectFrom::click_close);

    // Created after the content, so it lies above it, and sized to cover the whole dialog. It
    // stays hidden until it is needed.
    warehouse_chooser_ = new Auto_Backup_Page__selectWarehouse(this);
    warehouse_chooser_->setParent(this);
    warehouse_chooser_->setGeometry(rect());
    warehouse_chooser_->build_ui();
    warehouse_chooser_->hide();
}

void DK_ShareSelectFrom::slot_cancel_create() { warehouse_chooser_->hide(); }

void DK_ShareSelectFrom::slot_create_store_file(QString path, QString store_house_id)
{
    // The chooser goes away whatever follows. Without a running shell or a local browser the
    // request ends here.
    warehouse_chooser_->hide();
    ProgramShell* shell = ProgramShell::current();
    if (lbrowse* browser = shell != nullptr ? shell->local_browser() : nullptr)
        browser->slot_create_store_file_directly(path, store_house_id);
}

// Reloads the friend list, rebuilds the left side and names the item in the title and hint. The
// boxes are left alone; set_permissions fills them.
void DK_ShareSelectFrom::set_path(const std::string& path)
{
    share_path_ = path;
    // Emptied first, so that without a network manager no friends from an earlier path remain.
    friends_.clear();
    if (net_ != nullptr)
        net_->copy_friend_list(friends_);
    left_list_->set_users(friends_);
    left_list_->build_list();
    const QString full = from_gbk(path);
    const QString name = QFileInfo(full).fileName();
    // A root such as D:/ has no file name, so the whole path is shown instead; D:/a/b.txt shows
    // b.txt.
    name_shared_item(this, hint_,
                     share_mode_ == kNewShare ? QStringLiteral("共享权限设置") : QStringLiteral("修改共享权限"),
                     name.isEmpty() ? full : name);
    // Has to follow name_shared_item, which sets the tooltip to the short name; the full path
    // replaces it.
    hint_->setToolTip(full);
}

// Sorts existing grants into the boxes, right 1 to upload and download and right 2 to download
// only, replacing what the boxes held. Grants with an empty account or another right are passed
// over.
void DK_ShareSelectFrom::set_permissions(const std::vector<FilePermission>& grants)
{
    std::list<UserInformation_Model> all;
    std::list<UserInformation_Model> browse;
    for (const FilePermission& grant : grants) {
        if (grant.account().empty() || (grant.right() != 1 && grant.right() != 2))
            continue;
        UserInformation_Model user;
        user.set_account(grant.account());
        // The dialog's own copy of the friend list first: the cache would look there too.
        bool found = false;
        for (const UserInformation_Model& known : friends_)
            if (!found && known.account() == grant.account()) {
                user = known;
                found = true;
            }
        // An account that neither the friend list nor the lookup knows gets no entry in a box.
        if (!found && !lookup_(grant.account(), user))
            continue;
        (grant.right() == 1 ? all : browse).push_back(user);
    }
    // set_users does not touch the view, so each box needs its refill afterwards.
    all_box_->set_users(all);
    all_box_->refill();
    browse_box_->set_users(browse);
    browse_box_->refill();
}

void DK_ShareSelectFrom::collect_permissions(std::vector<FilePermission>& out) const
{
    out.clear();
    // The order matters: the second box skips accounts already granted, so full rights win over
    // browsing.
    all_box_->fill_permissions(out);
    browse_box_->fill_permissions(out);
}

// Hands the box that is not the target along as well, so that the user is moved out of it. Nothing
// happens when no row is selected.
void DK_ShareSelectFrom::itemClicked()
{
    UserInformation_Model user;
    if (left_list_->selected_user(user))
        put_in_one_box(user, target_box_, target_box_ == all_box_ ? browse_box_ : all_box_);
}

void DK_ShareSelectFrom::but_A_A_clicked()
{
    // The button of the chosen box stops taking clicks while the other one starts to, so the pair
    // works as a switch. target_box_ has to change together with the looks, since itemClicked goes
    // by it alone.
    all_button_->set_clickable(false);
    all_button_->show_frame(2);
    all_box_->staty_show(1);
    browse_button_->set_clickable(true);
    browse_button_->show_frame(1);
    browse_box_->staty_show(0);
    target_box_ = all_box_;
}

// The mirror image of but_A_A_clicked; a change to one of them needs the same change in the other.
void DK_ShareSelectFrom::but_B_B_clicked()
{
    all_button_->set_clickable(true);
    all_button_->show_frame(1);
    all_box_->staty_show(0);
    browse_button_->set_clickable(false);
    browse_button_->show_frame(2);
    browse_box_->staty_show(1);
    target_box_ = browse_box_;
}

void DK_ShareSelectFrom::click_share()
{
    std::vector<FilePermission> grants;
    collect_permissions(grants);
    // With both boxes empty the user gets a message and the dialog stays open for another try.
    if (grants.empty()) {
        sharing_prompt::inform(QStringLiteral("您还没有共享给任何人，请选择要共享的好友"));
        return;
    }
    // The signal carries only the mode, so a listener has to fetch the grants with
    // collect_permissions. A directly connected one runs before close, while the boxes still hold
    // the choice.
    emit share_confirmed(share_mode_);
    close();
}
