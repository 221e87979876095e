// The store-house steps of the main-road driver, each through the real windows of the program:
//
//   backup <folder>              shows the automatic-backup page, presses its add button and answers the
//                                wizard's folder chooser with the folder (step 2 is skipped with one store
//                                house): "@@ backup ok <the new row's folder key>", or "@@ backup no <the
//                                boxes shown>"
//   syncrows                     the page's rows after a refresh: "@@ syncrows <folder key>|<caption>|<status
//                                line>|<info line>|<ok icon 0/1>;..."
//   signedin                     "@@ signedin 1|0": somebody is signed in
//   shotpage <file>              a picture of the main window as it shows now (PNG): "@@ shotpage saved|failed"
//
// The wizard's folder chooser and the page's boxes are answered here: nobody is there to click them.

#include "main_road_store_steps.h"
#include "main_road_support.h"

#include "core/network/ManageNetObj.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainWidget.h"
#include "storehouse/Auto_Backup_Page.h"
#include "storehouse/SyncFolder_ViewTable.h"
#include "storehouse/SyncPrompts.h"
#include "storehouse/VL_Sync_Manage.h"
#include "toolkit/My_button.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace main_road {
namespace {

QStringList& notices()
{
    static QStringList shown;
    return shown;
}

Auto_Backup_Page* backup_page(MainWidget& window)
{
    return window.getMainMiddle() != nullptr ? window.getMainMiddle()->get_auto_backup_page() : nullptr;
}

QStringList row_keys(SyncFolder_ViewTable* table)
{
    QStringList keys;
    for (SyncFolder_ViewTable_ItemRow* row : table->item_rows())
        keys << QString::fromStdString(row->data().folder.sync_uuid());
    return keys;
}

// The page's rows as the table holds them after a fill of its own.
bool fill_again(Auto_Backup_Page* page)
{
    SyncFolder_ViewTable* table = page->table();
    const int before = table->fills_taken();
    page->refresh_sync_table();
    return wait_until([&] { return table->fills_taken() > before && table->rows_current(); },
                      std::chrono::seconds(30));
}

void backup(MainWidget& window, const QString& folder)
{
    window.slot_show_autobackup();
    Auto_Backup_Page* page = backup_page(window);
    if (page == nullptr || !wait_until([&] { return page->isVisible(); })) {
        say(QStringLiteral("backup no page"));
        return;
    }
    if (!fill_again(page)) {
        say(QStringLiteral("backup no rows"));
        return;
    }
    const QStringList before = row_keys(page->table());
    notices().clear();
    sync_prompt::set_hooks([](QWidget*, const QString& text) { notices() << text; },
                           [folder](QWidget*, const QString&) { return folder; });
    QSignalSpy answered(page->table(), &SyncFolder_ViewTable::registration_done);
    QTest::mouseClick(page->add_button(), Qt::LeftButton);
    const bool done = wait_until([&] { return answered.count() > 0 || !notices().isEmpty(); },
                                 std::chrono::seconds(60));
    sync_prompt::set_hooks(nullptr, nullptr);
    if (!done || answered.isEmpty() || !answered.at(0).at(0).toBool()) {
        say(QStringLiteral("backup no %1").arg(notices().isEmpty() ? QStringLiteral("answer") : notices().join(QStringLiteral(" | "))));
        return;
    }
    QString added;
    wait_until([&] {
        if (!fill_again(page))
            return false;
        for (const QString& key : row_keys(page->table()))
            if (!before.contains(key))
                added = key;
        return !added.isEmpty();
    }, std::chrono::seconds(30));
    say(added.isEmpty() ? QStringLiteral("backup no row") : QStringLiteral("backup ok %1").arg(added));
}

void sync_rows(MainWidget& window)
{
    Auto_Backup_Page* page = backup_page(window);
    if (page == nullptr || !fill_again(page)) {
        say(QStringLiteral("syncrows no page"));
        return;
    }
    QStringList rows;
    for (SyncFolder_ViewTable_ItemRow* row : page->table()->item_rows())
        rows << QStringList{QString::fromStdString(row->data().folder.sync_uuid()), row->folder_caption()->text(),
                            row->status_label()->text(), row->info_label()->text(),
                            row->ok_icon()->isHidden() ? QStringLiteral("0") : QStringLiteral("1")}
                    .join(QLatin1Char('|'));
    say(QStringLiteral("syncrows ") + rows.join(QLatin1Char(';')));
}

} // namespace

void watch_sync_statuses()
{
    QObject::connect(VL_Sync_Manage::instance(), &VL_Sync_Manage::signalSyncStatusChanged,
                     [](const QString& key, int code, const QString& text) {
                         say(QStringLiteral("syncstatus %1 %2 %3").arg(key).arg(code).arg(text));
                     });
}

bool store_step(MainWidget& window, const QString& verb, const QString& rest)
{
    if (verb == QLatin1String("backup"))
        backup(window, rest);
    else if (verb == QLatin1String("syncrows"))
        sync_rows(window);
    else if (verb == QLatin1String("signedin"))
        say(QStringLiteral("signedin %1").arg(window.get_manage_net_obj() != nullptr &&
                                                      window.get_manage_net_obj()->is_signed_in() ? 1 : 0));
    else if (verb == QLatin1String("shotpage"))
        say(QStringLiteral("shotpage %1").arg(window.grab().save(rest, "PNG") ? QStringLiteral("saved")
                                                                               : QStringLiteral("failed")));
    else
        return false;
    return true;
}

} // namespace main_road
