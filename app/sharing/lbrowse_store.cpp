// The local browser's store-house view: the sync folders of this computer that a store house holds, the
// create dialog opened from it, and the registrations and removals that other pages ask of the browser.

#include "sharing/lbrowse.h"

#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "storehouse/SyncPrompts.h"
#include "storehouse/SyncStatusBoard.h"
#include "storehouse/VL_CreateStoreSyncFolder_From.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <cstdio>
#include <system_error>
#include <thread>

namespace {

// Fills the browser's store-house level and runs the sync-folder calls that are too slow for the
// GUI thread. show_store_house reads the folders on a worker thread; the answer returns through
// the event loop, is kept in store_folders_, and show_store_folders builds the entries from it. A
// status change redraws from that kept list, while a reload of the model reads the house again.
// Raising generation_ makes older answers stale, and a QPointer drops answers for a browser that
// is gone. The helper below converts UTF-8 literals to the GBK text set on entries.
std::string store_gbk(const char* utf8) { return to_gbk(QString::fromUtf8(utf8)); }

} // namespace

VL_Warehouse_Model& lbrowse::store_model() const
{
    return store_model_ != nullptr ? *store_model_ : VL_Warehouse_Model::instance();
}

void lbrowse::set_store_model(VL_Warehouse_Model* model)
{
    // A null model brings back the program's own. The watch has to be renewed, because the reload
    // connection belongs to the model used before.
    store_model_ = model;
    watch_store_model();
}

void lbrowse::watch_store_model()
{
    // Otherwise the reloads of a replaced model would still reach this browser. On the first call
    // the connection is empty and this does nothing.
    disconnect(store_reloads_);
    // Store houses read after the home level was shown (sign-in reads them on a worker) appear without 刷新.
    store_reloads_ = connect(store_model().reloads(), &WarehouseReloads::reloaded, this,
                             &lbrowse::store_houses_reloaded, Qt::QueuedConnection);
    // The status board is the same object for every model, so this connect is repeated on each
    // call; UniqueConnection keeps a change from being delivered twice.
    connect(&SyncStatusBoard::instance(), &SyncStatusBoard::changed, this, &lbrowse::sync_status_changed,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
}

void lbrowse::store_houses_reloaded()
{
    // A listing being read keeps its own answer coming. The store-house view is read again as well: what
    // it showed may have been read while nobody was signed in, or before a registration.
    if (pending_generation_ != 0 || list_view == nullptr)
        return;
    if (level == kHome)
        home();
    else if (level == kStoreHouse)
        show_store_house(store_house_id_);
}

void lbrowse::sync_status_changed(const QString& sync_uuid)
{
    // A listing still being read will pick up the new status when it is shown, so nothing is
    // redrawn for it now.
    if (level != kStoreHouse || pending_generation_ != 0)
        return;
    for (const StoreSyncFolderRecord& folder : store_folders_)
        if (QString::fromStdString(folder.sync_uuid()) == sync_uuid) {
            // One redraw rebuilds the entries of all kept folders, so the search can stop at the
            // first match.
            show_store_folders();
            return;
        }
}

DK_Files lbrowse::sync_folder_entry(const StoreSyncFolderRecord& folder, bool house_reachable) const
{
    DK_Files entry;
    entry.set_name(folder.name());
    entry.set_path(folder.path());
    entry.set_type_text(store_gbk("文件夹"));
    entry.set_time_text(folder.texts_a[3]);
    entry.set_store_id(folder.store_house_id());
    SyncFolderStatus status;
    const bool known = SyncStatusBoard::instance().status(QString::fromStdString(folder.sync_uuid()), status);
    QString state = status.state_text();
    // An unreachable house overrides whatever the board says. Code 0 counts as offline only if the
    // board knows the folder, so a folder without a status is not called offline for that reason
    // alone.
    if (!house_reachable || (known && status.code == 0))
        state = QStringLiteral("仓库不在线");
    entry.set_store_state_text(to_gbk(state));
    QPixmap picture = QPixmap(QStringLiteral(":/images/autoBackup/sys_btn_sync_folder.png"))
                          .scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A folder whose last turn failed, or whose store cannot be reached, carries the warning.
    if (!picture.isNull() && (status.failed() || state == QStringLiteral("仓库不在线"))) {
        // The painter lives only in this block, so it has finished with the picture before the
        // icon is made from it. On a full 48 by 48 picture the warning's top left corner lands at
        // 31, 33.
        QPainter painter(&picture);
        painter.drawPixmap(picture.width() - 17, picture.height() - 15,
                           QPixmap(QStringLiteral(":/images/autoBackup/sys_btn_warning.png")));
    }
    entry.set_icon(new QIcon(picture));
    return entry;
}

void lbrowse::show_store_folders()
{
    // A house that the model no longer lists counts as unreachable, just like one whose texts[9]
    // is empty.
    bool reachable = false;
    for (const StoreHouseRecord& house : store_model().warehouses())
        if (house.texts[0] == store_house_id_)
            reachable = !house.texts[9].empty();
    drop_entries();
    for (const StoreSyncFolderRecord& folder : store_folders_)
        entries.push_back(sync_folder_entry(folder, reachable));
    show_listing(QStringLiteral("仓库"));
}

void lbrowse::add_store_house_entries(const std::string& now)
{
    for (const StoreHouseRecord& house : store_model().warehouses()) {
        std::string caption;
        store_model().owner_caption(house.texts[3], caption);
        DK_Files entry;
        entry.set_name(caption);
        // The path of such an entry is the house's id and not a place on the disk; the kind set
        // below tells it apart.
        entry.set_path(house.texts[0]);
        entry.set_type_text(store_gbk("仓库"));
        entry.set_time_text(now);
        entry.set_kind(kStoreHouseKind);
        entry.set_store_id(house.texts[0]);
        entry.set_icon(new QIcon(QStringLiteral(":/images/sys_warehouse.png")));
        entries.push_back(entry);
    }
}

void lbrowse::show_store_house(const std::string& store_house_id)
{
    // Made once and kept, with the browser as parent; a new one on each visit would pile up
    // actions.
    if (store_folder_action_ == nullptr) {
        store_folder_action_ = new QAction(QIcon(QStringLiteral(":/images/open.png")), QStringLiteral("创建同步目录"), this);
        connect(store_folder_action_, &QAction::triggered, this, &lbrowse::create_store_folder);
    }
    // Each request takes a new number. If house A is asked for as 5 and house B as 6, A's late
    // answer finds generation_ at 6 and is dropped.
    ++generation_;
    const unsigned generation = generation_;
    pending_generation_ = generation;
    level = kStoreHouse;
    depth = 0;
    item_selected = false;
    store_house_id_ = store_house_id;
    // The own record is copied here on the GUI thread, so the worker reads only its own values and
    // never the browser's members.
    const UserInformation_Model own = net_ != nullptr ? net_->my_user_info_copy() : UserInformation_Model();
    // The detached thread uses this plain pointer, so the model has to outlive any call still
    // running.
    VL_Warehouse_Model* model = &store_model();
    QPointer<lbrowse> self(this);
    auto show = [self, generation](std::vector<StoreSyncFolderRecord> folders) {
        if (self.isNull() || self->generation_ != generation)
            return;
        // Cleared before the listing is shown, so that listing_pending no longer counts this read
        // when listing_shown is emitted.
        self->pending_generation_ = 0;
        self->store_folders_ = std::move(folders);
        self->show_store_folders();
        emit self->listing_shown();
    };
    // The call server is asked: never on the GUI thread.
    try {
        std::thread([model, store_house_id, own, show]() {
            std::vector<StoreSyncFolderRecord> folders =
                model->browse_warehouse(store_house_id, own.account(), own.instance_id());
            // The answer is posted to the application object, not to the browser, which may be
            // deleted while the thread runs. The QPointer is then tested on the GUI thread.
            QMetaObject::invokeMethod(qApp, [show, folders = std::move(folders)]() mutable { show(std::move(folders)); },
                                      Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "store-house listing not started: %s\n", error.what());
        // Without a thread an empty listing is shown directly, which also ends the pending state;
        // we are still on the GUI thread here.
        show({});
    }
}

void lbrowse::create_store_folder()
{
    if (level != kStoreHouse)
        return;
    // Any earlier dialog is dropped, so each opening starts fresh with the house and folders shown
    // now; deleting null does nothing.
    delete store_folder_dialog_;
    store_folder_dialog_ = new VL_CreateStoreSyncFolder_From(300, 180, this);
    store_folder_dialog_->set_model(&store_model());
    store_folder_dialog_->reset_for_warehouse(QString::fromStdString(store_house_id_));
    store_folder_dialog_->set_listed_folders(store_folders_);
    // A registered folder belongs in the listing of the store house.
    connect(store_folder_dialog_, &VL_CreateStoreSyncFolder_From::registration_done, this, [this](bool ok) {
        if (ok)
            m_refresh();
    });
    store_folder_dialog_->show();
}

void lbrowse::run_store_call(std::function<bool(VL_Warehouse_Model&, std::string&)> call)
{
    VL_Warehouse_Model* model = &store_model();
    QPointer<lbrowse> self(this);
    // Counted before the thread starts. Both the posted answer and a failed start go through done,
    // which takes the count back down.
    ++store_calls_running_;
    auto done = [self](bool ok, const std::string& problem) {
        if (self.isNull())
            return;
        --self->store_calls_running_;
        if (!ok)
            sync_prompt::notice(self, QString::fromStdString(problem));
        // The refresh follows a refusal as well as a success.
        self->m_refresh();
    };
    try {
        std::thread([model, call = std::move(call), done]() {
            // The call runs on the worker thread and must not touch widgets; it fills in the
            // problem text, which is used only when it returns false.
            std::string problem;
            const bool ok = call(*model, problem);
            QMetaObject::invokeMethod(qApp, [done, ok, problem]() { done(ok, problem); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "sync folder call not started: %s\n", error.what());
        // Called directly, so a failed start gives the same notice, count and refresh as a
        // refusal.
        done(false, QStringLiteral("系统繁忙，请稍后再试").toStdString());
    }
}

namespace {

// Picks the notice for a refusal. The removing flag matters only in the default case, which also
// takes None. The result is UTF-8, as run_store_call reads it back with fromStdString.
std::string refusal_text(VL_Warehouse_Model::Refusal why, bool removing)
{
    QString text;
    switch (why) {
    case VL_Warehouse_Model::Refusal::Nested:
        text = QStringLiteral("该目录已经在同步目录中了，请更换目录");
        break;
    case VL_Warehouse_Model::Refusal::NotFound:
        text = QStringLiteral("该目录不是同步目录");
        break;
    case VL_Warehouse_Model::Refusal::NotSignedIn:
        text = QStringLiteral("请先登录，再设置自动同步");
        break;
    default:
        text = removing ? QStringLiteral("仓库服务器没有删除该同步目录，请稍后再试")
                        : QStringLiteral("仓库服务器拒绝了该目录的同步登记，请稍后再试");
    }
    return text.toStdString();
}

} // namespace

void lbrowse::slot_create_store_file_directly(QString path, QString store_house_id)
{
    // The path goes to the model as GBK and the house id as UTF-8. The lambda captures copies,
    // since it runs after this slot has returned.
    const std::string local = to_gbk(path);
    const std::string house = store_house_id.toStdString();
    run_store_call([local, house](VL_Warehouse_Model& model, std::string& problem) {
        // If the model refuses without giving a reason, None leads to the general wording.
        VL_Warehouse_Model::Refusal why = VL_Warehouse_Model::Refusal::None;
        const bool ok = model.create_sync_folder(local, house, &why);
        if (!ok)
            problem = refusal_text(why, false);
        return ok;
    });
}

void lbrowse::slot_delete_store_file_directly(QString path)
{
    const std::string local = to_gbk(path);
    run_store_call([local](VL_Warehouse_Model& model, std::string& problem) {
        VL_Warehouse_Model::Refusal why = VL_Warehouse_Model::Refusal::None;
        const bool ok = model.delete_sync_folder(local, &why);
        // The true flag chooses the removal wording where the refusal has no text of its own.
        if (!ok)
            problem = refusal_text(why, true);
        return ok;
    });
}
