// The automatic-backup page with four sync folders in different states, and its store-house chooser, drawn to
// PNG files for a person to look at: backup_page.png, backup_failed_row.png and backup_chooser.png in the folder
// given (default ".").

#include "StoreFixtures.h"
#include "qt/GbkCodec.h"
#include "support/WaitUntil.h"

#include "storehouse/Auto_Backup_Page.h"
#include "storehouse/SyncFolder_ViewTable.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

using namespace storepages;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    QTemporaryDir local;
    for (const char* name : {"照片", "工作文档", "项目资料", "旧相册"})
        QDir().mkpath(local.filePath(QString::fromUtf8(name)));

    ScriptedModel scripted;
    scripted.set({house("H1", "carried-1", kOwner), house("H2", "carried-2", "boss@example.com"),
                  house("H3", "carried-3", "team@example.com", "")},
                 {folder("u1", to_gbk(local.filePath(QStringLiteral("照片"))), "carried-1"),
                  folder("u2", to_gbk(local.filePath(QStringLiteral("工作文档"))), "carried-2"),
                  folder("u3", to_gbk(local.filePath(QStringLiteral("项目资料"))), "carried-3"),
                  folder("u4", to_gbk(local.filePath(QStringLiteral("旧相册"))), "carried-1")});
    // The records hold local 8-bit text: give the names as the call server would.
    for (StoreSyncFolderRecord& f : scripted.folders)
        f.texts_a[0] = f.texts_a[1].substr(f.texts_a[1].rfind('/') + 1);

    Auto_Backup_Page page(nullptr);
    page.set_model(&scripted.model);
    page.resize(900, 620);
    page.show();
    const int before = page.table()->fills_taken();
    page.show_page();
    page.refresh_sync_table();
    if (!wait_until([&] { return page.table()->fills_taken() > before && page.table()->rows_current(); }))
        return 1;
    // Synchronised with free space; syncing; a store house that cannot be reached; a run cut half-way after
    // one that succeeded.
    page.slot_SyncStatusChanged("u1", 4, QString());
    page.slot_SyncStatusChanged("u1", 5, QStringLiteral("12.5GB"));
    page.slot_SyncStatusChanged("u2", 5, QStringLiteral("860MB"));
    page.slot_SyncStatusChanged("u2", 3, QString());
    page.slot_SyncStatusChanged("u4", 4, QString());
    page.slot_SyncStatusChanged("u4", 4, QStringLiteral("与仓库的连接断开，同步未完成"));
    QCoreApplication::processEvents();
    if (!page.grab().save(out + "/backup_page.png"))
        return 2;
    // The failed run's row, whole.
    SyncFolder_ViewTable_ItemRow* failed = page.table()->row_of(QStringLiteral("u4"));
    if (failed == nullptr || !failed->grab().save(out + "/backup_failed_row.png"))
        return 2;

    page.chooser()->set_local_path(local.filePath(QStringLiteral("照片")));
    page.chooser()->fill_warehouses(scripted.houses);
    page.chooser()->show();
    page.chooser()->raise();
    QCoreApplication::processEvents();
    if (!page.grab().save(out + "/backup_chooser.png"))
        return 2;
    return 0;
}
