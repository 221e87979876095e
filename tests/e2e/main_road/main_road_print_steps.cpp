// The printing steps of the main-road driver, each through the real windows of the program:
//
//   printers                     shows the printer page and presses its refresh link: "@@ printers
//                                <box>|<shown name>|<state>;..." (box own or friend; state as the row has it)
//   shareprinter <name> <account> direct|queue
//                                presses the share button of the own printer of that shown name (its change
//                                button once it is shared), takes the account out of both boxes of the dialog,
//                                makes the chosen box the current one, clicks the account in the friends' list
//                                and presses OK: "@@ shareprinter ok <direct accounts>/<queue accounts>", or
//                                "@@ shareprinter no <what>"
//   install <account> <name>     presses the install button of the friend's printer (closing the first
//                                install's help) and waits for the row to show it installed:
//                                "@@ install ok <shown name>", or "@@ install no <what>"
//   history                      shows the print history, presses its refresh link and waits for a rebuild:
//                                "@@ history <waiting rows> # <finished rows>", each row its cells joined by
//                                '|' (waiting rows end with their buttons), rows joined by ';'
//   held print|delete <name>     presses "进行打印" or "删除任务" on the waiting job of that name: "@@ held
//                                <action> <name> pressed", or "@@ held <action> <name> no <what>"
//   badge                        "@@ badge <count>": the title bar's print-queue badge
//
// Pictures of the windows: shotpage (main_road_store_steps.cpp).

#include "main_road_print_steps.h"
#include "main_road_support.h"

#include "../../toolkit/MouseEvents.h"

#include "contacts/DK_table_A.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainWidget.h"
#include "mainwindow/TitleBar.h"
#include "printing/pages/C_MyPrinterBox.h"
#include "printing/pages/C_Print_row_A.h"
#include "printing/pages/DK_PrintShareFrom.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "qt/GbkCodec.h"
#include "sharing/ShareDialog.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/MY_QListView.h"
#include "toolkit/My_button.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringList>
#include <QTest>

namespace main_road {
namespace {

DK_PrintfFrom* printer_page(MainWidget& window)
{
    return window.getMainMiddle() != nullptr ? window.getMainMiddle()->get_print_page() : nullptr;
}

// Shows the printer page and lets its refresh link load it again; false when no load was shown in time.
bool show_printers(MainWidget& window, DK_PrintfFrom*& page)
{
    window.slot_show_printsharepage();
    page = printer_page(window);
    if (page == nullptr || !wait_until([&] { return page->isVisible(); }))
        return false;
    const int before = page->rebuilds();
    send_click(page->refresh_button());
    return wait_until([&] { return page->rebuilds() > before; }, std::chrono::seconds(60));
}

QString row_list(DK_PrintfFrom* page)
{
    QStringList rows;
    for (C_Print_row_A* row : page->my_box()->rows())
        rows << QStringLiteral("own|%1|%2").arg(row->display_name()).arg(row->row_state());
    for (C_Print_row_A* row : page->friend_box()->rows())
        rows << QStringLiteral("friend|%1|%2").arg(row->display_name()).arg(row->row_state());
    return rows.join(QLatin1Char(';'));
}

// The friend's printer row: its shown name ends with "#<account>#<name>"; prefix narrows it (empty: any).
C_Print_row_A* friend_printer(DK_PrintfFrom* page, const QString& account, const QString& name,
                              const QString& prefix = QString())
{
    const QString tail = QStringLiteral("#%1#%2").arg(account, name);
    for (C_Print_row_A* row : page->friend_box()->rows())
        if (row->display_name().endsWith(tail) && row->display_name().startsWith(prefix))
            return row;
    return nullptr;
}

void printers(MainWidget& window)
{
    DK_PrintfFrom* page = nullptr;
    if (!show_printers(window, page)) {
        say(QStringLiteral("printers no page"));
        return;
    }
    say(QStringLiteral("printers ") + row_list(page));
}

QStringList accounts(const Share_Box* box)
{
    QStringList out;
    for (const UserInformation_Model& user : box->users())
        out << from_gbk(user.account());
    return out;
}

// A click on the account's entry in the box takes it out, as in the dialog.
void take_out(Share_Box* box, const QString& account)
{
    QStandardItemModel* model = box->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(Share_Box::kAccountRole).toString() == account) {
            box->view()->setCurrentIndex(index);
            box->itemClicked(index);
            return;
        }
    }
}

// A click on the account in the friends' list on the left.
bool pick(DK_PrintShareFrom* dialog, const QString& account)
{
    for (DK_table_A* list : dialog->left_list()->lists()) {
        QStandardItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(DK_table_A::kAccountRole).toString() == account) {
                list->view()->setCurrentIndex(index);
                list->itemClicked(index);
                return true;
            }
        }
    }
    return false;
}

void share_printer(MainWidget& window, const QString& name, const QString& account, bool direct)
{
    DK_PrintfFrom* page = nullptr;
    if (!show_printers(window, page)) {
        say(QStringLiteral("shareprinter no page"));
        return;
    }
    C_Print_row_A* row = nullptr;
    for (C_Print_row_A* r : page->my_box()->rows())
        if (r->display_name() == name)
            row = r;
    if (row == nullptr) {
        say(QStringLiteral("shareprinter no row among %1").arg(row_list(page)));
        return;
    }
    QTest::mouseClick(row->row_state() == 2 ? row->change_button() : row->first_button(), Qt::LeftButton);
    DK_PrintShareFrom* dialog = nullptr;
    if (!wait_until([&] {
            dialog = page->share_dialog();
            return dialog != nullptr && dialog->isVisible() && dialog->state() == DK_PrintShareFrom::State::Editing;
        }, std::chrono::seconds(30))) {
        say(QStringLiteral("shareprinter no dialog"));
        return;
    }
    take_out(dialog->direct_box(), account);
    take_out(dialog->queue_box(), account);
    // The box becomes the current one by a click on it (the pointer over it).
    Share_Box* box = direct ? dialog->direct_box() : dialog->queue_box();
    send_enter(box);
    send_click(box);
    send_leave(box);
    if (dialog->current_box() != box || !pick(dialog, account) || !accounts(box).contains(account)) {
        say(QStringLiteral("shareprinter no %1 in the box (friends listed: %2)")
                .arg(account)
                .arg(dialog->left_list()->lists().empty() ? 0 : dialog->left_list()->lists().front()->model()->rowCount()));
        return;
    }
    const QString boxes = accounts(dialog->direct_box()).join(QLatin1Char(',')) + QLatin1Char('/')
                          + accounts(dialog->queue_box()).join(QLatin1Char(','));
    QPointer<DK_PrintShareFrom> alive(dialog);
    QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    const bool saved = wait_until([&] {
        return alive.isNull() || alive->state() == DK_PrintShareFrom::State::Finished || !alive->isVisible();
    }, std::chrono::seconds(60));
    wait_until([] { return DK_PrintShareFrom::workers_running() == 0; }, std::chrono::seconds(30));
    say(saved ? QStringLiteral("shareprinter ok %1").arg(boxes) : QStringLiteral("shareprinter no save"));
}

void install(MainWidget& window, const QString& account, const QString& name)
{
    DK_PrintfFrom* page = nullptr;
    if (!show_printers(window, page)) {
        say(QStringLiteral("install no page"));
        return;
    }
    C_Print_row_A* row = nullptr;
    // The friend's printer reaches the page when the friend's share does: the refresh link again until then.
    for (int tries = 0; tries < 30; ++tries) {
        row = friend_printer(page, account, name);
        if (row != nullptr && row->row_state() == 1)
            break;
        row = nullptr;
        wait_until([] { return false; }, std::chrono::seconds(1));
        if (!show_printers(window, page))
            break;
    }
    if (row == nullptr) {
        say(QStringLiteral("install no row among %1").arg(row_list(page)));
        return;
    }
    const int shown = page->rebuilds();
    QTest::mouseClick(row->first_button(), Qt::LeftButton);
    // The first install also explains the virtual printer; the user closes it.
    if (!page->help_overlay()->isHidden())
        QTest::mouseClick(page->help_overlay()->close_button(), Qt::LeftButton);
    C_Print_row_A* installed = nullptr;
    if (!wait_until([&] {
            installed = friend_printer(page, account, name, QStringLiteral("VLDuvrek#"));
            return page->rebuilds() > shown && installed != nullptr && installed->row_state() == 2;
        }, std::chrono::seconds(120))) {
        say(QStringLiteral("install no installed row among %1").arg(row_list(page)));
        return;
    }
    say(QStringLiteral("install ok %1").arg(installed->display_name()));
}

PrintHistoryList* history_page(MainWidget& window)
{
    return window.getMainMiddle() != nullptr ? window.getMainMiddle()->get_print_history_page() : nullptr;
}

QStringList cells(C_Table_Row* row)
{
    QStringList out;
    for (C_Table_Item* cell : row->cells()) {
        if (auto* icon = qobject_cast<C_IconText*>(cell->widget()))
            out << icon->name();
        else
            out << cell->full_text();
    }
    return out;
}

C_Table_Button* action(C_Table_Row* row, const QString& text)
{
    for (QWidget* widget : row->actions()) {
        auto* button = qobject_cast<C_Table_Button*>(widget);
        if (button != nullptr && button->text() == text)
            return button;
    }
    return nullptr;
}

QString table_rows(C_DKTable* table, bool with_buttons)
{
    QStringList rows;
    for (C_Table_Row* row : table->rows()) {
        QStringList fields = cells(row);
        if (with_buttons)
            for (QWidget* widget : row->actions())
                if (auto* button = qobject_cast<C_Table_Button*>(widget))
                    fields << button->text();
        rows << fields.join(QLatin1Char('|'));
    }
    return rows.join(QLatin1Char(';'));
}

void history(MainWidget& window)
{
    window.slot_show_printqueue();
    PrintHistoryList* page = history_page(window);
    if (page == nullptr || !wait_until([&] { return page->isVisible(); })) {
        say(QStringLiteral("history no page"));
        return;
    }
    send_click(page->refresh_button());
    // Two ticks of the page: the one after the read rebuilds the tables.
    const int ticks = page->tick_count();
    wait_until([&] { return page->tick_count() >= ticks + 2 || page->tick_count() < ticks; },
               std::chrono::seconds(10));
    say(QStringLiteral("history %1 # %2").arg(table_rows(page->table(0), true), table_rows(page->table(1), false)));
}

void held(MainWidget& window, const QString& what, const QString& name)
{
    PrintHistoryList* page = history_page(window);
    if (page == nullptr) {
        say(QStringLiteral("held %1 %2 no page").arg(what, name));
        return;
    }
    window.slot_show_printqueue();
    C_Table_Row* found = nullptr;
    for (C_Table_Row* row : page->table(0)->rows())
        if (!cells(row).isEmpty() && cells(row).front() == name)
            found = row;
    C_Table_Button* button =
        found != nullptr ? action(found, what == QLatin1String("print") ? QStringLiteral("进行打印")
                                                                        : QStringLiteral("删除任务"))
                         : nullptr;
    if (button == nullptr) {
        say(QStringLiteral("held %1 %2 no %3").arg(what, name, found == nullptr ? "row" : "button"));
        return;
    }
    send_click(button);
    say(QStringLiteral("held %1 %2 pressed").arg(what, name));
}

void badge(MainWidget& window)
{
    C_Button_Text* nav = window.get_title_bar()->nav_button(TitleBar::NavPrintQueue);
    if (nav == nullptr) {
        say(QStringLiteral("badge none"));
        return;
    }
    My_button* picture = nav->picture_button();
    say(QStringLiteral("badge %1").arg(picture->badge_count()));
}

} // namespace

bool print_step(MainWidget& window, const QString& verb, const QString& rest)
{
    if (verb == QLatin1String("printers"))
        printers(window);
    else if (verb == QLatin1String("shareprinter"))
        share_printer(window, rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1, 1),
                      rest.section(QLatin1Char(' '), 2, 2) == QLatin1String("direct"));
    else if (verb == QLatin1String("install"))
        install(window, rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
    else if (verb == QLatin1String("history"))
        history(window);
    else if (verb == QLatin1String("held"))
        held(window, rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
    else if (verb == QLatin1String("badge"))
        badge(window);
    else
        return false;
    return true;
}

} // namespace main_road
