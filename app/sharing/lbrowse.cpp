/*
 * Shows the user's places, shares and folders in one widget as icons, a list or a table, with a
 * context menu to open, share, rename and delete items. Home and the share list are put together
 * on the GUI thread and shown through a standard item model, while a folder is read on a worker
 * thread and comes back through apply_listing(). The members level and depth record what is on
 * screen and steer opening, going back, refreshing and the menu. Two counters, generation_ and
 * table_fill_, turn late listings and late table steps into no-ops. build_layout() has to run
 * before any navigation, since it makes the views.
 */
#include "sharing/lbrowse.h"
#include "toolkit/DesktopOpen.h"

#include "core/facade/SystemServices.h"
#include "core/identity/DriveLister.h"
#include "core/localfiles/DesktopFolderPath.h"
#include "core/localfiles/DirListing.h"
#include "core/localfiles/FileTreeOps.h"
#include "core/localfiles/FileTypeHelper.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/BrowserEntryModel.h"
#include "sharing/DK_MessageFrom.h"
#include "sharing/File_Manage.h"
#include "sharing/MY_QDirModel.h"
#include "sharing/ShareDialog.h"
#include "sharing/SharingPrompt.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/MY_QListView.h"
#include "toolkit/My_button.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

namespace {

// These texts are compared as well as displayed: go_to_path() recognises home and the share list
// by the exact text in the path bar, so a changed constant also changes what counts as a place.
const char* const kHomePlace = "我的电脑";
const char* const kSharePlace = "Varbolinte共享";
const char* const kHomeFolder = "主文件夹";
const char* const kBadge = ":/images/logonuser_shared.png";

// Entry names, paths and type texts are kept as GBK bytes, so a UTF-8 literal has to pass through
// here before it is stored in or compared with one of them.
std::string browse_gbk(const char* utf8) { return to_gbk(QString::fromUtf8(utf8)); }

// A picture scaled into a square of side size, with the badge painted at (x, y) when badged.
QIcon picture_icon(const QString& file, int size, bool badged, int x, int y)
{
    // A picture that cannot be loaded gives an empty icon, because a painter cannot be opened on a
    // null pixmap.
    QPixmap picture(file);
    if (picture.isNull())
        return QIcon();
    // The aspect ratio is kept, so size bounds the longer side: with size 48, a 96 by 48 picture
    // becomes 48 by 24.
    picture = picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (badged) {
        QPainter painter(&picture);
        painter.drawPixmap(x, y, QPixmap(QString::fromLatin1(kBadge)));
    }
    return QIcon(picture);
}

// Drops a trailing slash and resolves "." and "..", so "/home/u/" and "/home/u" are stored alike.
// An empty path stays empty, which back() takes as having no folder to leave.
QString clean_folder(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// The position of a text is the index that action() takes, and the handler table there follows the
// same order. The texts must also differ from one another, because contextMenuEvent() finds the
// action by its text.
const char* const kBrowseMenuTexts[11] = {"&打开", "&从资源管理器中打开", "&共享",     "&取消共享",
                                    "&修改共享", "&返回",                "&刷新",     "&返回首页",
                                    "&新建文件夹", "&重命名",             "&删除"};

} // namespace

// No view exists yet after construction: build_layout() makes list_view, detail_table and the
// models, and the listing methods use them without a test.
lbrowse::lbrowse(ProgramShell* shell, BrowserPanel* panel, ManageNetObj* net)
    : QWidget(nullptr)
    , left_panel(panel)
    , shell_(shell)
    , net_(net)
    , token_(std::make_shared<ListingToken>())
{
    // Workers hold a shared reference to the token and not to this widget, so the token can
    // outlive the widget and tell them that it is gone.
    token_->target = this;
    connect(this, &lbrowse::signal_change_click, this, &lbrowse::slot_page_refresh);
    connect(this, &lbrowse::share_action_requested, this, &lbrowse::answer_share_action);
    watch_store_model();
}

lbrowse::~lbrowse()
{
    delete share_dialog;
    // A listing still being read finds nobody to deliver to.
    std::lock_guard<std::mutex> lock(token_->mutex);
    // A worker posts its result under this same mutex. It therefore either posts while the widget
    // exists, and Qt discards the queued call along with the widget, or it finds null here and
    // returns.
    token_->target = nullptr;
}

// The order matters: home() needs the share list for its count and badges, and both views and
// folder_model_ to show anything. It also reaches place_warehouse_prompt() before the prompt is
// made, which the null test there allows for.
void lbrowse::build_layout()
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    detail_table = new C_DKTable(this, 1);
    layout_->addWidget(detail_table);
    load_share_list();
    list_view = new MY_QListView(this);
    layout_->addWidget(list_view);
    // The folder model asks for the share state through this callback, so its badges come from the
    // same is_shared() test as those of the table.
    folder_model_ = new BrowserEntryModel(this, [this](const std::string& path) { return is_shared(path); });
    home();
    warehouse_prompt = new VL_ShowPrompt_Warehouse(this);
    warehouse_prompt->build();
    place_warehouse_prompt(1);
    connect(list_view, &QListView::doubleClicked, this, &lbrowse::changefather);
    connect(list_view, &QListView::clicked, this, &lbrowse::itemClicked);
    connect(list_view, &MY_QListView::Sinal_moveFile, this, &lbrowse::slot_move_file);
    connect(detail_table, &C_DKTable::signa_doubleclick, this, &lbrowse::slot_table_doubleclick);
    connect(detail_table, &C_DKTable::signa_rowclick, this, &lbrowse::slot_table_rowclick);
    connect(detail_table->rows_scroll_area()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &lbrowse::table_scrolled);
}

// ---- shares ----

std::string lbrowse::own_account() const
{
    // Without a network object the account is empty, and is_shared() then answers 0 for every
    // path.
    return net_ != nullptr ? net_->my_user_info_copy().account() : std::string();
}

// Returns 1 when the signed-in account owns a share of this path, else 0. It walks the whole share
// list on each call, so its cost for a listing grows with entries times shares.
int lbrowse::is_shared(const std::string& path) const
{
    const std::string account = own_account();
    // Nobody signed in owns no share (an empty owner is nobody's).
    if (account.empty() || path.empty())
        return 0;
    for (const ShareFile& share : share_list)
        if (share.owner_email() == account && same_file_path(share.file().get_path(), path))
            return 1;
    return 0;
}

// Takes a copy under the network object's lock, so the loops over share_list elsewhere need no
// lock. The copy does not follow later changes until this runs again.
void lbrowse::load_share_list()
{
    share_list.clear();
    if (net_ == nullptr)
        return;
    net_->lock_share_file_list();
    share_list = net_->share_file_list();
    net_->unlock_share_file_list();
}

// ---- selection ----

QString lbrowse::selected_path() const
{
    // In table mode the list view is hidden and its current index says nothing about the selected
    // row, so the row is asked instead.
    if (table_mode) {
        C_Table_Row* row = detail_table->selected_row();
        return row != nullptr ? from_gbk(row->file().get_path()) : QString();
    }
    // With nothing current the index is invalid, its data is a null variant, and the result is an
    // empty string, just as for the table without a selected row.
    const QModelIndex index = list_view->currentIndex();
    return index.data(level == kFolder ? MY_QDirModel::kFilePathRole : kPathRole).toString();
}

// In table mode this hands back the stored bytes as they are, where selected_path() would take
// them through Unicode and back.
std::string lbrowse::selected_path_text() const
{
    if (table_mode) {
        C_Table_Row* row = detail_table->selected_row();
        return row != nullptr ? row->file().get_path() : std::string();
    }
    return to_gbk(list_view->currentIndex().data(kPathRole).toString());
}

bool lbrowse::selection_is_folder() const
{
    // QFileInfo follows links, so a link to a folder counts as a folder here.
    const QString path = selected_path();
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool lbrowse::selection_is_shared() const { return is_shared(to_gbk(selected_path())) != 0; }

// With no row selected in table mode both strings are left untouched, while list mode overwrites
// them with empty ones. Callers should pass in empty strings so that both cases read as no
// selection.
void lbrowse::selection(std::string& name, std::string& path) const
{
    if (table_mode) {
        C_Table_Row* row = detail_table->selected_row();
        if (row != nullptr) {
            name = row->file().get_name();
            path = row->file().get_path();
        }
        return;
    }
    const QModelIndex index = list_view->currentIndex();
    name = to_gbk(index.data(kNameRole).toString());
    path = to_gbk(index.data(kPathRole).toString());
}

// Finds a row by exact text against the absolute path. It searches the rows made so far, so an
// entry beyond the present table limit, or still waiting for its step, is not found.
void lbrowse::select_row_by_path(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (C_Table_Row* row : detail_table->rows()) {
        if (from_gbk(row->file().get_path()) == absolute) {
            detail_table->slot_clickIDrow(row->id());
            return;
        }
    }
}

// ---- levels ----

void lbrowse::update_hint()
{
    // The hint shows when both hold: the home level is open and the panel still wants it. Because
    // this reads level, it has to be called again after level changes, which fill_detail_table()
    // does.
    left_panel->set_hint_hidden(!(level == kHome && left_panel->double_click_hint_wanted()));
}

void lbrowse::shown_path(const std::string& text) { left_panel->path_bar()->set_path(text); }

// Counts shares without an owner too, as share() lists them, although is_shared() needs a matching
// owner. It does not look at the disk, so a share that share() hides is still counted.
int lbrowse::own_share_count() const
{
    const std::string account = own_account();
    int count = 0;
    for (const ShareFile& share : share_list)
        if (share.owner_email().empty() || share.owner_email() == account)
            ++count;
    return count;
}

QIcon lbrowse::share_root_icon(int count) const
{
    QPixmap picture(QStringLiteral(":/images/sys_shared.png"));
    picture = picture.scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&picture);
    // The 21-pixel circle placed at 38 ends at 59, just inside the 60-pixel picture.
    painter.drawPixmap(38, 38, QPixmap(QStringLiteral(":/images/circle_bg.png")).scaled(21, 21));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Two digits start further left so that they stay centred in the circle: 7 is drawn at x = 44
    // and 12 at x = 40, both on the baseline y = 53.
    painter.drawText(38 + (count >= 10 ? 2 : 6), 38 + 15, QString::number(count));
    // Painting is finished before the pixmap is copied into the icon.
    painter.end();
    return QIcon(picture);
}

// Builds the top level from fixed places, the mount roots and the store-house entries, then shows
// it in one go. The level is set before show_listing(), because the layout, the table titles and
// the hint all depend on it.
void lbrowse::home()
{
    // A folder still being read carries an older number, so its listing is dropped in
    // apply_listing() instead of replacing the home places.
    ++generation_;
    pending_generation_ = 0;
    update_hint();
    left_panel->show_customize_menus(true);
    item_selected = false;
    depth = 0;
    level = kHome;
    drop_entries();
    // One time serves all the places built here: it is the moment of display, not the modification
    // time of a folder.
    const std::string now = to_gbk(QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));

    DK_Files root;
    root.set_name(browse_gbk(kSharePlace));
    root.set_path(browse_gbk(kSharePlace));
    root.set_type_text(browse_gbk("共享"));
    root.set_time_text(now);
    // The kind decides what open_item() does at this level: 1 opens the share list, while 2 and 3
    // are opened as folders. It also picks the wording when the folder is missing.
    root.set_kind(1);
    home_share_count_ = own_share_count();
    root.set_icon(new QIcon(share_root_icon(home_share_count_)));
    entries.push_back(root);

    const DesktopFolderPath desktop;
    DK_Files desk;
    desk.set_name(browse_gbk("我的桌面"));
    desk.set_path(desktop.narrow_path());
    desk.set_type_text(browse_gbk("桌面"));
    desk.set_time_text(now);
    desk.set_kind(2);
    desk.set_icon(new QIcon(picture_icon(QStringLiteral(":/images/sys_desktop.png"), 48,
                                         is_shared(desk.get_path()) == 1, 30, 30)));
    entries.push_back(desk);

    // The user's own folder, where a Linux user's files are, beside the mount roots that stand for disks.
    const std::string home_path = to_gbk(QDir::homePath());
    DK_Files own;
    own.set_name(browse_gbk(kHomeFolder));
    own.set_path(home_path);
    own.set_type_text(browse_gbk(kHomeFolder));
    own.set_time_text(now);
    own.set_kind(2);
    own.set_icon(new QIcon(
        picture_icon(QStringLiteral(":/images/sys_home.png"), 48, is_shared(home_path) == 1, 30, 30)));
    entries.push_back(own);

    const DriveLister drives;
    for (const std::string& root_path : drives.roots()) {
        DK_Files disk;
        disk.set_path(root_path);
        disk.set_name(browse_gbk("本地磁盘(") + root_path + ")");
        disk.set_type_text(browse_gbk("磁盘"));
        disk.set_time_text(now);
        disk.set_kind(3);
        disk.set_icon(new QIcon(picture_icon(QStringLiteral(":/images/sys_drive.png"), 48,
                                             is_shared(root_path) == 1, 30, 30)));
        entries.push_back(disk);
    }
    // Called before show_listing(), so that whatever it adds to entries reaches both the item
    // model and the table.
    add_store_house_entries(now);
    show_listing(QString::fromUtf8(kHomePlace));
}

// Builds the top of the share level from share_list. A depth of 0 marks the list itself, as
// opposed to a folder opened from it, and back(), m_refresh() and the context menu rely on that
// difference.
void lbrowse::share()
{
    ++generation_;
    pending_generation_ = 0;
    item_selected = false;
    level = kShareList;
    depth = 0;
    drop_entries();
    const std::string account = own_account();
    const FileTypeHelper types;
    for (const ShareFile& share : share_list) {
        const DK_Files& file = share.file();
        // A share whose item is gone (an unmounted disk) is hidden, not dropped: it comes back with its disk.
        if (!QFileInfo::exists(from_gbk(file.get_path())))
            continue;
        // A share without an owner is kept; one that belongs to another account is left out.
        if (!share.owner_email().empty() && share.owner_email() != account)
            continue;
        DK_Files entry = file;
        const std::string type = entry.get_type_text();
        std::unique_ptr<QIcon> icon;
        // The icon is chosen by the stored type text, so both sides of the comparison must be GBK.
        if (type == browse_gbk("文件夹"))
            icon.reset(types.new_icon(entry.get_path().substr(0, 1024), 2));
        else if (type == browse_gbk("磁盘"))
            icon = std::make_unique<QIcon>(QStringLiteral(":/images/sys_drive.png"));
        else if (type == browse_gbk("桌面"))
            icon = std::make_unique<QIcon>(QStringLiteral(":/images/sys_desktop.png"));
        else
            icon.reset(types.new_icon(entry.get_path().substr(0, 1024), 1));
        QPixmap picture = icon->pixmap(36, 36);
        // A null pixmap is replaced by a transparent one, so the share badge can still be painted
        // and the entry keeps an icon.
        if (picture.isNull()) {
            picture = QPixmap(36, 36);
            picture.fill(Qt::transparent);
        }
        // QIcon may return a pixmap smaller than requested. Scaling it up again makes the badge at
        // (20, 20) land in the lower right corner whatever the source size.
        picture = picture.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&picture);
        painter.drawPixmap(20, 20, QPixmap(QString::fromLatin1(kBadge)));
        painter.end();
        entry.set_icon(new QIcon(picture));
        entries.push_back(std::move(entry));
    }
    show_listing(QString::fromUtf8(kSharePlace));
}

// Shows a listing that is already complete in entries. The model comes first, the signal then lets
// slot_page_refresh() pick the layout stored for the level, and the table is filled last.
void lbrowse::show_listing(const QString& path_bar_text)
{
    build_item_model();
    shown_path(to_gbk(path_bar_text));
    emit signal_change_click();
    fill_detail_table();
}

void lbrowse::drop_entries()
{
    if (folder_model_ != nullptr)
        folder_model_->clear();
    // A long listing was made on a worker and is freed on one: freeing a hundred thousand entries here would
    // hold the GUI thread (and contend for the allocator with the worker reading the next folder).
    constexpr std::size_t kFreedHere = 2000;
    // Up to 2000 entries are freed here; from 2001 on the list goes to the thread pool.
    if (entries.size() <= kFreedHere) {
        entries.clear();
        return;
    }
    // Moving a std::list hands over its nodes without copying entries, so this step takes the same
    // time for any length. The clear() after it puts the moved-from list into a known empty state.
    auto* old = new std::list<DK_Files>(std::move(entries));
    entries.clear();
    QThreadPool::globalInstance()->start([old] { delete old; });
}

// Opens a folder in two stages: the views are emptied at once, and the entries arrive later
// through apply_listing(). Callers set level beforehand, because the table titles are chosen
// during this call.
void lbrowse::show_folder(const QString& folder)
{
    current_folder_ = clean_folder(folder);
    drop_entries();
    list_view->setModel(folder_model_);
    table_limit_ = kTableBatch;
    // With no entries this removes the previous folder's rows and sets the column titles, so old
    // rows are not left on screen during the read.
    fill_detail_table();
    // The folder is read on a worker; a later listing makes this one stale.
    const unsigned generation = ++generation_;
    pending_generation_ = generation;
    std::shared_ptr<ListingToken> token = token_;
    // The thread captures the token, the number and its own copy of the folder name, but not this
    // widget, which may be destroyed while the folder is being read.
    std::thread([token, generation, folder = current_folder_] {
        DirListing listing(folder);
        listing.list_folder_with_places();
        std::list<DK_Files> listed = std::move(listing.entries());
        // The lock is held from the test of target until the call is posted, so the destructor
        // cannot finish in between.
        std::lock_guard<std::mutex> lock(token->mutex);
        if (token->target == nullptr)
            return;
        lbrowse* target = token->target;
        // The queued call runs on the widget's own thread, where entries and the models may be
        // touched. The list is moved in and out again, which is why the lambda is mutable.
        QMetaObject::invokeMethod(
            target, [target, generation, listed = std::move(listed)]() mutable {
                target->apply_listing(generation, std::move(listed));
            },
            Qt::QueuedConnection);
    }).detach();
}

void lbrowse::apply_listing(unsigned generation, std::list<DK_Files> listed)
{
    // If folder A was requested as number 5 and folder B as number 6, A's listing arrives with 5,
    // differs from generation_ and is discarded, whichever read finishes first.
    if (generation != generation_)
        return;
    pending_generation_ = 0;
    drop_entries();
    entries = std::move(listed);
    folder_model_->set_entries(entries);
    table_limit_ = kTableBatch;
    // The table's first rows in a step of their own, after the views have taken the new model.
    table_filling_ = true;
    const unsigned fill = ++table_fill_;
    QTimer::singleShot(1, this, [this, fill] {
        // A fill started during the wait has raised table_fill_, and this one then does nothing.
        if (fill == table_fill_)
            fill_detail_table();
    });
    emit listing_shown();
}

// Takes the text of the path bar in GBK. The two place names are tested first; anything else is
// treated as a folder path, with the depth counted afresh.
void lbrowse::go_to_path(const std::string& path)
{
    update_hint();
    if (path == browse_gbk(kHomePlace)) {
        home();
        return;
    }
    if (path == browse_gbk(kSharePlace)) {
        share();
        return;
    }
    level = kFolder;
    depth = 0;
    shown_path(path);
    show_folder(from_gbk(path + "/"));
}

void lbrowse::changefather(const QModelIndex& index)
{
    // An invalid index has no model, so a double click that hits no item ends here.
    if (index.model() == nullptr)
        return;
    open_item(to_gbk(index.data(kPathRole).toString()), index.data(kKindRole).toInt());
}

void lbrowse::slot_table_doubleclick(C_Table_Row* row)
{
    if (row == nullptr)
        return;
    // The file is copied out of the row, because opening a folder refills the table and clears its
    // rows while the path is still in use.
    const DK_Files file = row->file();
    open_item(file.get_path(), file.get_kind());
}

// Decides by level first and then by what is on disk. At home the kind selects the place; at other
// levels a folder is entered, a file goes to the desktop's program, and an item that no longer
// exists is ignored.
void lbrowse::open_item(const std::string& path_text, int kind)
{
    // Drops are accepted for folders; build_item_model() turns them off again when a place listing
    // is shown.
    list_view->set_accept_foreign_drops(true);
    item_selected = false;
    std::string path = path_text;
    const QString qpath = from_gbk(path);
    // Tested ahead of the folder check below, because the entry's path is handed to
    // show_store_house() and not looked up on disk.
    if (level == kHome && kind == kStoreHouseKind) {
        show_store_house(path);
        emit signal_change_click();
        return;
    }
    if (level == kHome) {
        // A place whose folder is gone (no desktop folder, an unmounted disk) is said to be missing, rather
        // than shown as an empty folder.
        if (kind != 1 && !QFileInfo(qpath).isDir()) {
            // The desktop and the user's own folder both have kind 2, so the path tells them apart
            // for the message.
            const bool desktop = kind == 2 && path != to_gbk(QDir::homePath());
            const QString missing = desktop ? QStringLiteral("找不到桌面文件夹：") : QStringLiteral("找不到文件夹：");
            sharing_prompt::inform(missing + qpath);
            return;
        }
        shown_path(path);
        left_panel->show_customize_menus(false);
        if (path.empty() || path.back() != '/')
            path += "/";
        if (kind == 1) {
            share();
        } else {
            level = kFolder;
            show_folder(from_gbk(path));
        }
        emit signal_change_click();
        return;
    }
    const QFileInfo info(qpath);
    if (!info.exists())
        return;
    if (!info.isDir()) {
        open_file(qpath);
        return;
    }
    // Left at the store-house level, back() would go straight home; as a plain folder it climbs
    // through the parents. The change comes before show_folder() so that the table gets its
    // ordinary column titles.
    if (level == kStoreHouse)
        level = kFolder;
    shown_path(to_gbk(clean_folder(qpath)));
    show_folder(qpath);
    // Depth counts the steps below the share list, whose level stays the same: opening /a and then
    // /a/b gives 1 and 2. back() then returns to /a at depth 1, and after that to the share list.
    if (level == kShareList)
        ++depth;
    emit signal_change_click();
}

void lbrowse::open_file(const QString& path)
{
    open_file_with_desktop(QFileInfo(path).absoluteFilePath().left(1024), this);
}

void lbrowse::openIt()
{
    if (table_mode) {
        C_Table_Row* row = detail_table->selected_row();
        if (row != nullptr)
            slot_table_doubleclick(row);
        return;
    }
    const QModelIndex index = list_view->currentIndex();
    if (index.model() != nullptr)
        changefather(index);
}

// Goes up one step. The share list itself and the store house lead home, the first folder below
// the share list leads back to it, and any other folder leads to its parent.
void lbrowse::back()
{
    if ((level == kShareList && depth == 0) || level == kStoreHouse) {
        home();
        return;
    }
    if (level == kShareList && depth == 1) {
        share();
        return;
    }
    const QString current = clean_folder(current_folder_);
    QDir dir(current);
    // Above a disk's root (or nowhere): home.
    if (current.isEmpty() || dir.isRoot() || !dir.cdUp()) {
        home();
        return;
    }
    const QString parent = dir.absolutePath();
    shown_path(to_gbk(parent));
    show_folder(parent);
    // Below the plain folder level this count may fall under zero. That has no effect here, as
    // depth is read together with level kShareList.
    --depth;
    item_selected = false;
    emit signal_change_click();
}

void lbrowse::m_refresh()
{
    // Rebuilding home or the share list can pass through setIcon(), which resets the icon size to
    // 48, so the present size is saved and put back at the end.
    const QSize icon_size = list_view->iconSize();
    if (level == kHome) {
        home();
    } else if (level == kStoreHouse) {
        show_store_house(store_house_id_);
    } else if (level == kShareList && depth == 0) {
        share();
    } else {
        // The folder is taken from the path bar, so shown_path() must have been called for the
        // folder on screen before a refresh.
        show_folder(from_gbk(left_panel->path_bar()->path()));
    }
    list_view->setIconSize(icon_size);
}

// ---- views ----

bool lbrowse::setIcon()
{
    // The selection flag is cleared on every change of layout, because the views do not share
    // their selection. The choice is remembered separately for home and for the other levels.
    item_selected = false;
    (level == kHome ? home_view_mode : folder_view_mode) = 1;
    left_panel->set_view_state(1);
    list_view->show();
    list_view->setStyleSheet(QStringLiteral("MY_QListView {margin:0;border:0; padding-top:5px; padding-right:0px; "
                                            "padding-left:0px; padding-bottom:0px;}"));
    list_view->set_view_mode(1);
    list_view->setGridSize(QSize(95, 80));
    list_view->setIconSize(QSize(48, 48));
    list_view->setResizeMode(QListView::Adjust);
    // Every icon sits in the same grid cell, and a long folder is laid out a part at a time.
    list_view->setUniformItemSizes(true);
    list_view->setLayoutMode(QListView::Batched);
    detail_table->hide();
    table_mode = false;
    list_mode = false;
    return true;
}

// Uses the same list view as setIcon() with small icons and free item widths. Since the choice is
// not stored, the next signal_change_click brings back icons or the table.
bool lbrowse::setList()
{
    item_selected = false;
    // Shown, not remembered: a level opened later takes its stored layout, and its button.
    left_panel->set_view_state(3);
    list_view->show();
    list_view->setStyleSheet(QStringLiteral("MY_QListView {margin:0;border:0; padding-top:0px; padding-right:0px; "
                                            "padding-left:0px; padding-bottom:0px;}"));
    list_view->set_view_mode(0);
    // Names differ in width: each item is measured, a part of the folder at a time.
    list_view->setUniformItemSizes(false);
    list_view->setLayoutMode(QListView::Batched);
    list_view->setIconSize(QSize(24, 24));
    // An empty size switches the grid off, so the fixed 95 by 80 cells of the icon layout do not
    // cut long names.
    list_view->setGridSize(QSize());
    detail_table->hide();
    table_mode = false;
    list_mode = true;
    return true;
}

// Only switches which widget is visible; the table's rows are made by fill_detail_table()
// whichever layout is showing.
bool lbrowse::setTabel()
{
    item_selected = false;
    (level == kHome ? home_view_mode : folder_view_mode) = 2;
    left_panel->set_view_state(2);
    list_view->hide();
    detail_table->show();
    table_mode = true;
    list_mode = false;
    return true;
}

// Applies the layout stored for the level now open, so level must be set before
// signal_change_click is emitted. Any stored value other than 1 means the table.
void lbrowse::slot_page_refresh()
{
    if ((level == kHome ? home_view_mode : folder_view_mode) == 1)
        setIcon();
    else
        setTabel();
}

// The flag makes the context menu offer actions on an item. It is kept apart from the view's
// current index, which can stay valid after the user clicks on empty space.
void lbrowse::itemClicked(const QModelIndex&) { item_selected = true; }

void lbrowse::slot_table_rowclick(C_Table_Row*) { item_selected = true; }

// Makes a fresh model from entries for home, the share list and other complete listings; folders
// use folder_model_ instead. The first column's items carry all the roles that opening and
// selecting read back, the other columns just text.
void lbrowse::build_item_model()
{
    auto* model = new QStandardItemModel(this);
    QList<QStandardItem*> columns[4];
    for (const DK_Files& entry : entries) {
        auto* item = new QStandardItem;
        if (entry.get_icon() != nullptr)
            item->setData(*entry.get_icon(), kIconRole);
        item->setData(from_gbk(entry.get_name()), kNameRole);
        item->setData(from_gbk(entry.get_path()), kPathRole);
        item->setData(entry.get_kind(), kKindRole);
        item->setData(from_gbk(entry.get_type_text()), kTypeRole);
        item->setData(from_gbk(entry.get_time_text()), kTimeRole);
        item->setData(from_gbk(entry.get_size_text()), kSizeRole);
        item->setData(from_gbk(entry.get_reserved_text()), kReservedRole);
        item->setData(from_gbk(entry.get_store_id()), kStoreIdRole);
        item->setData(int(Qt::AlignVCenter), Qt::TextAlignmentRole);
        // A sync folder of the store-house view shows its state where others show their time.
        const QString state = from_gbk(entry.store_state_text());
        if (!state.isEmpty())
            item->setData(from_gbk(entry.get_name()) + '\n' + state, Qt::ToolTipRole);
        columns[0] << item;
        columns[1] << new QStandardItem(from_gbk(entry.get_type_text()));
        // A state can have several lines: the column takes the first one, and the tooltip above
        // holds the full text.
        columns[2] << new QStandardItem(state.isEmpty() ? from_gbk(entry.get_time_text()) : state.section('\n', 0, 0));
        columns[3] << new QStandardItem(from_gbk(entry.get_size_text()));
    }
    for (auto& column : columns)
        model->appendColumn(column);
    const QStringList titles = {QStringLiteral("    名称"), QStringLiteral("类型"), QStringLiteral("修改时间"),
                                QStringLiteral("大小")};
    for (int i = 0; i < 4; ++i) {
        auto* header = new QStandardItem(titles.at(i));
        header->setFont(header_font);
        model->setHorizontalHeaderItem(i, header);
    }
    list_view->setModel(model);
    list_view->set_accept_foreign_drops(false);
    // The old model is deleted after the view has taken the new one, so the view does not point at
    // a deleted model.
    delete item_model_;
    item_model_ = model;
}

// Paints the share badge on the lower right quarter of a 32-pixel copy of the icon. An entry that
// is not shared, or has no usable picture, keeps the icon it had.
void lbrowse::add_shared_overlay(DK_Files& entry) const
{
    const QIcon* icon = entry.get_icon();
    if (icon == nullptr)
        return;
    QPixmap picture = icon->pixmap(32, 32);
    if (is_shared(entry.get_path()) != 1 || picture.isNull())
        return;
    picture = picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&picture);
    painter.drawPixmap(16, 16, QPixmap(QString::fromLatin1(kBadge)));
    painter.end();
    entry.set_icon(new QIcon(picture));
}

void lbrowse::fill_detail_table()
{
    place_warehouse_prompt(1);
    update_hint();
    // The column setup and connect_rows() run once for the life of the table; repeating them would
    // connect the rows a second time.
    if (!detail_table->head()->has_columns()) {
        detail_table->head()->set_has_columns(true);
        detail_table->head()->set_columns({QStringLiteral("文件名"), QStringLiteral("修改时间")});
        detail_table->head()->set_column_width(0, 420);
        detail_table->head()->set_column_width(1, 160);
        detail_table->head()->setFixedHeight(25);
        // The header's width changes reach the rows from now on; each row is connected as it is added.
        detail_table->connect_rows();
    }
    // The store-house view's second column holds each sync folder's state, which needs the room.
    const bool states = level == kStoreHouse;
    // The title and width are set on every fill, because the same table serves the store house and
    // the ordinary levels in turn.
    detail_table->head()->cells().at(1)->set_text(states ? QStringLiteral("同步状态") : QStringLiteral("修改时间"));
    detail_table->head()->set_column_width(1, states ? 320 : 160);
    detail_table->clear_rows();
    // Raising the number stops steps of an earlier fill that are still waiting on a timer, which
    // would otherwise add rows to the cleared table.
    add_table_rows(++table_fill_);
}

// Adds rows from where the last step stopped up to the limit, then schedules itself if some
// remain. With 300 entries, a limit of 200 and 40 rows made, a step starts at index 40 and goes no
// further than 200.
void lbrowse::add_table_rows(unsigned fill)
{
    if (fill != table_fill_)
        return;
    // Rows are widgets and cost up to a millisecond each: a step makes as many as fit in a short slice of
    // the GUI thread, and the next step follows on a timer (a posted call would keep the timers waiting).
    constexpr qint64 kStepNanoseconds = 10 * 1000 * 1000;
    constexpr int kWholeTable = 32;
    QElapsedTimer step;
    step.start();
    const std::string folder_type = browse_gbk("文件夹");
    const std::string plain_types[] = {browse_gbk("桌面"), browse_gbk("磁盘"), browse_gbk("仓库"), browse_gbk("共享"), browse_gbk(kHomeFolder)};
    const int first = detail_table->rows().size();
    const int target = std::min(table_limit_, static_cast<int>(entries.size()));
    int i = first;
    // The start is capped at target, so std::next() does not run past the end of the list when
    // there are fewer entries than rows.
    for (auto it = std::next(entries.begin(), std::min(first, target)); i < target && it != entries.end();
         ++it, ++i) {
        // A short table (the home level, the share list, a small folder) is made whole at once.
        if (i > first && target > kWholeTable && step.nsecsElapsed() > kStepNanoseconds)
            break;
        const DK_Files& source = *it;
        auto* row = new C_Table_Row(detail_table, i);
        DK_Files entry = source;
        const bool shared = is_shared(entry.get_path()) > 0;
        if (entry.get_type_text() == folder_type || shared)
            add_shared_overlay(entry);
        row->set_file(entry);
        auto* name_cell = new C_Table_Item(row, detail_table->style());
        auto* name = new C_IconText(nullptr, 0);
        name->set_name(from_gbk(entry.get_name()));
        name->set_size_text(from_gbk(entry.get_size_text()));
        if (entry.get_icon() != nullptr && !entry.get_icon()->isNull())
            name->set_icon(entry.get_icon());
        name_cell->set_widget(name, 2);
        auto* time_cell = new C_Table_Item(row, detail_table->style());
        const QString state = from_gbk(entry.store_state_text());
        if (state.isEmpty()) {
            time_cell->set_widget(new QLabel(from_gbk(entry.get_time_text())), 1);
        } else {
            auto* state_label = new QLabel(state.section('\n', 0, 0));
            state_label->setToolTip(state);
            time_cell->set_widget(state_label, 1);
        }
        row->cells() << name_cell << time_cell;
        // The share list gives every row its buttons. Elsewhere the built-in places, recognised by
        // their type text, have none, while files and folders do.
        bool buttons = level == kShareList;
        if (!buttons) {
            buttons = true;
            for (const std::string& plain : plain_types)
                if (entry.get_type_text() == plain)
                    buttons = false;
        }
        if (buttons) {
            // The button belongs to the row, both as its child widget and in its list of actions.
            // The lambda returns it so that the caller can connect the click.
            auto button = [row](const char* text, const char* picture, int id) {
                auto* made = new C_Table_Button(row);
                made->set_text(QString::fromUtf8(text));
                made->set_icon(QString::fromLatin1(picture));
                made->set_id(id);
                made->setFixedSize(88, 25);
                row->actions() << made;
                return made;
            };
            // An unshared item gets one button, to share it; a shared one gets two, to change or
            // end the share.
            if (!shared) {
                connect(button("设为共享", ":/images/sys_table_item_button_img_share.png", 0),
                        &C_Table_Button::clicked, this, &lbrowse::setshare);
            } else {
                connect(button("修改共享", ":/images/sys_table_item_button_img_cshare.png", 1),
                        &C_Table_Button::clicked, this, &lbrowse::modificationsetshare);
                connect(button("取消共享", ":/images/sys_table_item_button_img_ushare.png", 1),
                        &C_Table_Button::clicked, this, &lbrowse::unsetshare);
            }
        }
        // The row is laid out after its cells and buttons have been added, since both calls work
        // from those lists.
        row->show_cells();
        row->build_detail_strip();
        detail_table->rows() << row;
    }
    detail_table->append_rows(first);
    // True while rows are still owed up to the limit, not up to the end of entries;
    // table_scrolled() waits for it to become false.
    table_filling_ = i < target;
    if (table_filling_)
        QTimer::singleShot(1, this, [this, fill] { add_table_rows(fill); });
}

void lbrowse::table_scrolled(int value)
{
    QScrollBar* bar = detail_table->rows_scroll_area()->verticalScrollBar();
    // Only the user's scrolling to the end counts, and only once the rows asked for are all made.
    if (table_filling_ || bar->maximum() == 0 || value < bar->maximum() ||
        table_limit_ >= static_cast<int>(entries.size()))
        return;
    // The limit is raised by one batch for each arrival at the end. It may pass the number of
    // entries, as add_table_rows() takes the smaller of the two.
    table_limit_ += kTableBatch;
    // The rows shown stay; the next batch is added after them.
    add_table_rows(++table_fill_);
}

void lbrowse::place_warehouse_prompt(int type)
{
    if (warehouse_prompt == nullptr)
        return;
    // Centres the prompt over the widget: at 1000 by 600, the 450 by 145 prompt goes to (275,
    // 227). Type 1 also hides it, while other values leave its visibility alone.
    warehouse_prompt->move((width() - warehouse_prompt->width()) / 2, (height() - warehouse_prompt->height()) / 2);
    if (type == 1)
        warehouse_prompt->hide();
}

// ---- context menu and actions ----

QAction* lbrowse::action(int index)
{
    // An action is made on first use and then kept, with this widget as its parent, so it outlives
    // the menus that show it and is connected once.
    if (menu_actions[index] == nullptr) {
        auto* made = new QAction(QIcon(QStringLiteral(":/images/open.png")), QString::fromUtf8(kBrowseMenuTexts[index]),
                                 this);
        using Slot = void (lbrowse::*)();
        // The order must match kBrowseMenuTexts, or a menu entry would run another entry's
        // handler.
        static const Slot handlers[11] = {&lbrowse::openIt,   &lbrowse::opentowindows,        &lbrowse::setshare,
                                       &lbrowse::unsetshare, &lbrowse::modificationsetshare, &lbrowse::back,
                                       &lbrowse::m_refresh, &lbrowse::home,                 &lbrowse::file_creat,
                                       &lbrowse::file_rechristen, &lbrowse::file_delete};
        connect(made, &QAction::triggered, this, handlers[index]);
        menu_actions[index] = made;
    }
    return menu_actions[index];
}

// Returns the menu as a list of texts in which an empty one stands for a separator. QMenu by
// default hides leading and doubled separators, so an empty group leaves no stray line.
QStringList lbrowse::context_menu_texts()
{
    QStringList texts;
    const bool selected = item_selected;
    const bool shared = selected && selection_is_shared();
    const bool signed_in = net_ != nullptr && net_->my_user_info_copy().state() > 0;
    // Creating, renaming and deleting need a real folder on screen, which at the share level means
    // a depth above 0.
    const bool folder_actions = level == kFolder || (level == kShareList && depth > 0);
    // Asking for the text also creates the action, so contextMenuEvent() finds it in menu_actions
    // afterwards.
    auto add = [&texts, this](int index) { texts << action(index)->text(); };
    texts << QString();
    if (selected)
        add(0);
    if (selected && selection_is_folder())
        add(1);
    if (selected && !shared && level != kShareList && level_allows_share())
        add(2);
    if (shared)
        add(3);
    // Changing a share needs a signed-in state as well, whereas ending it is offered for any
    // shared selection.
    if (shared && signed_in)
        add(4);
    texts << QString();
    if (level != kHome)
        add(5);
    add(6);
    if (level != kHome) {
        add(7);
        texts << QString();
    }
    if (level == kStoreHouse && store_folder_action_ != nullptr)
        texts << store_folder_action_->text();
    if (folder_actions) {
        add(8);
        if (selected) {
            add(9);
            add(10);
        }
    }
    return texts;
}

void lbrowse::select_at(const QPoint& global)
{
    if (table_mode) {
        C_Table_Row* row = nullptr;
        // childAt() returns the innermost widget, such as a label in a cell, so the search climbs
        // through the parents until it meets a row or this widget.
        for (QWidget* under = childAt(mapFromGlobal(global)); under != nullptr && under != this;
             under = under->parentWidget()) {
            row = qobject_cast<C_Table_Row*>(under);
            if (row != nullptr)
                break;
        }
        // A row is clicked if the table still lists it; any other spot clears the flag, and the
        // menu then offers no item actions.
        if (row != nullptr && detail_table->rows().contains(row))
            row->slot_thisclick();
        else
            item_selected = false;
        return;
    }
    // indexAt() expects viewport coordinates, so the global point is mapped to the viewport and
    // not to the list view.
    const QModelIndex index = list_view->indexAt(list_view->viewport()->mapFromGlobal(global));
    if (index.isValid()) {
        list_view->setCurrentIndex(index);
        item_selected = true;
    } else {
        list_view->clearSelection();
        item_selected = false;
    }
}

void lbrowse::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click acts on what is under the cursor, selected or not; the menu key on the selection.
    if (event->reason() != QContextMenuEvent::Keyboard)
        select_at(event->globalPos());
    QMenu menu(this);
    for (const QString& text : context_menu_texts()) {
        if (text.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        // Texts are matched back to actions here, so two actions with the same text would both be
        // added.
        for (QAction* made : menu_actions)
            if (made != nullptr && made->text() == text)
                menu.addAction(made);
        if (store_folder_action_ != nullptr && store_folder_action_->text() == text)
            menu.addAction(store_folder_action_);
    }
    // exec() returns when the menu closes, so the menu can live on the stack; its actions belong
    // to this widget and remain.
    menu.exec(event->globalPos());
}

// Hands the selected path to the desktop instead of opening it in this widget. The context menu
// offers this for folders.
void lbrowse::opentowindows()
{
    const QString path = table_mode ? from_gbk(selected_path_text())
                                    : list_view->currentIndex().data(kPathRole).toString();
    if (path.isEmpty())
        return;
    open_file_with_desktop(path.left(1024), this);
}

// These four slots just announce the request with the selected path in GBK; answer_share_action(),
// connected in the constructor, receives it. The path is empty when nothing is selected.
void lbrowse::setshare() { emit share_action_requested(kShare, to_gbk(selected_path())); }
void lbrowse::unsetshare() { emit share_action_requested(kUnshare, to_gbk(selected_path())); }
void lbrowse::modificationsetshare() { emit share_action_requested(kChangeShare, to_gbk(selected_path())); }
void lbrowse::changeshare() { emit share_action_requested(kChangeShare, to_gbk(selected_path())); }

// Keeps at most one name dialog: an earlier one is disconnected and deleted before the new one is
// made. The dialog gets the path bar's text as the folder to work in.
void lbrowse::open_name_dialog(int mode, const std::string& name)
{
    if (name_dialog != nullptr) {
        name_dialog->disconnect(this);
        delete name_dialog;
        name_dialog = nullptr;
    }
    name_dialog = new DK_MessageFrom(this, 280, 130);
    name_dialog->set_mode(mode, name, left_panel->path_bar()->path());
    name_dialog->show();
    connect(name_dialog, &DK_MessageFrom::ok_click, this, &lbrowse::slot_files);
}

void lbrowse::file_creat() { open_name_dialog(DK_MessageFrom::kLocalNewFolder, std::string()); }

void lbrowse::file_rechristen()
{
    std::string name;
    std::string path;
    selection(name, path);
    open_name_dialog(DK_MessageFrom::kLocalRename, name);
}

// The listing is read again after the dialog reports OK, so a new or changed name comes from the
// disk and not from an edited entry.
void lbrowse::slot_files(DK_MessageFrom*) { m_refresh(); }

void lbrowse::file_delete()
{
    std::string name;
    std::string path;
    selection(name, path);
    if (!sharing_prompt::ask(QStringLiteral("确定要删除文件《") + from_gbk(name) + QStringLiteral("》")))
        return;
    const QString target = from_gbk(path);
    const QFileInfo info(target);
    // An item that is already gone, or an empty path, removes nothing and is not reported as a
    // failure.
    bool removed = true;
    // exists() follows links and is false for a broken one, so isSymLink() is needed to let such a
    // link be deleted.
    if (info.exists() || info.isSymLink())
        removed = info.isDir() && !info.isSymLink() ? FileTreeOps::remove_tree(target)
                                                    : FileTreeOps::remove_file(target);
    // The view is refreshed even after a failure, because part of a tree may have been removed,
    // and before the message, so the user sees what is left.
    m_refresh();
    if (!removed)
        sharing_prompt::inform(QStringLiteral("未能删除《") + from_gbk(name) + QStringLiteral("》的全部内容。"));
}

// ---- the store-house prompt ----

VL_ShowPrompt_Warehouse::VL_ShowPrompt_Warehouse(lbrowse* owner)
    : QWidget(owner)
    , owner_(owner)
{
}

void VL_ShowPrompt_Warehouse::build()
{
    // The size is fixed here, before the first placing, because place_warehouse_prompt() centres
    // the prompt by its own width and height.
    setFixedSize(450, 145);
    setObjectName(QStringLiteral("warehouse_prompt"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the border image would not appear.
    setAttribute(Qt::WA_StyledBackground);
    // The object name in the selector keeps the picture on the prompt itself, so the button inside
    // does not inherit it.
    setStyleSheet(QStringLiteral("#warehouse_prompt { border-image: url(:/images/VL_ShowPrompt_Warehouse_page.png); }"));
    auto* grid = new QGridLayout(this);
    // The empty first row and column push the button in cell (1, 1) at least 83 pixels down and
    // 220 pixels to the right.
    grid->setRowMinimumHeight(0, 83);
    grid->setColumnMinimumWidth(0, 220);
    auto* button = new My_button(3, this);
    button->set_image_file(QStringLiteral(":/images/sys_btn_autobackup.png"));
    grid->addWidget(button, 1, 1, Qt::AlignLeft | Qt::AlignTop);
}
