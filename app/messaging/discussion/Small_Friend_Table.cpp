/*
 * Collects the members of a share and shows them as rows. fill() returns a job that works on
 * copies and calls members_of(); take_fill() stores its result under the lock, and show_rows()
 * builds the widgets from it. member_lock_ guards only the member list, so that nickname_of() and
 * members() can be called from other threads. The file also builds a button with its picture on
 * the left and its text on the right.
 */
#include "messaging/discussion/Small_Friend_Table.h"

#include "toolkit/WidgetHelpers.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

const QString kDefaultAvatar = QStringLiteral(":/images/sys_online.png");

} // namespace

// The account is set before load_user(), which looks the user up by it. A negative right leaves
// right_ at -1.
ShareMember_Model::ShareMember_Model(const std::string& account, int right,
                                     const std::function<void(UserInformation_Model&)>& fill_user)
{
    if (!account.empty()) {
        set_account(account);
        load_user(fill_user);
    }
    if (right >= 0)
        right_ = right;
}

void ShareMember_Model::load_user(const std::function<void(UserInformation_Model&)>& fill_user)
{
    if (!fill_user)
        return;
    // The lookup fills a fresh record, so no field from an earlier lookup survives; without a
    // lookup function the member stays as it is.
    UserInformation_Model user;
    user.set_account(account());
    fill_user(user);
    // A lookup that found nobody keeps the account at least.
    if (user.account().empty())
        user.set_account(account());
    // Assigns only the base part, which leaves right_ untouched.
    static_cast<UserInformation_Model&>(*this) = user;
}

// ---- table ----

Small_Friend_Table::Small_Friend_Table(NetShareFile share, DiscussionServices services)
    : share_(std::move(share))
    , services_(std::move(services))
{
}

// Takes the share by value, so loading or clearing the followers changes only this copy. For owner
// A and grants B, A, C, A the result is A, B, C: the owner moves to the front and its repeat is
// dropped. Repeated followers are kept.
std::list<ShareMember_Model> Small_Friend_Table::members_of(NetShareFile share, const DiscussionServices& services)
{
    // When the followers cannot be loaded, grants already in the share are dropped too, and the
    // list holds the sharer alone.
    if (!services.load_followers || !services.load_followers(share))
        share.permissions().clear();
    std::list<ShareMember_Model> members;
    bool sharer_found = false;
    for (const FilePermission& grant : share.permissions()) {
        if (grant.account() == share.owner_email()) {
            if (sharer_found)
                continue;
            sharer_found = true;
            // The sharer gets right 0 whatever the grant says, since the row's sharer mark depends
            // on it.
            members.emplace_front(grant.account(), 0, services.fill_user);
        } else {
            members.emplace_back(grant.account(), grant.right(), services.fill_user);
        }
    }
    if (!sharer_found)
        members.emplace_front(share.owner_email(), 0, services.fill_user);
    return members;
}

Father_Table::FillJob Small_Friend_Table::fill(int)
{
    // The worker holds copies only: the table may be gone before it ends.
    return [share = share_, services = services_]() -> std::any { return members_of(share, services); };
}

void Small_Friend_Table::take_fill(std::any data)
{
    // The pointer form of any_cast gives null for another type instead of throwing; the previous
    // members then stay.
    auto* members = std::any_cast<std::list<ShareMember_Model>>(&data);
    if (!members)
        return;
    std::lock_guard<std::mutex> lock(member_lock_);
    members_ = std::move(*members);
}

void Small_Friend_Table::show_rows()
{
    // Runs before the empty check, so an empty list also removes the old rows.
    clear_rows();
    // Held while the rows are built. The mutex is not recursive, so nothing called in this loop
    // may use nickname_of() or members().
    std::lock_guard<std::mutex> lock(member_lock_);
    if (members_.empty())
        return;
    for (const ShareMember_Model& member : members_) {
        auto* row = new Small_Friend_Table_Row(this);
        // Must precede set_member(), which already uses these services to look for the picture.
        row->set_avatar_services(services_);
        rows_box()->addWidget(row, 0, Qt::AlignTop);
        row->set_member(member);
        rows().append(row);
    }
    rows_box()->addWidget(filler(), 0, Qt::AlignTop);
}

std::string Small_Friend_Table::nickname_of(const std::string& account)
{
    std::lock_guard<std::mutex> lock(member_lock_);
    for (const ShareMember_Model& member : members_)
        if (member.account() == account)
            return member.nickname();
    return std::string();
}

// Returns a copy, so the caller can walk it without holding the lock.
std::list<ShareMember_Model> Small_Friend_Table::members()
{
    std::lock_guard<std::mutex> lock(member_lock_);
    return members_;
}

// ---- row ----

Small_Friend_Table_Row::Small_Friend_Table_Row(Father_Table* table)
    : Father_Table_Row(table)
{
    setFixedHeight(36);
    setAutoFillBackground(true);
}

// Call once per row: it installs the row's layout and creates its labels. The picture falls back
// to the default one whenever the member's own is missing, still downloading or unreadable.
void Small_Friend_Table_Row::set_member(ShareMember_Model member)
{
    member_ = std::move(member);
    grid_ = new QGridLayout(this);
    clear_grid_spacing(grid_);
    // The four heights add up to the fixed row height of 36.
    grid_->setRowMinimumHeight(0, 3);
    grid_->setRowMinimumHeight(1, 15);
    grid_->setRowMinimumHeight(2, 15);
    grid_->setRowMinimumHeight(3, 3);
    grid_->setColumnMinimumWidth(0, 40);
    grid_->setColumnStretch(1, 1);

    avatar_path_ = kDefaultAvatar;
    const QString avatar = from_gbk(member_.avatar());
    if (!avatar.isEmpty()) {
        // Cuts at the last slash of either kind: "pics/u7.png" gives "u7.png". With no slash both
        // searches return -1, and the whole text is the name.
        const QString name = avatar.mid(std::max(avatar.lastIndexOf(QLatin1Char('/')),
                                                 avatar.lastIndexOf(QLatin1Char('\\'))) + 1);
        const QString local = DK_Stting().avatar_dir + name;
        // A picture not downloaded yet shows the default one until the rows are built again.
        if (!name.isEmpty() && !QFileInfo::exists(local)) {
            // The fetch gets the full avatar value, not just the file name, and this row keeps the
            // default picture.
            if (services_.fetch_avatar)
                services_.fetch_avatar(avatar);
        } else if (!name.isEmpty()
                   && !(services_.avatar_downloading && services_.avatar_downloading(avatar))) {
            // Reached only when the file exists and is not reported as still downloading, so a
            // half-written picture is not loaded.
            avatar_path_ = local;
        }
    }
    QPixmap picture;
    if (!picture.load(avatar_path_)) {
        // The path follows the fallback, so avatar_path() names the picture tried last.
        avatar_path_ = kDefaultAvatar;
        picture.load(avatar_path_);
    }
    avatar_ = new QWidget;
    avatar_->setFixedSize(25, 25);
    avatar_->setAutoFillBackground(true);
    if (!picture.isNull())
        set_widget_background_pixmap(avatar_, picture.scaled(25, 25, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    QString nickname = from_gbk(member_.nickname());
    if (member_.right() == 0)
        nickname += QStringLiteral("(共享者)");
    nickname_ = new QLabel(nickname);
    // Nicknames come from other users, and a QLabel left on automatic detection would render
    // markup in them.
    nickname_->setTextFormat(Qt::PlainText);
    account_ = new QLabel(from_gbk(member_.account()));
    account_->setTextFormat(Qt::PlainText);
    grid_->addWidget(avatar_, 1, 0, 2, 1, Qt::AlignCenter);
    grid_->addWidget(nickname_, 1, 1);
    grid_->addWidget(account_, 2, 1);
    set_widget_color(this, 248, 248, 248, 0);
}

void Small_Friend_Table_Row::enterEvent(QEvent*)
{
    if (!is_selected())
        set_widget_background(this, QStringLiteral(":/images/middle_left_ShareFile/back_add_friend_table_row_bg.png"),
                              0);
}

// Restores the same colour that set_member() gave the row, which ends the hover picture.
void Small_Friend_Table_Row::leaveEvent(QEvent*)
{
    set_widget_color(this, 248, 248, 248, 0);
}

// The three empty handlers skip the base class, and the event stays accepted, so it does not
// travel on to the parent widget.
void Small_Friend_Table_Row::mousePressEvent(QMouseEvent*) {}
void Small_Friend_Table_Row::mouseReleaseEvent(QMouseEvent*) {}
void Small_Friend_Table_Row::mouseDoubleClickEvent(QMouseEvent*) {}

// ---- picture-left button ----

Leftbutton_Righttext::Leftbutton_Righttext(int frames, const QString& picture, const QString& text)
    : Father_Button_Text(frames, picture, text)
{
    // Within a constructor this virtual call runs this class's own build(); the base has already
    // stored frames, picture and text.
    build();
}

void Leftbutton_Righttext::build()
{
    grid_ = new QGridLayout(this);
    clear_grid_spacing(grid_);
    grid_->setColumnMinimumWidth(0, 50);
    grid_->setColumnMinimumWidth(1, 40);
    button_ = new My_button(frames_);
    connect(button_, &My_button::clicked, this, &Father_Button_Text::slot_imageclick);
    QPixmap strip;
    // If the picture cannot be loaded, the button gets no image but still reports clicks.
    if (strip.load(picture_))
        button_->set_image(strip);
    label_ = new QLabel(text_);
    // The width of 90 is the sum of the two columns, 50 for the picture and 40 for the text.
    setFixedSize(90, 30);
    grid_->addWidget(button_, 0, 0, Qt::AlignCenter);
    grid_->addWidget(label_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
}
