/*
 * Shows the sync folders of this computer as rows and carries out what the user does to them. fill
 * hands out a job that gathers the lists, take_fill stores its result and show_rows builds the
 * rows from it, giving each its remembered status. Status reports go through slot_changeSyncStatus
 * to the rows on show and into the status store. Registering and removing a folder go through
 * run_call, which asks the model on a thread of its own and then starts a new fill. lists_lock_
 * guards the stored fill and rows_lock() the list of rows; no function here holds both at once.
 */
#include "storehouse/SyncFolder_ViewTable.h"

#include "core/PeerActions.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "storehouse/SyncPrompts.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"
#include "toolkit/RebuildGuard.h"
#include "toolkit/SyncFolder_ViewTable_ItemRow_Mask.h"
#include "toolkit/WidgetHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cstdio>
#include <system_error>
#include <thread>

namespace {

// removing changes the answer in the default case alone; the sign-in and nesting texts serve both
// calls.
QString sync_refusal_text(VL_Warehouse_Model::Refusal why, bool removing)
{
    switch (why) {
    case VL_Warehouse_Model::Refusal::NotSignedIn:
        return QStringLiteral("请先登录，再设置自动同步");
    case VL_Warehouse_Model::Refusal::Nested:
        return QStringLiteral("该目录已经在同步目录中了，请更换目录");
    default:
        return removing ? QStringLiteral("仓库服务器没有删除该同步目录，请稍后再试")
                        : QStringLiteral("仓库服务器拒绝了该目录的同步登记，请稍后再试");
    }
}

// The status panel's width less the icons beside the line.
constexpr int kStatusLineWidth = 300;

QLabel* table_picture_label(const QString& path, int width, int height)
{
    auto* label = new QLabel;
    label->setFixedSize(width, height);
    label->setPixmap(QPixmap(path).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return label;
}

} // namespace

// ---- the table ----

SyncFolder_ViewTable::SyncFolder_ViewTable(int mode, QWidget* parent)
    : Father_Table(parent)
    , mode_(mode)
{
    set_widget_color(this, 240, 240, 240, 0);
    set_widget_color(inner_widget(), 240, 240, 240, 0);
    set_widget_color(filler(), 240, 240, 240, 0);
}

VL_Warehouse_Model& SyncFolder_ViewTable::model() const
{
    return model_ != nullptr ? *model_ : VL_Warehouse_Model::instance();
}

Father_Table::FillJob SyncFolder_ViewTable::fill(int)
{
    // The job captures the model and not the table, so it does not depend on the table still being
    // there; the model has to outlive it.
    VL_Warehouse_Model* model = &this->model();
    return [model]() -> std::any { return SyncFolderTableModel::gather(*model); };
}

void SyncFolder_ViewTable::take_fill(std::any data)
{
    // The pointer form of any_cast gives null for another type or an empty value instead of
    // throwing; the lists of the last good fill then stay.
    auto* fill = std::any_cast<SyncFolderTableModel::Fill>(&data);
    if (fill == nullptr)
        return;
    QMutexLocker lock(&lists_lock_);
    fill_ = std::move(*fill);
    ++fills_taken_;
}

std::vector<StoreSyncFolderRecord> SyncFolder_ViewTable::folder_list() const
{
    // Returns a copy, so that callers can loop over it without the lock while a new fill replaces
    // the list.
    QMutexLocker lock(&lists_lock_);
    return fill_.folders;
}

std::vector<StoreHouseRecord> SyncFolder_ViewTable::house_list() const
{
    QMutexLocker lock(&lists_lock_);
    return fill_.houses;
}

QList<SyncFolder_ViewTable_ItemRow*> SyncFolder_ViewTable::item_rows()
{
    // The pointers are collected under the lock and used after it is released, so that callers can
    // change rows without holding it. They are good for immediate use, not for keeping across a
    // rebuild.
    QList<SyncFolder_ViewTable_ItemRow*> found;
    QMutexLocker lock(&rows_lock());
    for (Father_Table_Row* row : rows())
        if (auto* item = qobject_cast<SyncFolder_ViewTable_ItemRow*>(row))
            found << item;
    return found;
}

SyncFolder_ViewTable_ItemRow* SyncFolder_ViewTable::row_of(const QString& sync_uuid)
{
    for (SyncFolder_ViewTable_ItemRow* row : item_rows())
        if (QString::fromStdString(row->data().folder.sync_uuid()) == sync_uuid)
            return row;
    return nullptr;
}

void SyncFolder_ViewTable::show_rows()
{
    clear_rows();
    // Copied so that the lock is free while the widgets are built; a fill taken meanwhile changes
    // fill_ and not this map.
    std::map<QString, SyncFolderRow> entries;
    {
        QMutexLocker lock(&lists_lock_);
        entries = fill_.rows;
    }
    int index = 0;
    for (const auto& entry : entries) {
        auto* row = new SyncFolder_ViewTable_ItemRow(this, mode_);
        rows_box()->addWidget(row, 0, Qt::AlignTop);
        // The row keeps copies: the next fill replaces the lists while rows still show them.
        row->set_data(entry.second.folder, entry.second.house);
        {
            QMutexLocker lock(&rows_lock());
            rows() << row;
        }
        // Queued, so the slot runs from the event loop after the row's click handler has returned,
        // and not in the middle of it.
        connect(row, &SyncFolder_ViewTable_ItemRow::signal_deleteSyncFolder, this,
                &SyncFolder_ViewTable::slot_delete_store_file, Qt::QueuedConnection);
        connect(row, &SyncFolder_ViewTable_ItemRow::signal_lookInWare_click, this,
                &SyncFolder_ViewTable::slot_lookInWare_click);
        // Comes after set_data, because apply_status asks the row's data whether the store house
        // can be reached. A folder with nothing remembered keeps the look it already has.
        SyncFolderStatus status;
        if (statuses_.remembered(entry.first, status))
            row->apply_status(status);
        deliver_row_events(index++);
    }
    // Added last and with the stretch, so the filler takes the height left over and the rows stay
    // together at the top.
    rows_box()->addWidget(filler(), 1, Qt::AlignTop);
    ++builds_;
}

void SyncFolder_ViewTable::slot_changeSyncStatus(QString sync_uuid, int status, QString other_info)
{
    // With no rows on show a report is dropped whole: it is not remembered for a later build
    // either.
    const QList<SyncFolder_ViewTable_ItemRow*> shown = item_rows();
    if (shown.isEmpty())
        return;
    // now_ stands in for the system clock when it is set. The time is read once, so that the row
    // and the remembered status get the same one.
    const QDateTime now = now_ ? now_() : QDateTime::currentDateTime();
    if (status == 5) {
        // Free space is the store house's: every row of that store house shows it.
        const std::string carried = SyncFolderTableModel::carried_id_of(folder_list(), sync_uuid);
        bool any = false;
        for (SyncFolder_ViewTable_ItemRow* row : shown)
            if (row->data().house.texts[5] == carried) {
                row->set_status(5, other_info);
                any = true;
            }
        // Stored under the reporting folder's id alone, though several rows may just have changed;
        // nothing is stored when no row on show belongs to that store house.
        if (any)
            statuses_.remember_space(sync_uuid, other_info, now);
        return;
    }
    for (SyncFolder_ViewTable_ItemRow* row : shown)
        if (QString::fromStdString(row->data().folder.sync_uuid()) == sync_uuid) {
            // Code 4 may record a success, so the row is given the time that remember_code stores
            // below. The other codes put no time in the look, and set_status may read the clock
            // itself.
            if (status == 4)
                row->set_status_at(4, other_info, now);
            else
                row->set_status(status, other_info);
            statuses_.remember_code(sync_uuid, status, other_info, now);
            return;
        }
}

// Runs call on a detached thread and brings its answer back to the application's thread, where
// done touches the table. call must hold what it needs by value or outlive this function by other
// means, as it runs on after the return. It reports a refusal by returning false with the text in
// its argument, in UTF-8.
void SyncFolder_ViewTable::run_call(std::function<bool(std::string*)> call)
{
    QPointer<SyncFolder_ViewTable> table(this);
    ++calls_running_;
    auto done = [table](bool ok, QString problem) {
        if (table.isNull())
            return;
        --table->calls_running_;
        if (!ok)
            sync_prompt::notice(table, problem);
        // Refilled after a refusal too, so that a row masked by its delete click is built anew.
        table->start_fill(0);
        emit table->registration_done(ok);
    };
    try {
        // The answer goes through the application object, which outlives the table; done() checks the table.
        std::thread([call = std::move(call), done]() {
            std::string problem;
            const bool ok = call(&problem);
            QMetaObject::invokeMethod(
                qApp, [done, ok, problem]() { done(ok, QString::fromStdString(problem)); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread started, so done will not run and the count raised above is taken back here.
        std::fprintf(stderr, "sync folder call not started: %s\n", error.what());
        --calls_running_;
        sync_prompt::notice(this, QStringLiteral("系统繁忙，请稍后再试"));
    }
}

void SyncFolder_ViewTable::slot_create_store_file(QString path, QString warehoouse_id)
{
    std::fprintf(stdout, "#####创建同步目录\n");
    if (!QDir(path).exists()) {
        sync_prompt::notice(this, QStringLiteral("该目录在你的电脑中已不存在，请更换目录"));
        return;
    }
    VL_Warehouse_Model* model = &this->model();
    // The strings are made here and copied into the call, since the slot has returned by the time
    // the thread uses them. Path and name go to the model in GBK, the store-house id as UTF-8.
    const std::string local = to_gbk(path);
    const std::string house = warehoouse_id.toStdString();
    // The folder's last path part becomes its name: /home/docs is registered as docs.
    const std::string name = to_gbk(QDir(path).dirName());
    run_call([model, local, house, name](std::string* problem) {
        VL_Warehouse_Model::Refusal why = VL_Warehouse_Model::Refusal::None;
        const bool ok = model->register_sync_folder(local, house, name, &why);
        if (!ok)
            *problem = sync_refusal_text(why, false).toStdString();
        return ok;
    });
}

void SyncFolder_ViewTable::slot_delete_store_file(QString sync_uuid, QString)
{
    std::fprintf(stdout, "#####删除同步目录\n");
    bool listed = false;
    for (const StoreSyncFolderRecord& folder : folder_list())
        if (QString::fromStdString(folder.sync_uuid()) == sync_uuid) {
            listed = true;
            break;
        }
    // The row was built from an older fill than the list now held. The model is not asked; a new
    // fill brings the rows up to date.
    if (!listed) {
        start_fill(0);
        return;
    }
    VL_Warehouse_Model* model = &this->model();
    const std::string id = sync_uuid.toStdString();
    // A true result keeps run_call from showing a notice, which is how a folder that is already
    // gone passes for removed.
    run_call([model, id](std::string* problem) {
        VL_Warehouse_Model::Refusal why = VL_Warehouse_Model::Refusal::None;
        const bool ok = model->remove_sync_folder_by_id(id, &why);
        // Gone already: what the refill shows is the answer.
        if (!ok && why == VL_Warehouse_Model::Refusal::NotFound)
            return true;
        if (!ok)
            *problem = sync_refusal_text(why, true).toStdString();
        return ok;
    });
}

void SyncFolder_ViewTable::slot_lookInWare_click(SyncFolder_ViewTable_ItemRow* row)
{
    if (row == nullptr)
        return;
    open_store_house_view(row->data().folder, row->data().house, 3);
}

bool SyncFolder_ViewTable::open_store_house_view(const StoreSyncFolderRecord& folder, const StoreHouseRecord& house,
                                                 int mode)
{
    ManageNetObj* net = ProgramShell::current_network();
    // Without a network object the record starts empty; an account still missing after the lookup
    // is filled with the folder's owner below, so the view has someone to open.
    UserInformation_Model record = net != nullptr ? net->friend_by_account(folder.owner_email()) : UserInformation_Model();
    if (record.account().empty())
        record.set_account(folder.owner_email());
    // These replace whatever the friend lookup put in the same fields, so that the record points
    // at this store house.
    record.set_mobile(house.texts[3]);
    record.set_department(house.texts[5]);
    std::string caption;
    VL_Warehouse_Model::instance().owner_caption(house.texts[3], caption);
    record.set_nickname(caption);
    return PeerActions::instance().open_chat_checked(record, mode);
}

// ---- a row ----

SyncFolder_ViewTable_ItemRow::SyncFolder_ViewTable_ItemRow(SyncFolder_ViewTable* table, int mode)
    : Father_Table_Row(table)
    , mode_(mode)
{
    // The height is the sum of the grid's rows: 10 above, 80 for the panels and 10 below. Changing
    // the panel height means changing this too.
    setFixedHeight(100);
    set_widget_color(this, 240, 240, 240, 0);
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    grid->setColumnMinimumWidth(0, 145);
    grid->setColumnMinimumWidth(1, 110);
    grid->setColumnMinimumWidth(2, 338);
    grid->setColumnMinimumWidth(3, 110);
    grid->setColumnStretch(4, 1);
    grid->setRowMinimumHeight(0, 10);
    grid->setRowMinimumHeight(2, 10);

    // The folder side.
    auto* folder_side = new QVBoxLayout;
    folder_side->addWidget(table_picture_label(QStringLiteral(":/images/autoBackup/sys_btn_sync_folder.png"), 66, 66), 0,
                           Qt::AlignHCenter);
    folder_caption_ = new QLabel(QStringLiteral("同步目录"));
    folder_caption_->setAlignment(Qt::AlignCenter);
    folder_side->addWidget(folder_caption_, 0, Qt::AlignHCenter);
    grid->addLayout(folder_side, 1, 1);

    // The status panel and, on hover, the delete panel, in one cell.
    status_panel_ = new QWidget;
    status_panel_->setFixedSize(338, 80);
    auto* status_grid = new QGridLayout(status_panel_);
    clear_grid_spacing(status_grid);
    status_grid->setRowMinimumHeight(0, 40);
    status_grid->addWidget(table_picture_label(QStringLiteral(":/images/autoBackup/sys_btn_arrow.png"), 338, 10), 0, 0, 1, 2,
                           Qt::AlignBottom);
    auto* icons = new QHBoxLayout;
    // apply turns on at most one icon. The widest, 17, and this margin of 4 leave 317 of the
    // panel's 338 for the text, which show_look cuts at 300.
    icons->setContentsMargins(0, 0, 4, 0);
    ok_icon_ = table_picture_label(QStringLiteral(":/images/autoBackup/sys_btn_ok.png"), 15, 15);
    warning_icon_ = table_picture_label(QStringLiteral(":/images/autoBackup/sys_btn_warning.png"), 17, 15);
    backup_icon_ = table_picture_label(QStringLiteral(":/images/autoBackup/sys_btn_backup.png"), 17, 16);
    icons->addWidget(ok_icon_);
    icons->addWidget(warning_icon_);
    icons->addWidget(backup_icon_);
    status_grid->addLayout(icons, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    status_line_ = new QLabel;
    status_line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_grid->addWidget(status_line_, 1, 1);
    status_grid->setColumnStretch(1, 1);
    delete_panel_ = new QWidget;
    delete_panel_->setFixedSize(338, 80);
    auto* delete_grid = new QGridLayout(delete_panel_);
    clear_grid_spacing(delete_grid);
    delete_button_ = new My_button(3, delete_panel_);
    delete_button_->set_image_file(QStringLiteral(":/images/autoBackup/sys_but_deletesyncfolder.png"));
    delete_grid->addWidget(delete_button_, 0, 0, Qt::AlignCenter);
    delete_panel_->hide();
    // Both panels sit in the same cell and have the same size, so swapping them on hover does not
    // move the rest of the row. One of them has to be hidden at any time, the delete panel to
    // begin with.
    grid->addWidget(status_panel_, 1, 2);
    grid->addWidget(delete_panel_, 1, 2);

    // The store-house side.
    auto* house_side = new QGridLayout;
    clear_grid_spacing(house_side);
    house_picture_ = table_picture_label(QStringLiteral(":/images/autoBackup/sys_btn_warehouse.png"), 66, 66);
    house_side->addWidget(house_picture_, 0, 0, Qt::AlignHCenter);
    house_caption_ = new QLabel(QStringLiteral("仓库"));
    house_caption_->setAlignment(Qt::AlignCenter);
    house_side->addWidget(house_caption_, 1, 0, Qt::AlignHCenter);
    look_link_ = new C_TextButton;
    look_link_->set_text(QStringLiteral("<font color='#636363' style=' font-weight:500; font-size:14px; '>查看</font>"));
    look_link_->hide();
    // Shares its cell with the caption: show_hover_panel hides the one when it shows the other.
    house_side->addWidget(look_link_, 1, 0, Qt::AlignHCenter);
    grid->addLayout(house_side, 1, 3);

    info_line_ = new QLabel;
    info_line_->setStyleSheet(QStringLiteral("color:rgb(173,173,173);font-size:14px;"));
    info_line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(info_line_, 1, 4);

    mask_ = new SyncFolder_ViewTable_ItemRow_Mask(this);
    mask_->setParent(this);
    mask_->hide();

    connect(delete_button_, &My_button::clicked, this, &SyncFolder_ViewTable_ItemRow::slot_deleteSyncFolder_click);
    connect(look_link_, &C_TextButton::clicked, this, &SyncFolder_ViewTable_ItemRow::slot_browseWarehouse_click);
    // Puts the default look on the widgets, so that a row with no report yet shows the waiting
    // text and the ok icon.
    show_look();
}

void SyncFolder_ViewTable_ItemRow::set_data(const StoreSyncFolderRecord& folder, const StoreHouseRecord& house)
{
    data_.folder = folder;
    data_.house = house;
    const QString name = from_gbk(folder.name());
    // Cut at 105 to fit the column of 110; the tip has the full path rather than the name.
    folder_caption_->setText(QFontMetrics(folder_caption_->font()).elidedText(name, Qt::ElideRight, 105));
    folder_caption_->setToolTip(from_gbk(folder.path()));
    std::string caption;
    VL_Warehouse_Model::instance().owner_caption(house.texts[3], caption);
    // A long owner name would push the free-space text off the row: cut like the folder's name, whole in the tip.
    const QString house_name = from_gbk(caption);
    house_caption_->setText(QFontMetrics(house_caption_->font()).elidedText(house_name, Qt::ElideRight, 105));
    house_caption_->setToolTip(house_name);
    // Code 0 gives the offline look at once, without waiting for a report.
    if (!data_.house_reachable())
        set_status(0, QString());
}

void SyncFolder_ViewTable_ItemRow::apply_status(const SyncFolderStatus& status)
{
    // What was remembered is not restored here, so the offline look from set_data stays.
    if (!data_.house_reachable())
        return;
    look_.restore(status);
    show_look();
}

void SyncFolder_ViewTable_ItemRow::set_status(int code, const QString& text)
{
    set_status_at(code, text, QDateTime::currentDateTime());
}

void SyncFolder_ViewTable_ItemRow::set_status_at(int code, const QString& text, const QDateTime& now)
{
    look_.apply(code, text, now);
    show_look();
}

void SyncFolder_ViewTable_ItemRow::show_look()
{
    ok_icon_->setVisible(look_.ok_icon);
    warning_icon_->setVisible(look_.warning_icon);
    backup_icon_->setVisible(look_.backup_icon);
    // A long reason is cut to the panel; the whole of it is in the tip.
    const QFontMetrics metrics(status_line_->font());
    // Each line is cut by itself: a failure's text has the reason first and the last success
    // second, and cutting them as one string would let a long reason swallow the second.
    QStringList lines = look_.status_line.split('\n');
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, kStatusLineWidth);
    status_line_->setText(lines.join('\n'));
    status_line_->setToolTip(look_.status_tip);
    info_line_->setText(look_.info_line);
    // Last, as it may hide the free-space label whose text was just set; the text is kept and
    // shows again once the store house is online.
    set_store_house_online(look_.online);
}

void SyncFolder_ViewTable_ItemRow::set_store_house_online(bool online)
{
    if (!online) {
        house_picture_->setPixmap(QPixmap(QStringLiteral(":/images/autoBackup/sys_btn_warehouse_offline.png"))
                                      .scaled(66, 66, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        status_line_->setStyleSheet(QStringLiteral("color:rgb(173,173,173)"));
        house_caption_->setStyleSheet(QStringLiteral("color:rgb(173,173,173)"));
        info_line_->hide();
        offline_ = true;
        return;
    }
    // A row that was not offline already has the online pictures and colours, so the frequent
    // online reports end here without loading the picture again.
    if (!offline_)
        return;
    house_picture_->setPixmap(QPixmap(QStringLiteral(":/images/autoBackup/sys_btn_warehouse.png"))
                                  .scaled(66, 66, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    status_line_->setStyleSheet(QStringLiteral("color:rgb(0,0,0)"));
    house_caption_->setStyleSheet(QStringLiteral("color:rgb(0,0,0)"));
    info_line_->show();
    offline_ = false;
}

// 2 is the hover state, 1 the normal one; another value changes nothing.
void SyncFolder_ViewTable_ItemRow::show_hover_panel(int which)
{
    if (which == 2) {
        status_panel_->hide();
        delete_panel_->show();
        // An unreachable store house cannot be browsed, so its caption stays and no link appears;
        // deleting is still offered.
        if (data_.house_reachable()) {
            look_link_->show();
            house_caption_->hide();
        }
    } else if (which == 1) {
        status_panel_->show();
        delete_panel_->hide();
        look_link_->hide();
        house_caption_->show();
    }
}

void SyncFolder_ViewTable_ItemRow::enterEvent(QEvent*)
{
    // Colour and panel change together, so both stay as they are while the row ignores the mouse.
    if (ignores_mouse())
        return;
    set_widget_color(this, 248, 248, 248, 0);
    show_hover_panel(2);
}

void SyncFolder_ViewTable_ItemRow::leaveEvent(QEvent*)
{
    if (ignores_mouse())
        return;
    set_widget_color(this, 240, 240, 240, 0);
    show_hover_panel(1);
}

void SyncFolder_ViewTable_ItemRow::resizeEvent(QResizeEvent* event)
{
    Father_Table_Row::resizeEvent(event);
    // A resize that arrives before the constructor has made the mask has nothing to fit.
    if (mask_ != nullptr)
        mask_->setGeometry(rect());
}

void SyncFolder_ViewTable_ItemRow::slot_deleteSyncFolder_click()
{
    // The mask stays until the rows are rebuilt; a second click cannot reach the button under it.
    mask_->start();
    // Fitted to the row and raised above its siblings before the signal goes out, so the button is
    // covered by the time the delete is handled.
    mask_->setGeometry(rect());
    mask_->show();
    mask_->raise();
    emit signal_deleteSyncFolder(QString::fromStdString(data_.folder.sync_uuid()),
                                 from_gbk(data_.folder.owner_email()));
}

// The row passes itself; show_rows connects this without queuing, so on one thread the slot uses
// the pointer while the row is still in its click.
void SyncFolder_ViewTable_ItemRow::slot_browseWarehouse_click() { emit signal_lookInWare_click(this); }
