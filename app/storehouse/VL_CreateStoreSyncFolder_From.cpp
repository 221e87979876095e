/*
 * Lets the user pick a folder, adjust its name and register it with a store house. Confirming runs
 * refusal() on the two edits and the listed folders, then hands copies of the values to a detached
 * thread, so the blocking call does not freeze the window. The answer is queued back to the
 * application's thread, where the dialog is unlocked and either shows the refusal or closes. The
 * store house id and the listed folders must be set before the user confirms.
 */
#include "storehouse/VL_CreateStoreSyncFolder_From.h"

#include "core/facade/SystemServices.h"
#include "qt/GbkCodec.h"
#include "storehouse/SyncPrompts.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cstdio>
#include <system_error>
#include <thread>

VL_CreateStoreSyncFolder_From::VL_CreateStoreSyncFolder_From(int width, int height, QWidget* parent)
    : DK_From_A(width, height, parent)
{
    // Called from the constructor, this virtual call reaches this class's version even when a
    // further class overrides it.
    build_content();
}

void VL_CreateStoreSyncFolder_From::build_content()
{
    auto* grid = new QGridLayout(content);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(4, 1);
    for (int row = 1; row <= 3; ++row)
        grid->setRowMinimumHeight(row, 30);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(4, 1);
    grid->setColumnMinimumWidth(1, 30);
    grid->setColumnMinimumWidth(2, 130);
    grid->setColumnMinimumWidth(3, 30);

    folder_edit_ = new QLineEdit(content);
    // Read-only, so the path comes from the chooser rather than from typing.
    folder_edit_->setReadOnly(true);
    name_edit_ = new QLineEdit(content);
    name_edit_->setReadOnly(true);
    browse_ = new QPushButton(QStringLiteral("浏览"), content);
    change_ = new QPushButton(QStringLiteral("修改"), content);
    ok_ = new QPushButton(QStringLiteral("确认"), content);
    grid->addWidget(new QLabel(QStringLiteral("本地目录:"), content), 1, 1);
    grid->addWidget(folder_edit_, 1, 2);
    grid->addWidget(browse_, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("仓库目录:"), content), 2, 1);
    grid->addWidget(name_edit_, 2, 2);
    grid->addWidget(change_, 2, 3);
    grid->addWidget(ok_, 3, 3);

    connect(browse_, &QPushButton::clicked, this, &VL_CreateStoreSyncFolder_From::slot_select_path);
    connect(change_, &QPushButton::clicked, this, &VL_CreateStoreSyncFolder_From::slot_change_name);
    connect(ok_, &QPushButton::clicked, this, &VL_CreateStoreSyncFolder_From::slot_click_ok);
    connect(name_edit_, &QLineEdit::returnPressed, this, &VL_CreateStoreSyncFolder_From::slot_save_enter);
}

void VL_CreateStoreSyncFolder_From::reset_for_warehouse(const QString& store_house_id)
{
    // The listed folders, the model and a running call are not touched here; set_listed_folders()
    // has to be called separately for the new store house.
    store_house_id_ = store_house_id;
    folder_edit_->clear();
    name_edit_->clear();
}

void VL_CreateStoreSyncFolder_From::slot_select_path()
{
    const QString path = sync_prompt::choose_folder(this, QStringLiteral("选择同步目录"), QString(),
                                                    QFileDialog::ShowDirsOnly);
    if (path.isEmpty())
        return;
    folder_edit_->setText(path);
    // Choosing a folder replaces a name edited earlier: /home/a/docs gives docs. The root folder
    // gives an empty name, which refusal() turns down until one is typed.
    name_edit_->setText(QFileInfo(path).fileName());
}

void VL_CreateStoreSyncFolder_From::slot_change_name()
{
    if (name_edit_->isReadOnly()) {
        change_->setText(QStringLiteral("保存"));
        name_edit_->setReadOnly(false);
        name_edit_->setFocus();
    } else {
        name_edit_->setReadOnly(true);
        change_->setText(QStringLiteral("修改"));
    }
}

void VL_CreateStoreSyncFolder_From::slot_save_enter()
{
    // Sets the saved state outright instead of toggling, so Enter in a field that is already
    // read-only does not open it for editing.
    name_edit_->setReadOnly(true);
    change_->setText(QStringLiteral("修改"));
}

void VL_CreateStoreSyncFolder_From::slot_save_click(QString) { name_edit_->setReadOnly(true); }

QString VL_CreateStoreSyncFolder_From::refusal() const
{
    if (name_edit_->text().isEmpty())
        return QStringLiteral("同步到仓库的文件目录名不能为空");
    if (folder_edit_->text().isEmpty())
        return QStringLiteral("请先选择本地要同步到仓库的目录");
    // Both are converted once, as the listed records are compared in GBK bytes.
    const std::string name = to_gbk(name_edit_->text());
    const std::string folder = to_gbk(folder_edit_->text());
    bool name_taken = false;
    for (const StoreSyncFolderRecord& listed : listed_) {
        if (is_sub_path(listed.path(), folder))
            return QStringLiteral("该目录已经在同步目录中了，请更换目录");
        // Only remembered here, so that a folder clash further down the list still wins: if the
        // first record has the same name and the third one covers the folder, the user is told
        // about the folder.
        name_taken = name_taken || listed.name() == name;
    }
    if (name_taken)
        return QStringLiteral("同步目录名已在仓库中存在，请点击修改按钮修改名字");
    return QString();
}

void VL_CreateStoreSyncFolder_From::slot_click_ok()
{
    if (running_)
        return;
    const QString problem = refusal();
    if (!problem.isEmpty()) {
        sync_prompt::notice(this, problem);
        return;
    }
    VL_Warehouse_Model* model = model_ != nullptr ? model_ : &VL_Warehouse_Model::instance();
    // The edits are read here because widgets belong to the GUI thread; the worker gets plain
    // strings.
    const std::string folder = to_gbk(folder_edit_->text());
    const std::string name = to_gbk(name_edit_->text());
    const std::string house = store_house_id_.toStdString();
    // The dialog may be destroyed while the call runs. QPointer then turns null and done() drops
    // the answer.
    QPointer<VL_CreateStoreSyncFolder_From> dialog(this);
    auto done = [dialog](bool ok, VL_Warehouse_Model::Refusal why) {
        if (dialog.isNull())
            return;
        dialog->running_ = false;
        dialog->ok_->setEnabled(true);
        if (!ok) {
            sync_prompt::notice(dialog, why == VL_Warehouse_Model::Refusal::NotSignedIn
                                            ? QStringLiteral("请先登录，再设置自动同步")
                                            : QStringLiteral("仓库服务器拒绝了该目录的同步登记，请稍后再试"));
            emit dialog->registration_done(false);
            return;
        }
        emit dialog->registration_done(true);
        dialog->close();
    };
    // Set before the thread starts, so a second click cannot register the folder twice; done()
    // clears it on every answer that finds the dialog alive.
    running_ = true;
    ok_->setEnabled(false);
    try {
        // The answer goes through the application object, which outlives the dialog; done() checks the dialog.
        std::thread([model, folder, house, name, done]() {
            VL_Warehouse_Model::Refusal why = VL_Warehouse_Model::Refusal::None;
            const bool ok = model->register_sync_folder(folder, house, name, &why);
            QMetaObject::invokeMethod(qApp, [done, ok, why]() { done(ok, why); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "sync folder registration not started: %s\n", error.what());
        // No thread runs, so no queued answer will come; calling done() directly, already on the
        // GUI thread, frees the button and shows the try-later text.
        done(false, VL_Warehouse_Model::Refusal::Server);
    }
}
