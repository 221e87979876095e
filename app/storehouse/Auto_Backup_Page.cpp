/*
 * Lets the user register one more folder for automatic backup and shows the registered ones in a
 * table. A click on the add button leads through slot_select_path, which vets the folder, to
 * slot_select_warehouse, which picks the store house itself or brings up the chooser. Both ways
 * end in slot_create_store_file, where the table does the registration. busy_ spans the whole
 * chain, so each way out of it has to clear the flag before the button works again.
 */
#include "storehouse/Auto_Backup_Page.h"

#include "storehouse/SyncFolder_ViewTable.h"
#include "core/identity/DriveLister.h"
#include "qt/GbkCodec.h"
#include "storehouse/SyncPrompts.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "toolkit/My_button.h"
#include "toolkit/WidgetHelpers.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

// ---- the list style ----

void NoFocusRectangleStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                          const QWidget* widget) const
{
    // inherits() goes by class name, so subclasses of QListWidget lose the rectangle too. A style
    // can be asked to draw without a widget; the null test comes first, and such a call is drawn
    // as usual.
    if (element == PE_FrameFocusRect && widget != nullptr && widget->inherits("QListWidget"))
        return;
    QCommonStyle::drawPrimitive(element, option, painter, widget);
}

namespace {

// The picture is stretched to exactly width by height without keeping its proportions. An image
// that cannot be loaded leaves an empty label of the same size, so the layout around it does not
// move.
QLabel* picture(const QString& path, int width, int height, QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(width, height);
    label->setPixmap(QPixmap(path).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return label;
}

} // namespace

// ---- the chooser ----

Auto_Backup_Page__selectWarehouse::Auto_Backup_Page__selectWarehouse(QWidget* owner)
    : QWidget(nullptr)
    , owner_(owner)
{
    // Built without a parent: owner_ is just the receiver of the signals. The page's layout adopts
    // the widget when it is added there.
    set_widget_color_alpha(this, 0, 0, 0, 150, 0);
}

void Auto_Backup_Page__selectWarehouse::build_ui()
{
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    // The margins are worked out once from the current size, which is why the size has to be fixed
    // before. At 848 by 476 the panel starts at (476 - 300) / 2 = 88 down and (848 - 359) / 2 =
    // 244 across; the stretched last row and column take the rest. qMax keeps a smaller owner from
    // giving a negative margin.
    grid->setRowMinimumHeight(0, qMax(0, (height() - 300) / 2));
    grid->setRowMinimumHeight(1, 300);
    grid->setRowStretch(2, 1);
    grid->setColumnMinimumWidth(0, qMax(0, (width() - 359) / 2));
    grid->setColumnMinimumWidth(1, 359);
    grid->setColumnStretch(2, 1);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("select_warehouse_panel"));
    panel->setFixedSize(359, 300);
    // The selector names the panel's object, so the labels and buttons inside do not get the
    // border image as well.
    panel->setStyleSheet(QStringLiteral("#select_warehouse_panel { border-image: "
                                        "url(:/images/autoBackup/sys_backup_selectwarehouse.png); }"));
    auto* inner = new QGridLayout(panel);
    inner->setContentsMargins(12, 4, 12, 8);
    inner->setRowMinimumHeight(0, 84);
    inner->setRowMinimumHeight(1, 170);
    inner->setRowStretch(1, 1);
    inner->setRowMinimumHeight(2, 48);

    auto* title = new QGridLayout;
    title->setColumnMinimumWidth(0, 100);
    title->addWidget(picture(QStringLiteral(":/images/autoBackup/sys_btn_warehouse.png"), 66, 66, panel), 0, 0);
    title->addWidget(new QLabel(QStringLiteral("第二步：请选择目标仓库"), panel), 0, 1);
    inner->addLayout(title, 0, 0);

    list_ = new QListWidget(panel);
    list_->setFixedSize(335, 170);
    // setStyle takes no ownership of a style. With the list as its parent the style is deleted
    // together with the list.
    list_style_ = new NoFocusRectangleStyle;
    list_style_->setParent(list_);
    list_->setStyle(list_style_);
    list_->setStyleSheet(QStringLiteral(
        "QListWidget{background-color: transparent;color: rgb(0,0,0);border:1px solid lightgray;padding:2px "
        "4px;show-decoration-selected: 1;}QListWidget::item:alternate {background: "
        "#EEEEEE;}QListWidget::item:selected {border: 1px solid #6a6ea9;}QListWidget::item:selected:!active "
        "{background: rgb(205,215,227);}QListWidget::item:selected:active {background: rgb(205,215,227);}"
        "QListView::item:hover {background: rgb(223,223,221);}"));
    inner->addWidget(list_, 1, 0, Qt::AlignCenter);

    auto* buttons = new QGridLayout;
    buttons->setColumnMinimumWidth(0, 180);
    buttons->setColumnStretch(1, 1);
    cancel_ = new QPushButton(QStringLiteral("取消"), panel);
    cancel_->setStyleSheet(QStringLiteral("color: rgb(173,173,173)"));
    ok_ = new QPushButton(QStringLiteral("确定"), panel);
    buttons->addWidget(cancel_, 0, 0);
    buttons->addWidget(ok_, 0, 1);
    inner->addLayout(buttons, 2, 0);

    grid->addWidget(panel, 1, 1);

    connect(ok_, &QPushButton::clicked, this, &Auto_Backup_Page__selectWarehouse::slot_okToCreate);
    // The owner is known just as a QWidget, so its slots are looked up by their text at run time:
    // renaming one there or changing its parameters still compiles, but the connection then fails.
    // Without an owner, OK merely emits and hides, and cancel does nothing.
    if (owner_ != nullptr) {
        connect(cancel_, SIGNAL(clicked()), owner_, SLOT(slot_cancel_create()));
        // Queued, so the owner starts the registration from the event loop, after slot_okToCreate
        // has returned and the chooser is hidden.
        connect(this, SIGNAL(signal_ToCreate(QString, QString)), owner_, SLOT(slot_create_store_file(QString, QString)),
                Qt::QueuedConnection);
    }
}

void Auto_Backup_Page__selectWarehouse::fill_warehouses(const std::vector<StoreHouseRecord>& houses)
{
    // Forgets the choice of an earlier filling, so that an id from the old list cannot be sent
    // with a new path.
    chosen_id_.clear();
    list_->clear();
    for (const StoreHouseRecord& house : houses) {
        std::string caption;
        VL_Warehouse_Model::instance().owner_caption(house.texts[3], caption);
        // The row shows the caption, while texts[0], the id handed on to the registration, travels
        // unseen in the item's UserRole. Constructing the item with the list as its parent also
        // appends it.
        auto* item = new QListWidgetItem(from_gbk(caption), list_);
        item->setData(Qt::UserRole, QString::fromStdString(house.texts[0]));
    }
    // The first store house is preselected, so OK works without a click in the list.
    if (list_->count() > 0)
        list_->setCurrentRow(0);
}

void Auto_Backup_Page__selectWarehouse::slot_okToCreate()
{
    if (QListWidgetItem* item = list_->currentItem())
        chosen_id_ = item->data(Qt::UserRole).toString();
    // Without a path and an id of at least three characters each, nothing is sent and the chooser
    // stays open. An empty list ends here, since fill_warehouses cleared the id.
    if (local_path_.size() < 3 || chosen_id_.size() < 3)
        return;
    emit signal_ToCreate(local_path_, chosen_id_);
    hide();
}

// ---- the preview row ----

Auto_Backup_Page__creating::Auto_Backup_Page__creating(QWidget* parent)
    : QWidget(parent)
{
    set_widget_color(this, 173, 173, 173, 0);
    auto* grid = new QGridLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(picture(QStringLiteral(":/images/autoBackup/sys_btn_sync_folder.png"), 66, 66, this));
    left->addWidget(new QLabel(QStringLiteral("同步目录"), this));
    grid->addLayout(left, 0, 0);
    auto* middle = new QWidget(this);
    middle->setFixedSize(338, 80);
    auto* middle_row = new QHBoxLayout(middle);
    middle_row->addWidget(picture(QStringLiteral(":/images/autoBackup/sys_btn_add_backup.png"), 18, 18, middle));
    middle_row->addWidget(new QLabel(QStringLiteral("请在右侧选择目标仓库"), middle));
    grid->addWidget(middle, 0, 1);
    // Shares cell (0, 1) with the middle part and stays hidden, so the two do not overlap on
    // screen.
    auto* hidden = new QWidget(this);
    hidden->setFixedSize(338, 80);
    hidden->hide();
    grid->addWidget(hidden, 0, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(picture(QStringLiteral(":/images/autoBackup/sys_btn_warehouse.png"), 66, 66, this));
    auto* combo = new QComboBox(this);
    combo->setFixedSize(100, 18);
    combo->setStyleSheet(QStringLiteral(
        "QComboBox{background-color: rgb(255,255,255);color: rgb(0,0,0);border:1px solid lightgray;padding:2px "
        "4px;}QComboBox::drop-down{width: 18px;background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 "
        "rgb(232,232,232), stop: 1.0 rgb(220,220,220));border-left:1px solid lightgray;}QComboBox::down-arrow "
        "{image: url(:images/storeHouse/store_create_inner_combo_arrow.png);}"));
    right->addWidget(combo);
    grid->addLayout(right, 0, 2);
}

// ---- the page ----

Auto_Backup_Page::Auto_Backup_Page(QWidget* parent, QWidget* main_window)
    : QWidget(parent)
    , main_window_(main_window)
{
    setObjectName(QStringLiteral("Auto_Backup_Page"));
    set_widget_color(this, 240, 240, 240, 0);
    auto* outer = new QGridLayout(this);
    clear_grid_spacing(outer);
    outer->setColumnStretch(0, 1);
    outer->setColumnMinimumWidth(1, 848);
    outer->setColumnStretch(2, 1);

    content_ = new QWidget(this);
    content_->setFixedSize(848, 476);
    auto* grid = new QGridLayout(content_);
    clear_grid_spacing(grid);
    // The fixed rows take 33 + 70 + 13 = 116 of the 476 pixels, which leaves 360 for the table in
    // the stretched row.
    grid->setRowMinimumHeight(0, 33);
    grid->setRowMinimumHeight(1, 70);
    grid->setRowMinimumHeight(2, 13);
    grid->setRowStretch(3, 1);

    auto* add_row = new QGridLayout;
    // Centres the button's column: 281 + 286 leaves 281 of the 848 pixels for the third column.
    add_row->setColumnMinimumWidth(0, 281);
    add_row->setColumnMinimumWidth(1, 286);
    add_row->setColumnStretch(2, 1);
    add_button_ = new My_button(3, content_);
    add_button_->set_image_file(QStringLiteral(":/images/autoBackup/sys_but_addNewSyncFolder.png"));
    add_button_->set_tip(QStringLiteral("添加自动备份目录"));
    add_row->addWidget(add_button_, 0, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addLayout(add_row, 1, 0, Qt::AlignTop);

    auto* creating = new Auto_Backup_Page__creating(content_);
    creating->setFixedSize(848, 0);
    grid->addWidget(creating, 2, 0, Qt::AlignBottom);

    table_ = new SyncFolder_ViewTable(1, content_);
    grid->addWidget(table_, 3, 0);

    outer->addWidget(content_, 0, 1, Qt::AlignTop);

    // The chooser goes into the same cell as the content and has the same size, so it covers the
    // content when shown. Its size must be set before build_ui, which reads it for the margins.
    chooser_ = new Auto_Backup_Page__selectWarehouse(this);
    chooser_->setFixedSize(848, 476);
    chooser_->build_ui();
    outer->addWidget(chooser_, 0, 1, Qt::AlignTop);
    chooser_->hide();

    connect(add_button_, &My_button::clicked, this, &Auto_Backup_Page::slot_select_path);
    connect(this, &Auto_Backup_Page::signal_select_warehouse, this, &Auto_Backup_Page::slot_select_warehouse);
    connect(this, &Auto_Backup_Page::signal_creating, this, &Auto_Backup_Page::slot_creating);
}

// The table gets the same model, so that the wizard offers store houses from the model the table
// registers through. Null sends the wizard back to the program's shared model.
void Auto_Backup_Page::set_model(VL_Warehouse_Model* model)
{
    model_ = model;
    table_->set_model(model);
}

VL_Warehouse_Model& Auto_Backup_Page::model() const
{
    return model_ != nullptr ? *model_ : VL_Warehouse_Model::instance();
}

void Auto_Backup_Page::show_page() { content_->show(); }

void Auto_Backup_Page::refresh_sync_table() { table_->refresh(); }

void Auto_Backup_Page::start_fill(int argument) { table_->start_fill(argument); }

bool Auto_Backup_Page::is_disk_root(const QString& path)
{
    // QDir takes an empty path for the working directory, so a cancelled choice would otherwise be
    // judged by where the program runs.
    if (path.isEmpty())
        return false;
    if (QDir(path).isRoot())
        return true;
    // The mount roots the local browser lists as disks.
    const QString clean = QDir::cleanPath(path);
    // Both sides are cleaned before they are compared: "/media/usb/" and "/media/usb" count as the
    // same root.
    const DriveLister drives;
    for (const std::string& root : drives.roots())
        if (QDir::cleanPath(from_gbk(root)) == clean)
            return true;
    return false;
}

void Auto_Backup_Page::slot_select_path()
{
    if (busy_)
        return;
    // Set before the folder dialog opens and left set when this method ends by emitting: the
    // wizard is still running then. Creating, cancelling or a refusal clears it.
    busy_ = true;
    const QString path = sync_prompt::choose_folder(this, tr("第一步：选择要自动备份的目录"), QString(),
                                                    QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (path.isEmpty()) {
        busy_ = false;
        return;
    }
    if (is_disk_root(path)) {
        sync_prompt::notice(this, QStringLiteral("磁盘根目录不合适做自动备份，请更换成子目录"));
        busy_ = false;
        return;
    }
    // Record paths are compared as GBK bytes, in both the cleaned and the given spelling:
    // "/home/u/docs/" is looked for as "/home/u/docs" too. Just an equal path is refused; a folder
    // inside a registered one goes on.
    const std::string chosen = to_gbk(QDir::cleanPath(path));
    const std::string as_given = to_gbk(path);
    for (const StoreSyncFolderRecord& folder : table_->folder_list())
        if (folder.root_path() == chosen || folder.root_path() == as_given) {
            sync_prompt::notice(this, QStringLiteral("该目录已经在同步目录中了，请更换目录"));
            busy_ = false;
            return;
        }
    emit signal_select_warehouse(path);
}

void Auto_Backup_Page::slot_select_warehouse(QString path)
{
    std::vector<StoreHouseRecord> houses = model().warehouses();
    {
        // The lock covers the assignment alone. What follows works on the local copy, so it is not
        // held while a notice or the chooser is up.
        QMutexLocker lock(&houses_lock_);
        houses_ = houses;
    }
    if (houses.empty()) {
        sync_prompt::notice(this, QStringLiteral("当前没有仓库授权给你，无法创建自动同步"));
        busy_ = false;
        return;
    }
    // With a single store house there is nothing to choose; the direct call registers the folder
    // and clears busy_ as well.
    if (houses.size() == 1) {
        slot_create_store_file(path, QString::fromStdString(houses[0].texts[0]));
        return;
    }
    // From here the wizard waits for the chooser, with busy_ still set: OK comes back through
    // slot_create_store_file, cancel through slot_cancel_create.
    chooser_->set_local_path(path);
    chooser_->fill_warehouses(houses);
    chooser_->show();
    chooser_->raise();
}

void Auto_Backup_Page::slot_create_store_file(QString path, QString warehoouse_id)
{
    // The path arrives as the dialog gave it, not cleaned. busy_ is cleared whatever the table
    // made of the call, so the user can start again.
    table_->slot_create_store_file(path, warehoouse_id);
    busy_ = false;
}

void Auto_Backup_Page::slot_cancel_create()
{
    chooser_->hide();
    busy_ = false;
}

void Auto_Backup_Page::slot_SyncStatusChanged(QString sync_uuid, int status, QString other_info)
{
    table_->slot_changeSyncStatus(sync_uuid, status, other_info);
}
