/*
 * Builds the list of shared files: it gathers the entries on a worker and then makes one clickable
 * row for each entry on the GUI thread. fill() returns a job that reads the registry, after asking
 * the server when the code is 0; take_fill() stores the gathered rows and picks the page, and
 * show_rows() builds the widgets from the stored data. Rows only report clicks by signal, and the
 * table's slots turn those into calls on the injected services. Fills share a counter of server
 * requests still running, which holds back fills from the lists already held. A server request
 * that fails is asked again with growing waits.
 */
#include "sharing/pages/Share_Table.h"

#include "TextHelpers.h"
#include "core/SystemHelpers.h"
#include "toolkit/WidgetHelpers.h"
#include "core/localfiles/FileTypeHelper.h"
#include "sharing/shares/ShareLists.h"
#include "qt/GbkCodec.h"
#include "sharing/pages/FolderPicker.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace {

// What a fill gathered on its worker.
struct FillResult {
    // Already in display order, with store-house marks and nicknames filled in, so the GUI thread
    // has nothing left to look up.
    std::vector<ShareRowData> rows;
    // Set only when the gathering branch trusts its lists enough to close discussions of shares
    // missing from them. A friends' list that was merely held leaves it false.
    bool close_orphans = false;
    // The friends' and the own shares together, filled only along with close_orphans. A discussion
    // on either kind of share counts as still listed.
    std::list<NetShareFile> listed;
    // The server was asked and gave no whole list: the rows are the lists held, which may still be empty.
    bool server_unanswered = false;
};

// Takes its argument by value, so the caller's path stays as it was and only the copy used for
// comparing changes.
std::string slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Online entries go to the front (so they end up in reverse order), the others to the back.
void place(std::deque<ShareRowData>& rows, ShareRowData row)
{
    // With a and b online and c offline, taken in the order a, c, b, the deque ends as b, a, c.
    if (row.share.owner_online())
        rows.push_front(std::move(row));
    else
        rows.push_back(std::move(row));
}

// The style must be one opening font tag, since exactly one closing tag is added. The text goes in
// as markup, so peer-given text has to be escaped by the caller.
QString label_text(const QString& style, const QString& text)
{
    return style + text + QStringLiteral("</font>");
}

// Peer-given texts go into rich-text labels: markup in them is shown as text.
QString shown(const std::string& local)
{
    return from_gbk(local).toHtmlEscaped();
}

} // namespace

void mark_store_house(std::vector<ShareRowData>& rows, const std::vector<ShareSyncFolder>& folders)
{
    // Only sets the mark and never clears it. Entries without a matching folder keep the state
    // they came with.
    for (ShareRowData& row : rows) {
        const std::string path = slashes(row.share.file().get_path());
        for (const ShareSyncFolder& folder : folders) {
            // The comparison is exact apart from the slashes: "D:\Work" matches "D:/Work", but
            // neither "d:/work" nor "D:/Work/" does.
            if (slashes(folder.local_path) == path && folder.machine_key == row.share.sharer_machine_key()
                && !folder.reference_text.empty()) {
                row.share.set_store_house(true);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Rows

Share_Table_Row::Share_Table_Row(Father_Table* table, int mode)
    : Father_Table_Row(table)
    , mode_(mode)
{
    setFixedHeight(kHeight);
    set_plain_background();

    outer_ = new QGridLayout(this);
    clear_grid_spacing(outer_);
    // Grid row 0 holds the visible content and row 1 the action buttons. Row 1 starts at height 0
    // and gets its space only in expand().
    outer_->setRowMinimumHeight(0, kHeight);
    outer_->setRowMinimumHeight(1, 0);
    outer_->setRowStretch(0, 0);
    outer_->setRowStretch(1, 0);
    outer_->setColumnMinimumWidth(0, 25);
    outer_->setColumnStretch(1, 1);

    auto* content = new QGridLayout;
    clear_grid_spacing(content);
    content->setColumnMinimumWidth(0, 45);
    content->setColumnMinimumWidth(1, 180);
    content->setColumnStretch(2, 1);
    // The date column holds a whole "YYYY-MM-DD hh:mm:ss" at the details' 12 pixels, with a small right margin.
    QFont details = font();
    details.setPixelSize(12);
    // Measured with the details' font rather than the widget's own, so the column follows the font
    // in use; 120 pixels is the lower bound.
    content->setColumnMinimumWidth(
        3, std::max(120, QFontMetrics(details).horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 8));
    content->setRowMinimumHeight(0, 29);
    content->setRowMinimumHeight(1, 20);
    content->setRowStretch(1, 1);
    outer_->addLayout(content, 0, 1);

    icon_ = new QLabel;
    icon_->setFixedSize(28, 28);
    // Spans both content rows, which centres the icon beside the name and the details line.
    content->addWidget(icon_, 0, 0, 2, 1, Qt::AlignCenter);

    auto* name_grid = new QGridLayout;
    clear_grid_spacing(name_grid);
    name_ = new QLabel;
    name_->setFixedHeight(29);
    marker_ = new QLabel;
    marker_->setFixedSize(15, 15);
    name_grid->addWidget(name_, 0, 0);
    name_grid->addWidget(marker_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    name_grid->setColumnStretch(2, 1);
    content->addLayout(name_grid, 0, 1, 1, 2, Qt::AlignLeft);

    sharer_ = new QLabel;
    size_ = new QLabel;
    time_ = new QLabel;
    content->addWidget(sharer_, 1, 1, Qt::AlignLeft);
    content->addWidget(size_, 1, 2, Qt::AlignLeft);
    content->addWidget(time_, 0, 3, Qt::AlignLeft);

    auto* comments = new QGridLayout;
    clear_grid_spacing(comments);
    comments->setColumnMinimumWidth(0, 30);
    comments->setColumnStretch(1, 1);
    comment_ = new My_button(3);
    comment_->set_image_file(QStringLiteral(":/images/middle_left_ShareFile/msg_icon.png"));
    count_ = new C_TextButton;
    comments->addWidget(comment_, 0, 0, Qt::AlignLeft);
    comments->addWidget(count_, 0, 1, Qt::AlignLeft);
    content->addLayout(comments, 1, 3, Qt::AlignLeft);

    // Stays empty here: whether the row gets buttons depends on the share, which is known only in
    // set_share().
    actions_ = new QHBoxLayout;
    actions_->setContentsMargins(0, 0, 0, 0);
    actions_->setSpacing(5);
    outer_->addLayout(actions_, 1, 1);

    // The icon and the number beside it lead to the same slot, so a click on either opens the
    // discussion.
    connect(comment_, &My_button::clicked, this, &Share_Table_Row::slot_comment_click);
    connect(count_, &C_TextButton::clicked, this, &Share_Table_Row::slot_comment_click);
}

void Share_Table_Row::set_plain_background() { set_widget_color(this, 248, 248, 248, 0); }

// Fills the row from one entry. The owner's state decides the look: online rows are dark and may
// get buttons, offline store-house rows keep the dark text with a suffix and a marker, and other
// offline rows are greyed.
void Share_Table_Row::set_share(const NetShareFile& share, const std::string& nickname)
{
    share_ = share;
    nickname_ = nickname;
    const DK_Files& entry = share_.file();
    const std::string kind = entry.get_type_text();
    QIcon icon;
    // The type text is in the 8-bit code page, so the literals are converted before comparing.
    // Comparing UTF-8 bytes would match no kind and give every entry a plain file icon.
    if (kind == to_gbk(QStringLiteral("文件夹"))) {
        // new_icon() hands over a heap object; the unique_ptr frees it once the icon has been
        // copied.
        std::unique_ptr<QIcon> made(FileTypeHelper().new_icon(entry.get_name(), 2));
        icon = *made;
    } else if (kind == to_gbk(QStringLiteral("磁盘"))) {
        icon = QIcon(QStringLiteral(":/images/sys_drive.png"));
    } else if (kind == to_gbk(QStringLiteral("桌面"))) {
        icon = QIcon(QStringLiteral(":/images/sys_desktop.png"));
    } else {
        std::unique_ptr<QIcon> made(FileTypeHelper().new_icon(entry.get_name(), 1));
        icon = *made;
    }
    // Scaled to 28 pixels to fit the fixed size of the icon label, and kept in picture_ because an
    // offline row greys this copy before it is shown.
    picture_ = icon.pixmap(32, 32, QIcon::Normal, QIcon::Off)
                   .scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QString name_style = QStringLiteral("<font style='font-size:14px;'>");
    QString detail_style = QStringLiteral("<font color='#737373' style='font-size:12px;'>");
    QString suffix;
    set_plain_background();
    if (share_.owner_online()) {
        // Only online friends' shares get download buttons. In the other rows both pointers stay
        // null, and expand() and collapse() rely on that to tell which rows can open.
        if (mode_ == 0) {
            download_ = new My_button(3);
            download_->set_image_file(QStringLiteral(":/images/middle_left_ShareFile/back_add_friend_down.png"));
            save_as_ = new My_button(3);
            save_as_->set_image_file(QStringLiteral(":/images/middle_left_ShareFile/back_add_friend_save.png"));
            // Hidden until expand(), because the collapsed row has no height for them.
            download_->hide();
            save_as_->hide();
            actions_->addWidget(download_, 1);
            actions_->addWidget(save_as_, 1);
            actions_->addStretch(1);
            connect(download_, &My_button::clicked, this, &Share_Table_Row::slot_dowm_click);
            connect(save_as_, &My_button::clicked, this, &Share_Table_Row::slot_othersavefile_click);
        }
    } else if (share_.store_house()) {
        // Reached only for an offline owner: an online store-house folder looks and behaves like
        // any other online share.
        suffix = QStringLiteral("(仓库)");
        set_widget_background(marker_, QStringLiteral(":/images/autoBackup/sys_btn_warehouse_small.png"), 0);
    } else {
        name_style = QStringLiteral("<font color='#a8a8a8' style='font-size:14px;'>");
        detail_style = QStringLiteral("<font color='#a8a8a8' style='font-size:12px;'>");
        suffix = QStringLiteral("(离线)");
        grey_out_pixmap(picture_);
    }
    icon_->setPixmap(picture_);

    // Shortened before escaping. The other way round, the cut could fall inside an entity such as
    // "&amp;" and show its remains, and the markup would count towards the width.
    const QString name = QFontMetrics(QFont()).elidedText(from_gbk(entry.get_name()), Qt::ElideRight, kNameWidth);
    name_->setText(label_text(name_style, name.toHtmlEscaped()));
    size_->setText(label_text(detail_style, shown(entry.get_size_text())));
    sharer_->setText(label_text(detail_style, shown(nickname) + suffix));
    time_->setText(label_text(detail_style, shown(entry.get_time_text())));
    count_->set_text(label_text(detail_style, QString::number(share_.comment_count())));
}

// Undoes expand(). Rows without a download button never grew, so only their background is reset.
void Share_Table_Row::collapse()
{
    if (download_ != nullptr) {
        setFixedHeight(kHeight);
        outer_->setRowMinimumHeight(1, 0);
        download_->hide();
    }
    if (save_as_ != nullptr)
        save_as_->hide();
    set_plain_background();
}

// Does nothing for rows without buttons, so the user's own shares and offline rows keep the height
// of 49.
void Share_Table_Row::expand()
{
    if (download_ == nullptr)
        return;
    // The two numbers belong together: 49 for the content plus 37 for the buttons makes 86.
    // is_expanded() compares the height with the same constant.
    setFixedHeight(kExpandedHeight);
    outer_->setRowMinimumHeight(1, 37);
    download_->show();
    if (save_as_ != nullptr)
        save_as_->show();
}

void Share_Table_Row::enterEvent(QEvent* event)
{
    if (ignores_mouse())
        return;
    // The base class's hover handling is for online rows only, while the hover picture below also
    // appears on offline ones.
    if (is_online())
        Father_Table_Row::enterEvent(event);
    if (!is_selected())
        set_widget_background(this, QStringLiteral(":/images/middle_left_ShareFile/back_add_friend_table_row_bg.png"),
                              0);
}

void Share_Table_Row::leaveEvent(QEvent* event)
{
    if (ignores_mouse())
        return;
    if (is_online())
        Father_Table_Row::leaveEvent(event);
    // A selected row stays open and keeps its background when the mouse leaves, so its buttons
    // remain in reach.
    if (!is_selected())
        collapse();
}

void Share_Table_Row::mousePressEvent(QMouseEvent* event)
{
    // Offline rows do not pass the press on, which keeps them out of the base class's press
    // handling.
    if (is_online())
        Father_Table_Row::mousePressEvent(event);
}

void Share_Table_Row::mouseReleaseEvent(QMouseEvent* event)
{
    if (!is_online() || ignores_mouse())
        return;
    Father_Table_Row::mouseReleaseEvent(event);
    // Follows the base class's release handling; a single click is thus enough to open the row's
    // buttons.
    expand();
}

// Sends one of three signals by the share's state. The online test comes first, so the store-house
// signal means an offline owner whose folder is in the store house.
void Share_Table_Row::mouseDoubleClickEvent(QMouseEvent*)
{
    if (ignores_mouse())
        return;
    if (is_online()) {
        // Set by hand because the base class's handler is not called here; without it leaveEvent()
        // could collapse the row.
        selected_ = true;
        emit signal_double_click(this);
    } else if (share_.store_house()) {
        emit signal_lookInWare_click(this);
    } else {
        emit signal_offline_double_click(this);
    }
}

// The buttons' clicks carry no row, so these slots send them on with the row itself, from which
// the table reads the share.
void Share_Table_Row::slot_dowm_click() { emit signal_dowm_click(this); }
void Share_Table_Row::slot_othersavefile_click() { emit signal_othersavefile(this); }
void Share_Table_Row::slot_comment_click() { emit signal_comment_click(this); }

// ---------------------------------------------------------------------------------------------------------
// The table

Share_Table::Share_Table(int mode, QWidget* parent)
    : Share_Table(mode, parent, Services::program())
{
}

Share_Table::Share_Table(int mode, QWidget* parent, Services services)
    : Father_Table(parent)
    , mode_(mode)
    , services_(std::move(services))
{
    // take_fill() only emits the page signal; this connection is what makes the table act on it
    // through slot_change_page().
    connect(this, &Share_Table::signal_change_page, this, &Share_Table::slot_change_page);
}

Share_Table::~Share_Table() = default;

// Runs on the GUI thread and returns the worker's job. Code 0 asks the server first, other codes
// use the lists held. An empty job means there is nothing to gather now.
Father_Table::FillJob Share_Table::fill(int code)
{
    if (!services_.own_record || services_.registry == nullptr)
        return {};
    const UserInformation_Model own = services_.own_record();
    // Nobody signed in: the rows stay as they are.
    if (own.state() < 1)
        return {};
    // The job works on copies of the services and the mode and does not capture the table. The
    // registry is still only a pointer and must outlive the job.
    const Services s = services_;
    const int mode = mode_;
    const bool asks_server = code == 0 && s.server_friend_shares;
    if (!asks_server && server_fills_->load() > 0) {
        // One flag is enough for any number of postponed fills: a single later run reads the
        // newest lists for all of them.
        refill_after_server_ = true;
        return {};
    }
    std::shared_ptr<std::atomic<int>> server_fills = server_fills_;
    // Counted here rather than inside the job, so a fill requested before the worker has started
    // already sees it.
    if (asks_server)
        ++*server_fills;
    return [s, mode, code, own, asks_server, server_fills]() -> std::any {
        // Lowers the counter on leaving the job, by return or by exception. A missed decrement
        // would hold back the later fills that don't ask the server.
        struct Counted {
            std::atomic<int>* count;
            ~Counted()
            {
                if (count != nullptr)
                    --*count;
            }
        } counted{asks_server ? server_fills.get() : nullptr};
        ShareLists& registry = *s.registry;
        const std::string own_key = second_bar_field(own.instance_id());
        const std::string account = own.account();
        // Without the service everybody counts as offline.
        auto online = [&s](const std::string& key) { return s.is_friend_machine && s.is_friend_machine(key); };
        // Copying under the lock keeps it short: the slow questions about machines and rooms then
        // work on the copy while others can use the list.
        auto own_copy = [&registry] {
            registry.lock_own_shares();
            std::list<NetShareFile> copy = registry.own_share_list();
            registry.unlock_own_shares();
            return copy;
        };
        auto friends_copy = [&registry] {
            registry.lock_shares();
            std::list<NetShareFile> copy = registry.share_list();
            registry.unlock_shares();
            return copy;
        };
        FillResult result;
        std::deque<ShareRowData> rows;

        // The server is asked without any list lock held; a list it could not give whole replaces nothing.
        std::list<NetShareFile> fetched;
        // The order of the tests matters: the server is called only for code 0 and only if the
        // service is there. A partly filled list is ignored when the call returns false.
        const bool fetched_whole =
            code == 0 && s.server_friend_shares && s.server_friend_shares(account, own_key, fetched);
        if (fetched_whole) {
            registry.lock_shares();
            registry.share_list() = fetched;
            registry.unlock_shares();
            // The server's order is kept as it is; place() sorts only the rows that come from held
            // lists.
            for (const NetShareFile& share : fetched)
                rows.push_back({share, std::string()});
            const std::list<NetShareFile> own_shares = own_copy();
            if (s.sync_rooms)
                s.sync_rooms(own_shares, fetched);
            result.close_orphans = true;
            result.listed = fetched;
            result.listed.insert(result.listed.end(), own_shares.begin(), own_shares.end());
        } else if (mode == 0) {
            result.server_unanswered = code == 0 && s.server_friend_shares;
            // Who runs where is asked outside the registry's lock, then written into its entries.
            std::map<std::string, bool> running;
            // emplace() keeps the first entry for a key, so a machine with ten shares is asked
            // about once.
            for (const NetShareFile& share : friends_copy())
                running.emplace(share.sharer_machine_key(), false);
            for (auto& [key, on] : running)
                on = online(key);
            registry.lock_shares();
            for (NetShareFile& share : registry.share_list()) {
                // The lock was released since the copy was made, so an entry added meanwhile may
                // have no answer. It keeps its previous online state.
                auto known = running.find(share.sharer_machine_key());
                if (known != running.end())
                    share.set_owner_online(known->second);
                // Shares of this very machine do not belong among the friends' offers. Their
                // online state in the registry has still been updated above.
                if (share.sharer_machine_key() == own_key)
                    continue;
                place(rows, {share, std::string()});
            }
            registry.unlock_shares();
        } else {
            std::list<NetShareFile> own_shares = own_copy();
            for (NetShareFile& share : own_shares) {
                // Changes the copy only; the registry's own entries keep their state, unlike the
                // friends' entries above.
                share.set_owner_online(online(share.sharer_machine_key()));
                place(rows, {share, std::string()});
            }
            result.close_orphans = true;
            result.listed = friends_copy();
            result.listed.insert(result.listed.end(), own_shares.begin(), own_shares.end());
        }

        result.rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        if (mode == 0 || fetched_whole)
            mark_store_house(result.rows, s.sync_folders ? s.sync_folders(account) : std::vector<ShareSyncFolder>());
        // Remembers each account's name, so the lookup runs once per account, not once per row.
        // Without the service the account itself is shown.
        std::map<std::string, std::string> nicknames;
        for (ShareRowData& row : result.rows) {
            const std::string owner = row.share.owner_email();
            auto known = nicknames.find(owner);
            if (known == nicknames.end())
                known = nicknames.emplace(owner, s.nickname_of ? s.nickname_of(owner) : owner).first;
            row.nickname = known->second;
        }
        return result;
    };
}

void Share_Table::take_fill(std::any data)
{
    // The pointer form gives null instead of throwing when the data is empty or of another type;
    // the old rows then stay.
    auto* result = std::any_cast<FillResult>(&data);
    if (result == nullptr)
        return;
    data_ = std::move(result->rows);
    // A whole list resets the retry count. A friends' fill from held lists does neither, so it
    // can't prolong or restart the series of retries.
    if (result->server_unanswered)
        retry_server_later();
    else if (result->close_orphans)
        server_retries_ = 0;
    if (result->close_orphans && services_.close_orphan_discussions)
        services_.close_orphan_discussions(result->listed);
    // Page 1 stands for an empty list and page 2 for one with rows.
    emit signal_change_page(data_.empty() ? 1 : 2);
    // The finished job has already lowered the counter. If another server fill is still running,
    // the postponed one waits on for that one to be taken.
    if (refill_after_server_ && server_fills_->load() == 0) {
        refill_after_server_ = false;
        start_fill(1);
    }
}

void Share_Table::retry_server_later()
{
    // Nothing else asks the server again until a friend's share news comes: a start whose one question went
    // unanswered (the server busy with the sign-in's other calls) would list no friend's share at all.
    constexpr int kServerRetries = 5;
    // One timer at a time, and at most five in a row; the count starts again after a fill that
    // resets it in take_fill().
    if (server_retry_pending_ || server_retries_ >= kServerRetries)
        return;
    // With the default 1000 ms the waits are 1, 2, 4, 8 and 16 seconds, 31 seconds in all besides
    // the time of the requests.
    const int delay = server_retry_delay_ms_ << server_retries_;
    ++server_retries_;
    server_retry_pending_ = true;
    // The table is the timer's context object, so a table destroyed during the wait gets no call.
    QTimer::singleShot(delay, this, [this] {
        // Cleared before the new fill starts, otherwise its failure could not schedule the next
        // retry.
        server_retry_pending_ = false;
        start_fill(0);
    });
}

void Share_Table::show_rows()
{
    // Rebuilds everything from data_ rather than updating single rows, so pointers to earlier rows
    // must not be kept across a rebuild.
    clear_rows();
    if (empty_notice_ != nullptr) {
        // Only taken out of the layout and hidden; the label remains a child of the table and is
        // used again at the next empty list.
        rows_box()->removeWidget(empty_notice_);
        empty_notice_->hide();
    }
    if (data_.empty()) {
        if (mode_ == 1) {
            if (empty_notice_ == nullptr) {
                empty_notice_ = new QLabel(QStringLiteral("您还没有共享任何文件或文件夹"), this);
                empty_notice_->setAlignment(Qt::AlignCenter);
                empty_notice_->setFixedHeight(60);
                empty_notice_->setStyleSheet(QStringLiteral("color:#858585; font-size:13px;"));
            }
            rows_box()->addWidget(empty_notice_, 0);
            empty_notice_->show();
            rows_box()->addWidget(filler(), 32);
        }
        return;
    }
    {
        // Held while the row list is being filled, and released before the closing filler is
        // added.
        QMutexLocker lock(&rows_lock());
        for (const ShareRowData& item : data_) {
            auto* row = new Share_Table_Row(this, mode_);
            rows_box()->addWidget(row, 32);
            row->set_share(item.share, item.nickname);
            rows().append(row);
            connect(row, &Share_Table_Row::signal_dowm_click, this, &Share_Table::slot_dowm_click);
            connect(row, &Share_Table_Row::signal_othersavefile, this, &Share_Table::slot_othersavefile);
            connect(row, &Share_Table_Row::signal_double_click, this, &Share_Table::slot_double_click);
            connect(row, &Share_Table_Row::signal_comment_click, this, &Share_Table::slot_comment_click);
            connect(row, &Share_Table_Row::signal_lookInWare_click, this, &Share_Table::slot_lookInWare_click);
            connect(row, &Share_Table_Row::signal_offline_double_click, this,
                    &Share_Table::slot_offline_double_click);
        }
    }
    rows_box()->addWidget(filler(), 32);
}

QList<Share_Table_Row*> Share_Table::share_rows() const
{
    QList<Share_Table_Row*> out;
    // rows() has no const form usable here, hence the cast; the list is only read. Rows of another
    // type are left out.
    for (Father_Table_Row* row : const_cast<Share_Table*>(this)->rows())
        if (auto* r = qobject_cast<Share_Table_Row*>(row))
            out.append(r);
    return out;
}

// Global screen coordinates of the row's top left corner, passed on with a download. No row gives
// 0,0.
QPoint Share_Table::row_position(Share_Table_Row* row)
{
    return row != nullptr ? row->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
}

void Share_Table::slot_change_page(int page)
{
    // Page 3 is left alone: a fill that finishes while it is open does not move the user to
    // another page.
    if (services_.current_page && services_.current_page() == 3)
        return;
    if (services_.switch_page)
        services_.switch_page(page);
}

void Share_Table::download_share(const NetShareFile& share, const std::string& folder, bool overwrite, int x, int y)
{
    if (services_.download)
        services_.download(share, folder, overwrite, x, y);
}

void Share_Table::slot_dowm_click(Share_Table_Row* row)
{
    // Copied along with the position before any service is called, so the download does not depend
    // on the row still existing. A null row yields a default entry.
    const NetShareFile share = row != nullptr ? row->share() : NetShareFile();
    const QPoint at = row_position(row);
    const QString folder = services_.download_folder ? services_.download_folder() : QString();
    download_share(share, to_gbk(folder), false, at.x(), at.y());
}

void Share_Table::slot_othersavefile(Share_Table_Row* row)
{
    const NetShareFile share = row != nullptr ? row->share() : NetShareFile();
    // Taken before the folder dialog opens, because the rows may be rebuilt while it is open.
    const QPoint at = row_position(row);
    const QString start =
        picker_start_folder(services_.download_folder ? services_.download_folder() : QString());
    const QString chosen = choose_folder(this, QStringLiteral("另存为"), start);
    // An empty choice ends here: no download starts and the remembered folder stays as it was.
    if (chosen.isEmpty())
        return;
    set_remembered_folder(chosen);
    download_share(share, to_gbk(chosen), false, at.x(), at.y());
}

void Share_Table::open_sharer_chat(const NetShareFile& share, int kind)
{
    // Kind 1 looks the friend up by machine key, kind 2 by account. If the lookup service is
    // absent, the default record goes to open_chat.
    UserInformation_Model friend_record;
    if (kind == 1 && services_.friend_by_machine)
        friend_record = services_.friend_by_machine(share.sharer_machine_key());
    else if (kind == 2 && services_.friend_by_account)
        friend_record = services_.friend_by_account(share.owner_email());
    if (services_.open_chat)
        services_.open_chat(friend_record, kind);
}

void Share_Table::slot_double_click(Share_Table_Row* row)
{
    // On a friend's share this opens the chat; on the user's own it shows the local path in the
    // file manager, which only makes sense on this machine.
    if (mode_ == 0) {
        open_sharer_chat(row != nullptr ? row->share() : NetShareFile(), 1);
        return;
    }
    if (row != nullptr && services_.show_in_explorer)
        services_.show_in_explorer(row->share().file().get_path());
}

void Share_Table::slot_lookInWare_click(Share_Table_Row* row)
{
    // The store house is looked up by account because the sharer's machine is offline here. In
    // mode 1 the signal has no effect.
    if (mode_ == 0)
        open_sharer_chat(row != nullptr ? row->share() : NetShareFile(), 2);
}

// The nickname comes in the 8-bit code page and is converted before it replaces %1.
QString Share_Table::offline_text(const std::string& nickname)
{
    return QStringLiteral("好友“%1”不在线，等其上线后才能打开这个共享。").arg(from_gbk(nickname));
}

void Share_Table::slot_offline_double_click(Share_Table_Row* row)
{
    if (row != nullptr && services_.tell)
        services_.tell(offline_text(row->nickname()));
}

void Share_Table::slot_comment_click(Share_Table_Row* row)
{
    // A missing row still opens a discussion call, with a default entry in place of the share.
    if (services_.open_discussion)
        services_.open_discussion(row != nullptr ? row->share() : NetShareFile());
}
