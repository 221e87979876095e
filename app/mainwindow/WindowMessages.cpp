#include "mainwindow/WindowMessages.h"

#include "ProgramLauncher.h"
#include "core/Prompts.h"
#include "core/SystemHelpers.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/MainWidget.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "core/network/ManageNetObj.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "sharing/LocalFilePage.h"
#include "sharing/lbrowse.h"

#include <QStandardPaths>
#include <QDir>
#include <QFileInfo>
#include <QToolButton>

namespace {

// The file page's part of a share request: the parent folder in the details view with the item selected,
// then the share dialog in the mode the item's share state asks for.
void open_share_dialog(MainWidget* window, const std::string& path)
{
    DebugStream(0) << "file selected:" << from_gbk(path);
    if (window->isHidden())
        window->showNormal();
    else
        bring_window_to_front(window);
    // "dir/" names dir itself, whose parent is the folder to show.
    const QString item = path.empty() ? QString() : QDir::cleanPath(from_gbk(path));
    if (item.isEmpty() || !QFileInfo::exists(item))
        return;
    const QString parent = QFileInfo(QFileInfo(item).absolutePath()).absoluteFilePath();
    DebugStream(0) << "parentPath:" << parent;
    MainMiddle* middle = window->getMainMiddle();
    if (middle == nullptr || middle->get_mian_left() == nullptr)
        return;
    middle->showmainpage(1);
    LocalFilePage* page = middle->get_mian_left()->file_page();
    lbrowse* browser = middle->get_mian_left()->get_lbrowse();
    if (page == nullptr || browser == nullptr)
        return;
    browser->go_to_path(to_gbk(parent));
    page->show_customize_menus(false);
    if (QToolButton* details = page->button(LocalFilePage::kTable))
        details->click();
    const QString absolute = QFileInfo(item).absoluteFilePath();
    browser->select_row_by_path(absolute);
    const std::string target = to_gbk(absolute);
    browser->show_share_dialog(target, browser->is_shared(target) != 0 ? 1 : 0);
}

} // namespace

void add_window_messages(MainWidget* window, ProgramControl::WindowSteps& t)
{
    // Queued: the title bar signs in after this message, not inside it.
    t.auto_login = [window] {
        QMetaObject::invokeMethod(window, [window] { window->emit_auto_login(); }, Qt::QueuedConnection);
    };
    t.open_printers_folder = [] {
        // No printers folder of the shell here: the desktop's printer settings where it has them. The printer
        // page itself says what was installed, so nothing is lost where there are none.
        const std::vector<std::string> command = desktop_printer_settings([](const std::string& name) {
            return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
        });
        if (!command.empty())
            start_detached(command.front(), {command.begin() + 1, command.end()});
    };
    t.refresh_printer_page = [window] {
        MainMiddle* middle = window->getMainMiddle();
        if (middle == nullptr || middle->get_print_page() == nullptr)
            return false;
        middle->get_print_page()->start_refresh_thread();
        return true;
    };
    t.share_file = [window](const std::string& path) { open_share_dialog(window, path); };
}
