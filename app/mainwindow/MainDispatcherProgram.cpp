// The dispatcher's targets in the program: the main window's workers, signals and pages.
#include "mainwindow/MainDispatcher.h"

#include "ProgramLauncher.h"
#include "core/Prompts.h"
#include "core/SystemHelpers.h"
#include "core/facade/ContBinding.h"
#include "program/ContHandles.h"
#include "printing/AllDataDriverManager.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/MainWidget.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/ShareRoomRegistry.h"
#include "peer/ClientAction.h"
#include "core/network/ManageNetObj.h"
#include "printing/PrintQueueDataDriver.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "sharing/LocalFilePage.h"
#include "sharing/lbrowse.h"

#include <QStandardPaths>
#include <QDir>
#include <QFileInfo>
#include <QToolButton>

#include <cstring>
#include <thread>

namespace {

// Returns a zero-filled block of fixed size whose ownership passes to the caller. At most
// kBufferSize - 1 bytes are copied, so the last byte stays zero and longer text is cut but still
// terminated.
char* new_block(const std::string& text)
{
    char* block = new char[MainDispatcher::kBufferSize]();
    std::memcpy(block, text.data(), std::min<std::size_t>(text.size(), MainDispatcher::kBufferSize - 1));
    return block;
}

// The engine has two ways to say that there is no connection, a null handle and its own marker
// handle; testing for null alone would let the marker through.
bool missing_connection(VL_ContHandle handle)
{
    return handle == nullptr || handle == ContBinding::missing_handle();
}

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
    // An empty or vanished path ends here, after the window has already been brought up, so the
    // user sees the program but no dialog.
    if (item.isEmpty() || !QFileInfo::exists(item))
        return;
    const QString parent = QFileInfo(QFileInfo(item).absolutePath()).absoluteFilePath();
    DebugStream(0) << "parentPath:" << parent;
    MainMiddle* middle = window->getMainMiddle();
    if (middle == nullptr || middle->get_mian_left() == nullptr)
        return;
    // The file side has to be the shown page before its browser is moved and the dialog opens over
    // it.
    middle->showmainpage(1);
    LocalFilePage* page = middle->get_mian_left()->file_page();
    lbrowse* browser = middle->get_mian_left()->get_lbrowse();
    if (page == nullptr || browser == nullptr)
        return;
    // The folder is opened first, since the row selected further down belongs to its listing. The
    // browser takes this path in GBK, while select_row_by_path takes a QString.
    browser->go_to_path(to_gbk(parent));
    page->show_customize_menus(false);
    // A click instead of a direct change of view runs whatever is connected to the button, just as
    // when the user presses it.
    if (QToolButton* details = page->button(LocalFilePage::kTable))
        details->click();
    const QString absolute = QFileInfo(item).absoluteFilePath();
    browser->select_row_by_path(absolute);
    const std::string target = to_gbk(absolute);
    // Any non-zero share state selects mode 1: is_shared giving 2 leads to 1, and 0 leads to 0.
    browser->show_share_dialog(target, browser->is_shared(target) != 0 ? 1 : 0);
}

} // namespace

// Fills the router's table with lambdas that hold window and net as plain pointers, so both must
// outlive the table and the workers started from it. Slow work goes to detached threads, which
// nobody joins. Text arrives from the router as GBK bytes and is converted where Qt needs it.
MainDispatcher::Targets MainDispatcher::program(MainWidget* window)
{
    Targets t;
    ManageNetObj* net = window->get_manage_net_obj();
    t.trace = [](const std::string& line) { DebugStream(0) << from_gbk(line); };
    t.trace_log = [](const std::string& line) { trace_log_instance()->write(line); };
    // Without a network manager these six targets keep the defaults that Targets gives them.
    if (net != nullptr) {
        t.pipe_log = [net](const std::string& line) { net->write_pipe_log(line); };
        t.print_log = [net](const std::string& line) { net->write_print_log(line); };
        t.own_state = [net] { return net->my_user_info_copy().state(); };
        t.own_account = [net] { return net->my_user_info_copy().account(); };
        t.logging_in = [net] { return net->is_logging_in(); };
        t.update_friend_print_share = [window, net](const UserSharePrint& printer) {
            // The printer is captured by value, because the reference passed to the target may be
            // gone before the worker runs.
            std::thread([window, net, printer] {
                net->update_friend_print_share(printer);
                // Widgets may be touched only on their own thread, so the page refresh is posted
                // to the window's thread once the list is updated. The page is looked up there, at
                // the time it is used.
                QMetaObject::invokeMethod(window, [window] {
                    if (window->getMainMiddle() != nullptr && window->getMainMiddle()->get_print_page() != nullptr)
                        window->getMainMiddle()->get_print_page()->start_refresh_thread();
                });
            }).detach();
        };
    }
    t.friend_login = [window](int kind, const std::string& account, const std::string& instance) {
        // The worker gets three separate blocks, and the account is copied twice, so no two of its
        // pointers share memory.
        std::thread(&MainWidget::friend_login_thread, window, kind, new_block(account), new_block(instance),
                    new_block(account))
            .detach();
    };
    t.friend_worker = [window](int kind, const std::string& s1, const std::string& s2, const std::string& s3) {
        // std::thread copies the strings, so the caller's references need not live on after the
        // call. The three empty strings fill the worker's remaining parameters.
        std::thread(&MainWidget::thread_friend, window, kind, s1, s2, s3, std::string(), std::string(),
                    std::string())
            .detach();
    };
    // Turns both kinds of missing connection into nullptr, so the router needs a single test
    // before it passes the pointer on to serve_connection or close_connection.
    t.wrap_socket = [](int socket) -> void* {
        const ContBinding binding;
        VL_ContHandle handle = binding.DLL_Cont_setsocket(socket, 2);
        if (missing_connection(handle))
            return nullptr;
        // Listed, so that both closing it here and the engine's own close free it.
        binding.DLL_add_socket_list(handle);
        return handle;
    };
    t.close_connection = [](void* connection) { ContBinding().DLL_Cont_close(connection); };
    t.serve_connection = [window](void* connection, const std::string& peer_text) {
        ClientAction* engine = window->getDKclien();
        // With no peer engine nobody would take the connection over, so it is closed here instead
        // of being left open.
        if (engine == nullptr) {
            ContBinding().DLL_Cont_close(connection);
            return;
        }
        // The engine is handed what ContHandles returns for the connection, not the raw pointer,
        // so the registration has to come first.
        engine->start_connection_thread(ContHandles::instance().add(connection), peer_text);
    };
    t.sign_out_offline = [window] { window->emit_outtuthread(6); };
    t.auto_login = [window] { std::thread([window] { window->emit_auto_login(); }).detach(); };
    t.show_window = [window] { window->show_window(true); };
    t.open_printers_folder = [] {
        // No printers folder of the shell here: the desktop's printer settings where it has them. The printer
        // page itself says what was installed, so nothing is lost where there are none.
        const std::vector<std::string> command = desktop_printer_settings([](const std::string& name) {
            // findExecutable returns an empty string for a program that is not on the search path,
            // which is how the helper learns what this desktop has.
            return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
        });
        // The first element is the program and the rest are its arguments: {"p", "a", "b"} starts
        // p with a and b. The test for empty must stay, since front() on an empty vector is
        // undefined.
        if (!command.empty())
            start_detached(command.front(), {command.begin() + 1, command.end()});
    };
    t.refresh_printer_page = [window] {
        MainMiddle* middle = window->getMainMiddle();
        // False tells the router that there is no printer page to refresh yet.
        if (middle == nullptr || middle->get_print_page() == nullptr)
            return false;
        middle->get_print_page()->start_refresh_thread();
        return true;
    };
    t.count_print_job = [window] { window->count_print_job(); };
    t.count_friend_request = [window] { window->count_friend_request(); };
    // Both the job and the settings are copied into the thread, so the router may drop its own at
    // once.
    t.start_print = [window](const Printfer_model& job, const std::string& settings) {
        std::thread(&MainWidget::print_thread, window, job, settings).detach();
    };
    t.ask_friend_request = [](const std::string& inviter) {
        return show_prompt({QStringLiteral("好友提示"), from_gbk(inviter) + QStringLiteral("邀请你加为好友"), true});
    };
    t.balloon = [window](int kind, const std::string& title, const std::string& text, const std::string& other) {
        window->post_balloon(kind, title, text, other);
    };
    // The friends' shares page reloads once that page exists.
    t.spool_select = [] { std::thread([] { PrintQueueDataDriver::instance().spool_select(); }).detach(); };
    t.data_refresh = [window](int code) { window->slot_ui_refresh_request_to_data_driver(code); };
    t.discussion_flag = [](const std::string& room) { return ShareRoomRegistry::instance()->discussion_flag_of(room); };
    t.enter_room = [](const std::string& room) {
        // The client is looked up inside the worker and kept in a local for the whole call. When
        // there is none, the request is dropped.
        std::thread([room] {
            if (auto client = ChatRoomClient::instance())
                client->enterRoom(room);
        }).detach();
    };
    t.share_file = [window](const std::string& path) { open_share_dialog(window, path); };
    return t;
}
