/*
 * Lists a friend's shares, folders and store houses in a table and starts downloads, uploads,
 * searches and folder changes from it. Each request copies what it needs on the GUI thread, runs
 * on a detached worker, and comes back through post_to, where the result replaces the entries and
 * loadmode() refills the table in short steps. The level shown is held in mode (1 the share list,
 * 2 the store houses, 0 inside a share) together with depth, history and current_path. Those
 * members belong to the GUI thread; workers share only the session with the browser.
 */
#include "sharing/browser/ShareFilebrowse.h"

#include "core/Prompts.h"
#include "core/localfiles/FileTypeHelper.h"
#include "core/ProgramShell.h"
#include "core/WindowPlacement.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/SharingPrompt.h"
#include "sharing/browser/ShareRequests.h"
#include "storehouse/StoreHouseListing.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace {

// The texts in DK_Files are GBK bytes, so a literal must be converted before it is compared with
// one of them.
std::string gbk(const char* utf8) { return to_gbk(QString::fromUtf8(utf8)); }

// The order here, in MenuAction and in the handlers array of build_context_menu() must stay the
// same: one index picks the text, the action and the slot.
const char* const kMenuTexts[9] = {"&打开", "&下载", "&另存为", "&新建文件夹", "&重命名",
                                   "&删除", "&搜索", "&返回", "&刷新"};
enum MenuAction { kOpen, kDownload, kSaveAs, kNewFolder, kRename, kDelete, kSearch, kBack, kRefresh };

const QString kSharesRoot = QStringLiteral("共享目录");
const QString kWarehouseRoot = QStringLiteral("仓库目录");
const QString kListingShares = QStringLiteral("正在获取共享目录,请稍等……");
const QString kListingFolder = QStringLiteral("正在获取该目录下的文件,请稍等……");

// Tells what a double click lists as a folder; other types are downloaded by open_entry(). The
// type "仓库" is left out because slot_table_doubleclick() handles it before open_entry() is
// reached.
bool is_openable(const std::string& type)
{
    return type == gbk("磁盘") || type == gbk("文件夹") || type == gbk("桌面");
}

// A worker's result reaches the browser on the GUI thread, and only while the browser lives: the browser is
// destroyed on the GUI thread too, so the check and the use cannot be split by the destruction.
template <class Apply>
void post_to(const QPointer<ShareFilebrowse>& browser, const std::shared_ptr<BrowseSession>& session, Apply apply)
{
    // The first check spares a queued call when the application object is gone or the browser has
    // closed. It cannot replace the check inside the lambda, since the browser may be destroyed
    // between queuing and running.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !session->alive())
        return;
    QMetaObject::invokeMethod(
        app,
        [browser, session, apply = std::move(apply)]() mutable {
            if (browser.isNull() || !session->alive())
                return;
            apply(browser.data());
        },
        Qt::QueuedConnection);
}

} // namespace

ShareFilebrowse::ShareFilebrowse(ProgramShell* shell)
    : ShareFilebrowse(shell, VL_Warehouse_Model::instance())
{
}

ShareFilebrowse::ShareFilebrowse(ProgramShell* shell, VL_Warehouse_Model& pool)
    : shell_(shell)
    , session_(std::make_shared<BrowseSession>(pool))
{
    // The default hooks read shell_ at the time of each call instead of keeping the network
    // object, so a shell without a network, or none at all, gives an empty user and an empty
    // folder. downfile() does nothing when the folder is empty.
    hooks_.own_user = [this]() {
        ManageNetObj* net = shell_ != nullptr ? shell_->network() : nullptr;
        return net != nullptr ? net->my_user_info_copy() : UserInformation_Model();
    };
    hooks_.download_dir = [this]() {
        ManageNetObj* net = shell_ != nullptr ? shell_->network() : nullptr;
        return net != nullptr && net->get_setting() != nullptr ? net->get_setting()->download_dir() : QString();
    };
    // The shell flies the icon as it starts the job: a download's flight starts where the row was, an upload's
    // where the cursor is.
    auto fly_from = std::make_shared<QPoint>();
    hooks_.start_transfer = [this, fly_from](const VL_File_Transfer_Data& job, bool upload) {
        if (shell_ == nullptr)
            return;
        if (!shell_->start_transfer(job, upload ? QCursor::pos() : *fly_from))
            show_prompt({QStringLiteral("提示"), QStringLiteral("传输没有开始，请稍后再试"), false, MessageKind::Error});
    };
    // Only stores the point; the start_transfer hook above reads it through the same shared
    // pointer. That is why downfile() calls fly before start_transfer.
    hooks_.fly = [fly_from](QPoint at) { *fly_from = at; };
    hooks_.choose_path = [](QWidget* parent, const QString& title, const QString& start, bool folders) {
        return folders ? QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly)
                       : QFileDialog::getOpenFileName(parent, title, start);
    };
    build();
}

ShareFilebrowse::~ShareFilebrowse()
{
    shell_ = nullptr;
    host_ = nullptr;
    // From here on alive() is meant to fail for workers that still hold the session, so post_to
    // drops their results. The session itself lives on until the last of them lets go of its
    // shared pointer.
    session_->alive_marker = 0;
    // The connection goes out of the pool before it closes, so that nobody is handed a closed one; a request
    // still running on it finishes first. A relayed connection closes through the server: not on this thread.
    if (std::shared_ptr<KeptConnection> connection = session_->current()) {
        // The pool is asked with the same id the requests use: the store house's in mode 2, the
        // friend's otherwise.
        session_->pool.drop_store_connection(mode == 2 ? store_peer_id : friend_key, connection);
        session_->set_current(nullptr);
        // The lambda owns both shared pointers, so the connection and the session stay valid on
        // the detached thread after the browser is gone.
        std::thread([connection, session = session_]() { connection->close_soon(); }).detach();
    }
    // Qt would cut these connections only in the QObject base destructor, when the members the
    // slots use are already destroyed. Cutting them here keeps a late signal away from a half
    // destroyed browser.
    if (name_dialog != nullptr)
        name_dialog->disconnect(this);
    if (search_dialog != nullptr)
        search_dialog->disconnect(this);
}

void ShareFilebrowse::build()
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    table = new C_DKTable(this, 1);
    // Only the table itself is transparent: its rows keep their own backgrounds, or their text would sit on
    // black. Not by a style sheet, which every row's widgets would then be polished against.
    table->setObjectName(QStringLiteral("share_browser_table"));
    table->setAutoFillBackground(false);
    // Only the starting value: fill_rows() decides again at each fill whether files may be dropped
    // on the table.
    table->setAcceptDrops(true);
    box->addWidget(table);
    connect(table, &C_DKTable::signa_doubleclick, this, &ShareFilebrowse::slot_table_doubleclick);
    connect(table, &C_DKTable::signa_rowclick, this, &ShareFilebrowse::slot_table_rowclick);
    connect(table, &C_DKTable::Sinal_moveFile, this, &ShareFilebrowse::slot_move_file);
    connect(table, &C_DKTable::Sinal_moveFilelist, this, &ShareFilebrowse::slot_move_filelist);
    connect(table->rows_scroll_area()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ShareFilebrowse::table_scrolled);
}

// One folder for all browsers in the process, kept until the program ends. It is empty until
// otherdownfile() first fills it.
QString& ShareFilebrowse::last_save_folder()
{
    static QString folder;
    return folder;
}

QString& ShareFilebrowse::last_upload_folder()
{
    static QString folder;
    return folder;
}

// Accepts a single path component: "a.txt" passes, while "", ".", "..", "a/b" and "a\b" are
// refused. A NUL byte is refused too, because code that takes a C string would see a shorter name
// than the one checked here.
bool ShareFilebrowse::is_safe_entry_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Only records whom to ask; nothing is listed until home() or another listing call runs. Workers
// already started keep the values they copied.
void ShareFilebrowse::set_friend(const std::string& ip, const std::string& instance_id)
{
    friend_ips = ip;
    friend_key = instance_id;
}

// Compares GBK bytes exactly, so letter case counts and the caller converts its name first. It
// looks through the listed folder, not through search results.
bool ShareFilebrowse::listing_has_name(const std::string& name) const
{
    for (const DK_Files& entry : entries) {
        if (entry.get_name() == name)
            return true;
    }
    return false;
}

// ---- busy notice and messages ----

void ShareFilebrowse::show_busy(const QString& text)
{
    if (host_ != nullptr)
        host_->show_browser_busy(text);
}

void ShareFilebrowse::hide_busy()
{
    if (host_ != nullptr)
        host_->hide_browser_busy();
}

// Without a host this is false, so failures are then shown to the user.
bool ShareFilebrowse::messages_waiting() const
{
    return host_ != nullptr && host_->browser_messages_waiting();
}

// Ends a listing that failed: type 3 is a failed connection, type 4 a folder the user has no right
// to. While the host holds unread messages the text is left out, but the busy notice still goes
// away.
void ShareFilebrowse::slot_dadong_message(int type)
{
    // A failed listing lets the next refresh run.
    refresh_busy = false;
    if (host_ != nullptr && host_->browser_host_closed())
        return;
    if (type == 3) {
        if (!messages_waiting()) {
            sharing_prompt::inform(mode == 2 ? QStringLiteral("连接失败，检查仓库服务器是够已经关闭")
                                             : QStringLiteral("连接失败，您的好友可能已经下线，请手动刷新好友列表。"),
                                   MessageKind::Error);
        }
        hide_busy();
    } else if (type == 4) {
        if (!messages_waiting())
            sharing_prompt::inform(QStringLiteral("您没有权限访问该目录"));
        // This must come before home(), which puts up a busy notice of its own; the other way
        // round, that new notice would be hidden at once.
        hide_busy();
        home();
    }
}

// ---- levels and navigation ----

void ShareFilebrowse::home()
{
    writable = false;
    mode = 1;
    depth = 0;
    history.clear();
    current_path = kSharesRoot;
    row_selected = false;
    // Any value but 2 serves here: 2 would make add_rows() mark each row read-only and leave out
    // its upload button, whatever the row's own permission says.
    current_right = -111;
    show_busy(kListingShares);
    thread_list_shares();
}

void ShareFilebrowse::warehouse() { warehouse(std::string()); }

void ShareFilebrowse::warehouse(const std::string& store_id)
{
    // An empty id keeps the filter set earlier, so back() and m_refresh(), which pass an empty
    // one, show the same selection again. A filter that is set also gives the table its owner
    // column, see loadmode().
    if (!store_id.empty())
        store_filter = store_id;
    writable = false;
    depth = 0;
    mode = 2;
    history.clear();
    current_path = kWarehouseRoot;
    show_busy(kListingFolder);
    thread_list_warehouse();
}

// Lists the present level again and leaves search results. refresh_busy holds off a second refresh
// until loadmode() or slot_dadong_message() clears it, so each way a listing can end has to pass
// through one of the two.
void ShareFilebrowse::m_refresh()
{
    if (refresh_busy)
        return;
    showing_results = false;
    refresh_busy = true;
    row_selected = false;
    if (mode == 1) {
        home();
    } else if (mode == 2) {
        // Listing current_path again changes neither history nor depth, because
        // thread_list_folder() touches them only when the path differs.
        if (depth > 0)
            list_folder(current_path, false);
        else
            warehouse(std::string());
    } else if (depth > 0) {
        list_folder(current_path, false);
    } else {
        // Nothing to list, so nothing will clear the guard later.
        refresh_busy = false;
    }
}

// Goes up one level. The newest folder stands first in history: after opening D:/a and then D:/a/b
// it holds [D:/a/b, D:/a] with depth 2. Going back drops the first, lists D:/a and sets depth to
// 1; the next call finds history empty at depth 1 and returns to the share list, or to the store
// houses in mode 2.
void ShareFilebrowse::back()
{
    if (mode == 1)
        return;
    // Search results are not a level of their own: leaving them lists the searched folder again
    // and keeps depth and history.
    if (showing_results) {
        m_refresh();
        return;
    }
    row_selected = false;
    if (!history.isEmpty())
        history.removeFirst();
    if (!history.isEmpty()) {
        // Passing true keeps the worker's result from putting this path into history a second
        // time; depth is lowered here instead.
        list_folder(history.first(), true);
        --depth;
    } else if (depth == 1) {
        if (mode == 2)
            warehouse(std::string());
        else
            home();
        depth = 0;
    } else if (depth <= 0 && mode == 2) {
        home();
    }
}

// Points into the selected row, or is null when no row is selected. Use it at once: a refill of
// the table replaces the rows, so callers copy what they need before they open a question or a
// file picker.
const DK_Files* ShareFilebrowse::selected_entry() const
{
    C_Table_Row* row = table->selected_row();
    return row != nullptr ? &row->file() : nullptr;
}

void ShareFilebrowse::openIt()
{
    if (C_Table_Row* row = table->selected_row())
        slot_table_doubleclick(row);
}

void ShareFilebrowse::slot_table_rowclick(C_Table_Row*) { row_selected = true; }

// Opens a row according to the level it stands on. At the two top levels the row's permission is
// taken over as the right for everything beneath it; the branches for deeper levels leave
// current_right and writable as they are.
void ShareFilebrowse::slot_table_doubleclick(C_Table_Row* row)
{
    if (row == nullptr)
        return;
    // A copy, since opening the entry can lead to prompts and to a new listing while this function
    // is still running.
    const DK_Files entry = row->file();
    if (mode == 0) {
        open_entry(entry);
    } else if (mode == 1) {
        if (entry.get_type_text() == gbk("仓库")) {
            warehouse(std::string());
            return;
        }
        // The mode must change before open_entry(), because thread_list_folder() picks the peer to
        // ask by it. For the same reason the store house's id and address are set first in the
        // branch below.
        mode = 0;
        current_right = entry.get_permission();
        // Permission 2 is browse only; any other value lets the user change the folder. An entry
        // with 2 therefore gets no "新建文件夹" in the menu and takes no dropped files.
        writable = entry.get_permission() != 2;
        open_entry(entry);
    } else if (mode == 2 && depth == 0) {
        store_peer_id = entry.get_store_id();
        store_ips = entry.get_store_key();
        current_right = entry.get_permission();
        writable = entry.get_permission() != 2;
        open_entry(entry);
    } else {
        open_entry(entry);
    }
}

void ShareFilebrowse::open_entry(const DK_Files& entry)
{
    if (is_openable(entry.get_type_text())) {
        list_folder(from_gbk(entry.get_path()), false);
        return;
    }
    // downfile() works on the table's selected row, not on entry, so the opened row has to be the
    // selected one.
    downfile(hooks_.download_dir ? hooks_.download_dir() : QString());
}

void ShareFilebrowse::list_folder(const QString& path, bool from_back)
{
    show_busy(kListingFolder);
    thread_list_folder(path, from_back);
}

// ---- workers ----

void ShareFilebrowse::thread_list_shares()
{
    const QPointer<ShareFilebrowse> self(this);
    const std::shared_ptr<BrowseSession> session = session_;
    const UserInformation_Model own = hooks_.own_user ? hooks_.own_user() : UserInformation_Model();
    const std::string key = friend_key;
    const std::string ips = friend_ips;
    // Each listing takes the next number, and only the result carrying the latest one is applied.
    // If listing 5 is slow and the user starts 6, the result of 5 is dropped, its failure message
    // included, and cannot overwrite the newer level.
    const int serial = ++session_->listing_serial;
    std::thread([self, session, own, key, ips, serial]() {
        ShareRequests requests(session, key, ips);
        std::vector<DK_Files> list;
        const bool listed = requests.request_share_list(list, own.ip(), own.account(), false);
        post_to(self, session, [listed, list = std::move(list), serial](ShareFilebrowse* browser) mutable {
            if (serial != browser->session_->listing_serial)
                return;
            if (!listed) {
                browser->slot_dadong_message(3);
                return;
            }
            browser->entry_count = static_cast<int>(list.size());
            browser->set_entries(std::move(list));
            browser->loadmode(1);
        });
    }).detach();
}

void ShareFilebrowse::thread_list_folder(const QString& path, bool from_back)
{
    const QPointer<ShareFilebrowse> self(this);
    const std::shared_ptr<BrowseSession> session = session_;
    const UserInformation_Model own = hooks_.own_user ? hooks_.own_user() : UserInformation_Model();
    // Mode 2 asks the store house that was opened, the other modes ask the friend. The search and
    // the folder changes choose their peer in the same way.
    const std::string key = mode == 2 ? store_peer_id : friend_key;
    const std::string ips = mode == 2 ? store_ips : friend_ips;
    const std::string folder = to_gbk(path);
    const int serial = ++session_->listing_serial;
    std::thread([self, session, own, key, ips, folder, path, from_back, serial]() {
        ShareRequests requests(session, key, ips);
        std::vector<DK_Files> list;
        const int result = requests.request_folder(list, folder, own.account(), false);
        post_to(self, session,
                [result, list = std::move(list), path, from_back, serial](ShareFilebrowse* browser) mutable {
            if (serial != browser->session_->listing_serial)
                return;
            // Result 1 is reported as a failed connection and 2 as a missing right, which also
            // leads back to the share list. Any other value shows the list, even when it is empty.
            if (result == 1) {
                browser->slot_dadong_message(3);
                return;
            }
            if (result == 2) {
                browser->slot_dadong_message(4);
                return;
            }
            browser->set_entries(std::move(list));
            // The path and the history move only once the listing has arrived, so a failed open
            // leaves them at the folder still shown. Opening D:/a from the share list sets
            // current_path, puts D:/a in history and makes depth 1; a refresh finds the path equal
            // and skips all of it.
            if (browser->current_path != path) {
                browser->current_path = path;
                if (!from_back) {
                    browser->history.prepend(path);
                    ++browser->depth;
                }
            }
            browser->loadmode(2);
        });
    }).detach();
}

void ShareFilebrowse::thread_list_warehouse()
{
    // The listing asks the call server: on a worker, like the other levels.
    const QPointer<ShareFilebrowse> self(this);
    const std::shared_ptr<BrowseSession> session = session_;
    const UserInformation_Model own = hooks_.own_user ? hooks_.own_user() : UserInformation_Model();
    const std::string partner = host_ != nullptr ? host_->browser_partner().account() : std::string();
    const std::string filter = store_filter;
    const int serial = ++session_->listing_serial;
    std::thread([self, session, own, partner, filter, serial]() {
        // No failure is told apart here: an empty list is shown as an empty table. Without a host
        // the partner is an empty account.
        std::vector<DK_Files> list = store_house_entries(session->pool, own.account(), partner, filter);
        post_to(self, session, [list = std::move(list), serial](ShareFilebrowse* browser) mutable {
            if (serial != browser->session_->listing_serial)
                return;
            browser->entry_count = static_cast<int>(list.size());
            browser->set_entries(std::move(list));
            browser->loadmode(1);
        });
    }).detach();
}

// A new level replaces whatever was shown, search results included.
void ShareFilebrowse::set_entries(std::vector<DK_Files> list)
{
    // A long listing is freed on a worker: freeing a hundred thousand entries here would hold the window.
    constexpr std::size_t kFreedHere = 2000;
    if (entries.size() > kFreedHere) {
        // Moving the vector hands over its storage without copying the entries, so the GUI thread
        // pays only for the move. Lists of up to 2000 entries are freed by the assignment below.
        auto* old = new std::vector<DK_Files>(std::move(entries));
        QThreadPool::globalInstance()->start([old] { delete old; });
    }
    entries = std::move(list);
    showing_results = false;
}

// ---- the table ----

void ShareFilebrowse::loadmode(int)
{
    refresh_busy = false;
    hide_busy();
    emit signal_changepath(current_path);
    table_limit_ = kTableBatch;
    if (!store_filter.empty())
        fill_table_with_owner();
    else
        fill_table();
    row_selected = false;
}

void ShareFilebrowse::fill_table() { fill_rows(false); }

void ShareFilebrowse::fill_table_with_owner() { fill_rows(true); }

void ShareFilebrowse::fill_rows(bool with_owner)
{
    // Kept in a member because the later steps run from a timer or from scrolling, and their rows
    // need the same second column as the first ones.
    filled_with_owner_ = with_owner;
    // Drops are taken only inside a friend's share, in a folder the user may change. They are off
    // over search results, since a dropped file goes to current_path and not to the folder of a
    // row shown.
    table->setAcceptDrops(mode == 0 && !showing_results && writable);
    if (!table->head()->has_columns()) {
        table->head()->set_has_columns(true);
        table->head()->set_columns(with_owner ? QStringList{QStringLiteral("文件名"), QStringLiteral("所有者"),
                                                            QStringLiteral("文件大小")}
                                              : QStringList{QStringLiteral("文件名"), QStringLiteral("修改时间"),
                                                            QStringLiteral("文件大小")});
        const int whole = host_ != nullptr ? host_->browser_host_width() : width();
        // The first column takes what the other two leave: at a width of 900 it gets 635, and with
        // 180 and 80 that makes 895, so 5 pixels stay free.
        table->head()->set_column_width(0, whole - 265);
        table->head()->set_column_width(1, 180);
        table->head()->set_column_width(2, 80);
        table->head()->setFixedHeight(25);
        // The header's width changes reach the rows from now on; each row is connected as it is added.
        table->connect_rows();
    }
    // Emptying the table moves its scroll bar: that is no scrolling of the user's.
    filling_ = true;
    table->clear_rows();
    // The new number also retires a step of the previous fill that still waits on its timer.
    add_rows(++fill_);
}

// Makes rows from the first one missing up to the batch limit and continues from a timer when its
// time is used up. A step belongs to the fill whose number it carries: if step 7 is waiting and a
// new folder starts fill 8, step 7 returns here and adds no rows of the old listing to the new
// table.
void ShareFilebrowse::add_rows(unsigned fill)
{
    if (fill != fill_)
        return;
    // Rows are widgets and cost up to a millisecond each: a step makes as many as fit in a short slice of the
    // GUI thread, and the next step follows on a timer (a posted call would keep the timers waiting). Showing
    // and laying out the rows made adds about half again to the step, so the slice for making them is shorter.
    constexpr qint64 kStepNanoseconds = 6 * 1000 * 1000;
    constexpr int kWholeTable = 32;
    QElapsedTimer step;
    step.start();
    const bool with_owner = filled_with_owner_;
    const std::vector<DK_Files>& list = showing_results ? search_results : entries;
    const std::string folder_type = gbk("文件夹");
    const std::string disk_type = gbk("磁盘");
    const std::string desktop_type = gbk("桌面");
    const std::string warehouse_type = gbk("仓库");
    const QPixmap badge(QStringLiteral(":/images/logonshare_readonly.png"));
    FileTypeHelper types;
    // The rows already in the table tell where to go on, so a row's index equals its entry's index
    // in the list. That holds only while rows are added in list order and none is taken out
    // singly.
    const int first = table->rows().size();
    const int target = std::min(static_cast<int>(list.size()), table_limit_);
    int i = first;
    for (; i < target; ++i) {
        // A short table (the share list, a small folder) is made whole at once.
        if (i > first && target > kWholeTable && step.nsecsElapsed() > kStepNanoseconds)
            break;
        // The icon is set on this copy, so the listed entries stay without one and a later fill
        // chooses it anew.
        DK_Files entry = list[static_cast<std::size_t>(i)];
        const std::string type = entry.get_type_text();
        if (type == folder_type)
            entry.set_icon(types.new_icon(entry.get_name(), 2));
        else if (type == disk_type)
            entry.set_icon(new QIcon(QStringLiteral(":/images/sys_drive.png")));
        else if (type == desktop_type)
            entry.set_icon(new QIcon(QStringLiteral(":/images/sys_desktop.png")));
        else if (type == warehouse_type)
            entry.set_icon(new QIcon(QStringLiteral(":/images/sys_warehouse.png")));
        else
            entry.set_icon(types.new_icon(entry.get_name(), 1));
        // At the two top levels an entry's own permission decides; further down the right of the
        // opened share or store house counts. After opening a share with permission 2,
        // current_right is 2 and each row beneath it gets the badge.
        const bool read_only =
            ((mode == 1 || mode == 2) && entry.get_permission() == 2) || current_right == 2;
        if (read_only && entry.get_icon() != nullptr) {
            // The badge is drawn at (20, 20) on a picture of at most 36 by 36, so it sits in the
            // lower right corner. Painting ends before the new icon is made, so that the icon
            // takes the finished picture.
            QPixmap picture = entry.get_icon()->pixmap(48, 48).scaled(36, 36, Qt::KeepAspectRatio,
                                                                       Qt::SmoothTransformation);
            if (!picture.isNull()) {
                QPainter painter(&picture);
                painter.drawPixmap(20, 20, badge);
                painter.end();
                entry.set_icon(new QIcon(picture));
            }
        }
        auto* row = new C_Table_Row(table, i);
        row->set_file(entry);
        auto* name_cell = new C_Table_Item(row, table->style());
        auto* name = new C_IconText(nullptr, 0);
        name->set_name(from_gbk(entry.get_name()));
        if (entry.get_icon() != nullptr && !entry.get_icon()->isNull())
            name->set_icon(entry.get_icon());
        name_cell->set_widget(name, 2);
        auto* second_cell = new C_Table_Item(row, table->style());
        second_cell->set_widget(new QLabel(from_gbk(with_owner ? entry.get_owner() : entry.get_time_text())), 1);
        auto* size_cell = new C_Table_Item(row, table->style());
        size_cell->set_widget(new QLabel(from_gbk(entry.get_size_text())), 1);
        row->cells() << name_cell << second_cell << size_cell;

        // Makes a button and enters it in the row's actions; connecting it is left to the caller.
        // The buttons are added before build_detail_strip() is called for the row.
        auto button = [row](const char* text, int width, const char* picture) {
            auto* made = new C_Table_Button(row);
            made->set_text(QString::fromUtf8(text));
            made->set_icon(QString::fromLatin1(picture));
            made->set_id(1);
            made->setFixedSize(width, 25);
            row->actions() << made;
            return made;
        };
        const char* down_picture = ":/images/sys_table_item_button_img_down.png";
        if (is_openable(type)) {
            // Uploading needs both rights: the entry's own and the one taken over from the level
            // above. Store houses (mode 2) get no upload button.
            if (mode != 2 && entry.get_permission() != 2 && current_right != 2) {
                connect(button("上传", 68, ":/images/sys_table_item_button_img_up.png"), &C_Table_Button::clicked,
                        this, &ShareFilebrowse::upfile);
            }
        }
        // Plain files and folders can be fetched; a disk, a desktop and the store house entry get
        // no download buttons.
        if (type == folder_type || (!is_openable(type) && type != warehouse_type)) {
            connect(button("下载", 68, down_picture), &C_Table_Button::clicked, this,
                    qOverload<>(&ShareFilebrowse::downfile));
            connect(button("另存为", 78, down_picture), &C_Table_Button::clicked, this,
                    &ShareFilebrowse::otherdownfile);
        }
        row->show_cells();
        row->build_detail_strip();
        table->rows() << row;
    }
    // Hands over only the rows made in this step; those before first are in the table already.
    table->append_rows(first);
    // With 200 rows wanted and 12 made so far, i is 12, filling_ stays true and the timer starts
    // the next step. While it is true, table_scrolled() asks for no further batch.
    filling_ = i < target;
    // With this as the context object, Qt drops the timer call when the browser is destroyed
    // first.
    if (filling_)
        QTimer::singleShot(1, this, [this, fill] { add_rows(fill); });
}

void ShareFilebrowse::table_scrolled(int value)
{
    // Long listings show a batch at a time; scrolling to the end adds the next one after the rows shown, once
    // the rows asked for are all made.
    QScrollBar* bar = table->rows_scroll_area()->verticalScrollBar();
    const std::size_t listed = (showing_results ? search_results : entries).size();
    // A maximum of 0 means that all rows fit and there is nothing to scroll; without that test, a
    // value of 0 would count as the end of the list.
    if (filling_ || bar->maximum() == 0 || value < bar->maximum() ||
        table_limit_ >= static_cast<int>(listed))
        return;
    // Only the limit grows and the table is not cleared, so add_rows() goes on after the last row
    // shown.
    table_limit_ += kTableBatch;
    add_rows(++fill_);
}

// ---- context menu ----

void ShareFilebrowse::build_context_menu()
{
    // The menu and its nine actions are made once, at the first use, and connected once; later
    // calls only choose which of them to show.
    if (menu == nullptr) {
        menu = new QMenu(this);
        using Slot = void (ShareFilebrowse::*)();
        // The Slot type selects the downfile() without arguments from its overloads.
        const Slot handlers[9] = {&ShareFilebrowse::openIt,         &ShareFilebrowse::downfile,
                               &ShareFilebrowse::otherdownfile,  &ShareFilebrowse::file_creat,
                               &ShareFilebrowse::file_rechristen, &ShareFilebrowse::file_delete,
                               &ShareFilebrowse::slot_serachfile, &ShareFilebrowse::back,
                               &ShareFilebrowse::m_refresh};
        for (int i = 0; i < 9; ++i) {
            actions[i] = new QAction(QIcon(QStringLiteral(":/images/open.png")), QString::fromUtf8(kMenuTexts[i]),
                                     this);
            connect(actions[i], &QAction::triggered, this, handlers[i]);
        }
    }
    // Takes the actions out without deleting them, because they belong to the browser and not to
    // the menu.
    menu->clear();
    const DK_Files* selected = row_selected ? selected_entry() : nullptr;
    if (selected != nullptr && is_openable(selected->get_type_text()))
        menu->addAction(actions[kOpen]);
    if (row_selected) {
        menu->addAction(actions[kDownload]);
        menu->addAction(actions[kSaveAs]);
    }
    // Folder changes name an entry within current_folder(). A search result may lie in a
    // subfolder, where that pair would point to a different file, so these actions are not offered
    // over results.
    if (writable && !showing_results) {
        menu->addAction(actions[kNewFolder]);
        if (row_selected) {
            menu->addAction(actions[kRename]);
            menu->addAction(actions[kDelete]);
        }
    }
    if (depth > 0)
        menu->addAction(actions[kSearch]);
    menu->addAction(actions[kBack]);
    if (!showing_results)
        menu->addAction(actions[kRefresh]);
}

void ShareFilebrowse::contextMenuEvent(QContextMenuEvent* event)
{
    build_context_menu();
    menu->exec(event->globalPos());
}

// ---- folder changes ----

std::string ShareFilebrowse::current_folder() const
{
    QString folder = current_path;
    while (folder.endsWith('/'))
        folder.chop(1);
    return to_gbk(folder);
}

void ShareFilebrowse::file_creat()
{
    // A dialog left from an earlier use is cut off and deleted first, so at most one name dialog
    // reports to this browser.
    if (name_dialog != nullptr) {
        name_dialog->disconnect(this);
        delete name_dialog;
    }
    name_dialog = new DK_MessageFrom(this, 280, 130, this);
    name_dialog->set_mode(DK_MessageFrom::kRemoteNewFolder, std::string(), current_folder());
    name_dialog->show();
    connect(name_dialog, &DK_MessageFrom::ok_click, this, &ShareFilebrowse::slot_files);
}

void ShareFilebrowse::file_rechristen()
{
    const DK_Files* selected = selected_entry();
    if (selected == nullptr)
        return;
    // Copied before the old dialog is deleted and the new one is made, so the name no longer
    // depends on the row.
    const std::string name = selected->get_name();
    if (name_dialog != nullptr) {
        name_dialog->disconnect(this);
        delete name_dialog;
    }
    name_dialog = new DK_MessageFrom(this, 280, 130, this);
    name_dialog->set_mode(DK_MessageFrom::kRemoteRename, name, current_folder());
    name_dialog->show();
    connect(name_dialog, &DK_MessageFrom::ok_click, this, &ShareFilebrowse::slot_files);
}

void ShareFilebrowse::file_delete()
{
    const DK_Files* selected = selected_entry();
    if (selected == nullptr)
        return;
    // The question box runs its own event loop, in which an arriving listing can refill the table;
    // after that, selected may point into a row that is gone. The question and the request use
    // this copy.
    const std::string name = selected->get_name();
    if (sharing_prompt::ask(QStringLiteral("确定要删除文件《") + from_gbk(name) + QStringLiteral("》")))
        start_file_work(3, name, current_folder(), std::string());
}

void ShareFilebrowse::slot_files(DK_MessageFrom*) {}

// Runs one folder change on a worker. Kinds 1 and 2 bring a new name in s1, which is checked here;
// file_delete() uses kind 3 with the entry's name in s1 and its folder in s2.
void ShareFilebrowse::start_file_work(int kind, const std::string& s1, const std::string& s2,
                                      const std::string& s3)
{
    // A new name that is a path would make the partner act outside the folder shown.
    if ((kind == 1 || kind == 2) && !is_safe_entry_name(s1)) {
        sharing_prompt::inform(QStringLiteral("名字不能含有“/”或“\\”，也不能是“.”或“..”。"));
        return;
    }
    const QPointer<ShareFilebrowse> self(this);
    const std::shared_ptr<BrowseSession> session = session_;
    const std::string key = mode == 2 ? store_peer_id : friend_key;
    const std::string ips = mode == 2 ? store_ips : friend_ips;
    std::thread([self, session, key, ips, kind, s1, s2, s3]() {
        const int result = ShareRequests(session, key, ips).file_work(kind, s1, s2, s3);
        // Result 0 is passed over in silence: no message and no refresh. The other results go to
        // slot_change_TO_mainthread().
        if (result == 0)
            return;
        post_to(self, session, [result](ShareFilebrowse* browser) { browser->slot_change_TO_mainthread(result); });
    }).detach();
}

// Results 1 and 2 list the level again, so the table shows what the partner has now and not a
// guess made here. Result 3 leaves the table as it is and tells the user.
void ShareFilebrowse::slot_change_TO_mainthread(int result)
{
    if (result == 1 || result == 2)
        m_refresh();
    else if (result == 3)
        sharing_prompt::inform(QStringLiteral("操作失败，请重新尝试！"), MessageKind::Error);
}

// ---- search ----

void ShareFilebrowse::slot_serachfile()
{
    // Neither the share list nor the list of store houses is a folder that a search could be sent
    // for. The menu hides the action at depth 0, but the slot checks for itself.
    if (mode == 1 || (mode == 2 && depth == 0)) {
        sharing_prompt::inform(QStringLiteral("当前目录下无法搜索"));
        return;
    }
    if (search_dialog != nullptr) {
        search_dialog->disconnect(this);
        delete search_dialog;
    }
    search_dialog = new DK_SearchFile(this, 280, 130);
    search_dialog->build();
    search_dialog->show();
    connect(search_dialog, &DK_SearchFile::ok_click, this, &ShareFilebrowse::slot_backserachfile);
}

void ShareFilebrowse::slot_backserachfile(DK_SearchFile* dialog)
{
    if (dialog == nullptr)
        return;
    show_busy(QStringLiteral("文件搜索中，请稍后..."));
    const bool local_only = dialog->no_subfolders();
    const std::string keyword = dialog->keyword();
    const QPointer<ShareFilebrowse> self(this);
    const std::shared_ptr<BrowseSession> session = session_;
    if (local_only) {
        // The entries shown are at hand: no request, and the result arrives as a remote one would.
        const QString wanted = from_gbk(keyword);
        search_results.clear();
        // Names are compared as Unicode without regard to case, so "rep" finds "Report.txt".
        // Matches are copied into search_results, and entries stays untouched.
        for (const DK_Files& entry : entries) {
            if (from_gbk(entry.get_name()).contains(wanted, Qt::CaseInsensitive))
                search_results.push_back(entry);
        }
        showing_results = true;
        // Queued, so the dialog's signal has been handled before the table is refilled; the call
        // is dropped if the browser is destroyed first.
        QMetaObject::invokeMethod(this, [this]() { slot_searchover(1); }, Qt::QueuedConnection);
        return;
    }
    const std::string key = mode == 2 ? store_peer_id : friend_key;
    const std::string ips = mode == 2 ? store_ips : friend_ips;
    const std::string folder = to_gbk(current_path);
    std::thread([self, session, key, ips, keyword, folder]() {
        std::vector<DK_Files> results;
        // The outcome is not looked at: whatever results holds is shown, perhaps nothing, and
        // slot_searchover() takes the busy notice away in either case.
        ShareRequests(session, key, ips).request_search(results, keyword, folder);
        post_to(self, session, [results = std::move(results)](ShareFilebrowse* browser) mutable {
            browser->search_results = std::move(results);
            browser->showing_results = true;
            browser->slot_searchover(1);
        });
    }).detach();
}

// Starts again with a single batch, as loadmode() does, but leaves current_path, depth and history
// alone, so that back() can return to the searched folder.
void ShareFilebrowse::slot_searchover(int)
{
    hide_busy();
    table_limit_ = kTableBatch;
    fill_rows(!store_filter.empty());
}

// ---- transfers ----

void ShareFilebrowse::downfile() { downfile(hooks_.download_dir ? hooks_.download_dir() : QString()); }

void ShareFilebrowse::otherdownfile()
{
    QString& last = last_save_folder();
    if (last.isEmpty()) {
        // The first proposal is the folder above the download folder: "D:/data/down/" is cleaned
        // to "D:/data/down", whose last slash is at 7, which leaves "D:/data". Without a slash the
        // index is -1, and max() turns that into an empty start folder.
        const QString download = QDir::cleanPath(hooks_.download_dir ? hooks_.download_dir() : QString());
        last = download.left(std::max(0, static_cast<int>(download.lastIndexOf('/'))));
    }
    const QString chosen = hooks_.choose_path ? hooks_.choose_path(this, QStringLiteral("另存为"), last, true)
                                              : QString();
    // A cancelled picker gives an empty path; returning here keeps the folder remembered from
    // before.
    if (chosen.isEmpty())
        return;
    last = chosen;
    downfile(chosen);
}

// Fetches the selected row into folder: checks the names, asks before overwriting, then fills in
// the job and hands it to the start hook. An empty folder or no selected row ends it without a
// message.
void ShareFilebrowse::downfile(const QString& folder)
{
    C_Table_Row* row = table->selected_row();
    if (row == nullptr || folder.isEmpty())
        return;
    // The position and the entry are taken before any prompt opens, because the row may be
    // replaced while the user is answering.
    const QPoint at = row->mapToGlobal(QPoint(0, 0));
    const DK_Files entry = row->file();
    // The name becomes the last part of a local path: one that could climb out of the folder, or name
    // another, is refused before any path is built from it.
    const std::string path = entry.get_path();
    // Both kinds of slash count: "D:/a/b.txt" is cut at 4 and leaves "b.txt". A path without a
    // slash is checked whole, and one that ends in a slash, such as "D:/", leaves an empty part
    // and is refused.
    const std::size_t cut = path.find_last_of("/\\");
    const std::string last_part = cut == std::string::npos ? path : path.substr(cut + 1);
    if (!is_safe_entry_name(entry.get_name()) || !is_safe_entry_name(last_part)) {
        sharing_prompt::inform(QStringLiteral("文件名《") + from_gbk(entry.get_name()) +
                               QStringLiteral("》不能作为本地文件名，无法下载。"));
        return;
    }
    QString target = folder;
    if (!target.endsWith('/'))
        target += '/';
    target += from_gbk(entry.get_name());
    const QFileInfo existing(target);
    // exists() follows a link and is false when the link's target is missing, so the link itself
    // is tested as well; otherwise one in the way would be passed over without a question.
    if (existing.exists() || existing.isSymLink()) {
        Prompt question;
        question.title = QStringLiteral("提示");
        question.text = QStringLiteral("文件") + existing.fileName() + QStringLiteral("已存在，是否覆盖");
        question.with_cancel = true;
        if (!show_prompt(question))
            return;
    }
    const UserInformation_Model own = hooks_.own_user ? hooks_.own_user() : UserInformation_Model();
    VL_File_Transfer_Data job;
    // For a download text3 is the local folder and text4 the partner's path; start_upload() fills
    // them the other way about, with the local file in text3 and the partner's folder in text4.
    // The types, 200 here and 100 there, tell the two apart.
    job.set_text3(to_gbk(folder));
    job.set_text4(path);
    // The partner grants by account, and takes the requester of a transfer from this text.
    job.set_text5(own.account());
    job.set_text6(mode == 2 ? gbk("仓库文件") : (host_ != nullptr ? host_->browser_partner().nickname() : ""));
    job.set_flag1(entry.get_type_text() == gbk("文件夹"));
    job.set_type(200);
    job.set_local_ip(own.ip());
    job.set_local_instance(own.instance_id());
    // The peer goes by the mode, as in the listings, so a file is fetched from the one whose
    // folder is shown.
    job.set_peer_ip(mode == 2 ? store_ips : friend_ips);
    job.set_peer_instance(mode == 2 ? store_peer_id : friend_key);
    if (hooks_.fly)
        hooks_.fly(at);
    // The transfer's question opens over this window, also once the overwrite prompt has taken the focus.
    const ActingWindow acting(this);
    if (hooks_.start_transfer)
        hooks_.start_transfer(job, false);
}

void ShareFilebrowse::upfile()
{
    const DK_Files* selected = selected_entry();
    if (selected == nullptr)
        return;
    // Taken before the picker opens, since selected points into a row that may be gone when the
    // picker returns. The slashes are made uniform in the remote and the local path alike.
    const QString remote = from_gbk(selected->get_path()).replace('\\', '/');
    // The picker opens where the last upload came from, at first in the user's home (not the program's folder).
    QString& last = last_upload_folder();
    if (last.isEmpty())
        last = QDir::homePath();
    QString local = hooks_.choose_path ? hooks_.choose_path(this, QStringLiteral("选择上传文件"), last, false)
                                       : QString();
    if (local.isEmpty())
        return;
    local.replace('\\', '/');
    // Remembers the folder of the chosen file, not the file, as the starting point of the next
    // picker.
    last = QFileInfo(local).absolutePath();
    start_upload(local, remote);
}

// Uploads one dropped item into the folder shown, asking first if the listing already has that
// name. The two UN_KNOW texts come in place of a path and are passed over without a message.
void ShareFilebrowse::slot_move_file(QString path)
{
    if (!writable || path == QLatin1String("UN_KNOW_URL") || path == QLatin1String("UN_KNOW_NAME"))
        return;
    const QString name = QFileInfo(path).fileName();
    // The check uses the listing at hand and asks the partner nothing, so a file added there since
    // the last refresh is not noticed.
    if (listing_has_name(to_gbk(name))) {
        Prompt question;
        question.title = QStringLiteral("提示");
        question.text = QStringLiteral("文件《") + name + QStringLiteral("》已存在，是否覆盖");
        question.with_cancel = true;
        if (!show_prompt(question))
            return;
    }
    start_upload(path, current_path);
}

void ShareFilebrowse::slot_move_filelist(QStringList paths)
{
    if (!writable)
        return;
    // Each path gets its own question, so refusing to overwrite one file does not stop the others.
    for (const QString& path : paths)
        slot_move_file(path);
}

void ShareFilebrowse::start_upload(const QString& local_path, const QString& remote_folder)
{
    const UserInformation_Model own = hooks_.own_user ? hooks_.own_user() : UserInformation_Model();
    VL_File_Transfer_Data job;
    job.set_text3(to_gbk(local_path));
    job.set_text4(to_gbk(remote_folder));
    job.set_text5(own.account());
    job.set_text6(host_ != nullptr ? host_->browser_partner().nickname() : std::string());
    // Here the local disk tells whether a folder is sent; downfile() has to go by the entry's type
    // text, as that item lies with the partner.
    job.set_flag1(QFileInfo(local_path).isDir());
    job.set_type(100);
    job.set_local_ip(own.ip());
    job.set_local_instance(own.instance_id());
    job.set_peer_ip(friend_ips);
    job.set_peer_instance(friend_key);
    const ActingWindow acting(this);
    if (hooks_.start_transfer)
        hooks_.start_transfer(job, true);
}
