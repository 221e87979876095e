// The sharing steps of the main-road driver, each through the real windows of the program:
//
//   share <folder> <account>     the file page goes to the folder's parent, selects the folder, takes the context
//                                menu's "共享", moves the friend into the all-rights box of the share dialog and
//                                presses "确定": "@@ share ok" (or "@@ share no <what>")
//   withdraw <folder>            the same selection and the menu's "取消共享": "@@ withdraw ok"
//   open <account>               the friend's chat window (the friends row's double-click): "@@ open <account> ok"
//   browse <account>             the chat window's share tab; the share browser lists the friend's shares:
//                                "@@ browse <mode> <depth> <name,...>"
//   enter <name>                 double-clicks the row of that folder in the share browser: "@@ enter ..." as browse
//   refresh                      the share browser's refresh: "@@ refresh ..." as browse
//   download <name>              selects the row and presses its "下载": "@@ download <folder the file goes to>"
//   upload <local path>          drops the file on the share browser (into the folder shown): "@@ upload ok"
//   record <name>                the transfer list's record of that name:
//                                "@@ record <name> <state> <percent> <speed text>" (state -1: none)
//   resume <name>                the transfer records page, its in-progress row of that name selected, and the
//                                row's "重新连接": "@@ resume <name> ok"
//   prompts                      the message boxes shown since the last time: "@@ prompts <text> | ..."
//   shares                       the own share list: "@@ shares <path> by <owner> to <account>=<right>+... | ...
//                                own <account>"
//   drop <account> <path>        drops the local file or folder on the input box of the friend's chat window (opened
//                                as "open" does): "@@ drop ok"
//   red <account> <text>         "@@ red <account> yes|no": the friend's chat window shows the text in red
//   link <account> <text>        a mouse click on the last link of that text in the friend's chat window:
//                                "@@ link 下载 <folder the download goes to>", "@@ link 打开共享 ..." as browse,
//                                "@@ link <text> no link"
//   discuss <name> <text>        the share page's row of that share (own shares first, then friends'), its comment
//                                button; in the discussion window that opens, "是否参与讨论" answered yes, then the
//                                text typed and sent ("-": none): "@@ discuss <name> in" or "@@ discuss <name> no
//                                <what>"
//   discussion <name>            "@@ discussion <name> <the discussion window's lines joined by ' | '>"
//
// The message boxes of the file pages are caught (a modal box would wait for a person) and kept for "prompts".

#include "main_road_share_steps.h"
#include "main_road_support.h"
#include "main_road_windows.h"

#include "contacts/FriendTable.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/MainWidget.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/LocalFilePage.h"
#include "sharing/ShareDialog.h"
#include "sharing/SharingPrompt.h"
#include "core/records/TransferRecord.h"
#include "sharing/browser/ShareFilebrowse.h"

#include "sharing/lbrowse.h"
#include "sharing/transfers/DK_FTPList.h"
#include "sharing/transfers/TransferTexts.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"
#include "contacts/DK_table_A.h"
#include "toolkit/MY_QListView.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "messaging/discussion/Father_Chat_From_Left.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "sharing/pages/Share_Table.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/My_button.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include <cstdio>
#include <functional>

namespace main_road {
namespace {


using main_road::say;

QStringList& prompts()
{
    static QStringList shown;
    return shown;
}

void catch_prompts()
{
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    sharing_prompt::set_hooks([](const QString& text) { prompts() << text; },
                              [](const QString& text) {
                                  prompts() << text;
                                  return true;
                              });
}

// The one chat window whose share panel is in use.
DK_Chitchat_From* browsing = nullptr;

ShareFilebrowse* share_browser()
{
    return browsing != nullptr && !browsing->is_closed() ? browsing->share_browser() : nullptr;
}

QString listing_text(const QString& verb, ShareFilebrowse* browser)
{
    QStringList names;
    for (const DK_Files& entry : browser->entries)
        names << from_gbk(entry.get_name());
    return QStringLiteral("%1 %2 %3 %4").arg(verb).arg(browser->mode).arg(browser->depth).arg(names.join(','));
}

C_Table_Row* row_named(C_DKTable* table, const QString& name)
{
    for (C_Table_Row* row : table->rows())
        if (from_gbk(row->file().get_name()) == name)
            return row;
    return nullptr;
}

// The document position of the last link whose text is text; -1 when there is none.
int last_link(QTextDocument* document, const QString& text)
{
    int found = -1;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isAnchor() && fragment.text() == text)
                found = fragment.position();
        }
    return found;
}

// Whether the last occurrence of text in the document is drawn in red.
bool shown_in_red(QTextDocument* document, const QString& text)
{
    QTextCursor last;
    for (QTextCursor at = document->find(text); !at.isNull(); at = document->find(text, at))
        last = at;
    if (last.isNull())
        return false;
    QTextCursor inside(document);
    inside.setPosition(last.selectionStart() + 1);
    return inside.charFormat().foreground().color() == QColor(Qt::red);
}

class Steps {
public:
    explicit Steps(MainWidget& window) : window_(window) {}

    lbrowse* files() const { return window_.getMainMiddle()->get_mian_left()->file_page()->get_lbrowse(); }

    // The file page at the folder's parent in the detail view, the folder's row selected (a click on it).
    bool select_on_file_page(const QString& folder)
    {
        lbrowse* browser = files();
        const QFileInfo info(folder);
        browser->go_to_path(to_gbk(info.absolutePath()));
        if (!wait_until([browser] { return !browser->listing_pending(); }))
            return false;
        browser->setTabel();
        for (C_Table_Row* row : browser->get_detail_table()->rows())
            if (QFileInfo(from_gbk(row->file().get_path())) == info) {
                browser->get_detail_table()->slot_clickIDrow(row->id());
                return true;
            }
        return false;
    }

    void share(const QString& folder, const QString& account)
    {
        if (!select_on_file_page(folder)) {
            say(QStringLiteral("share no row for %1").arg(folder));
            return;
        }
        lbrowse* browser = files();
        browser->setshare(); // the context menu's "共享"
        DK_ShareSelectFrom* dialog = browser->get_share_dialog();
        if (dialog == nullptr || !dialog->isVisible()) {
            say(QStringLiteral("share no dialog"));
            return;
        }
        dialog->but_A_A_clicked(); // the all-rights box's button: it becomes the target
        DK_table_A* list = dialog->left_list()->lists().front();
        bool picked = false;
        for (int row = 0; row < list->model()->rowCount() && !picked; ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data(DK_table_A::kAccountRole).toString() == account) {
                list->view()->setCurrentIndex(index);
                emit list->view()->clicked(index);
                picked = true;
            }
        }
        if (!picked) {
            say(QStringLiteral("share no friend %1 in the dialog").arg(account));
            return;
        }
        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
        say(dialog->isVisible() ? QStringLiteral("share no confirm") : QStringLiteral("share ok"));
    }

    void withdraw(const QString& folder)
    {
        if (!select_on_file_page(folder)) {
            say(QStringLiteral("withdraw no row for %1").arg(folder));
            return;
        }
        files()->unsetshare(); // the context menu's "取消共享"
        say(QStringLiteral("withdraw ok"));
    }

    void open(const QString& account)
    {
        const QString missing = open_window(account);
        say(missing.isEmpty() ? QStringLiteral("open %1 ok").arg(account)
                              : QStringLiteral("open %1 %2").arg(account, missing));
    }

    // The friend's chat window made the one in use, opened by a double-click on the friend's row when there is
    // none; what is missing when it cannot be.
    QString open_window(const QString& account)
    {
        DK_Chitchat_From* window = nullptr;
        const QString missing = open_chat_window(window_, account, window);
        if (!missing.isEmpty())
            return missing;
        browsing = window;
        return QString();
    }

    void drop(const QString& account, const QString& path)
    {
        const QString missing = open_window(account);
        if (!missing.isEmpty()) {
            say(QStringLiteral("drop ") + missing);
            return;
        }
        C_MessageBox* box = browsing->input_box();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = box->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
        if (!enter.isAccepted()) {
            say(QStringLiteral("drop refused"));
            return;
        }
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &dropped);
        say(QStringLiteral("drop ok"));
    }

    void red(const QString& account, const QString& text)
    {
        DK_Chitchat_From* window = chat_window(account);
        const bool shown = window != nullptr
                           && wait_until([&] { return shown_in_red(window->message_view()->document(), text); });
        say(QStringLiteral("red %1 %2").arg(account, shown ? QStringLiteral("yes") : QStringLiteral("no")));
    }

    void link(const QString& account, const QString& text)
    {
        DK_Chitchat_From* window = chat_window(account);
        QTextBrowser* view = window != nullptr ? window->message_view() : nullptr;
        const int position = view != nullptr ? last_link(view->document(), text) : -1;
        if (position < 0) {
            say(QStringLiteral("link %1 no link").arg(text));
            return;
        }
        browsing = window;
        window->slot_lt_from(); // the chat view, where the notice is
        QTextCursor cursor(view->document());
        cursor.setPosition(position + 1);
        view->setTextCursor(cursor);
        view->ensureCursorVisible();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->cursorRect(cursor).center());
        if (text == QStringLiteral("打开共享")) {
            wait_until([&] { return window->share_panel_shown(); }, std::chrono::seconds(5));
            answer_listing(QStringLiteral("link %1").arg(text));
            return;
        }
        DK_Stting* settings = window_.get_manage_net_obj()->get_setting();
        say(QStringLiteral("link %1 %2").arg(text, settings != nullptr ? settings->download_dir() : QString()));
    }

    // Waits for the listing the browser started; answers what it shows. A listing on a kept connection that the
    // partner dropped waits out the io time limit before it connects again: on a loaded machine well over 30 s.
    void answer_listing(const QString& verb)
    {
        ShareFilebrowse* browser = share_browser();
        if (!wait_until([browser] { return !browser->refresh_busy; }, std::chrono::seconds(120))) {
            say(QStringLiteral("%1 still listing").arg(verb));
            return;
        }
        say(listing_text(verb, browser));
    }

    void browse()
    {
        if (share_browser() == nullptr) {
            say(QStringLiteral("browse no chat window"));
            return;
        }
        browsing->slot_fs_from(); // the share tab
        answer_listing(QStringLiteral("browse"));
    }

    void refresh()
    {
        ShareFilebrowse* browser = share_browser();
        if (browser == nullptr) {
            say(QStringLiteral("refresh no chat window"));
            return;
        }
        // A listing still running (a refresh after an upload) would swallow this one.
        if (!wait_until([browser] { return !browser->refresh_busy; }, std::chrono::seconds(120))) {
            say(QStringLiteral("refresh still listing"));
            return;
        }
        browser->m_refresh();
        answer_listing(QStringLiteral("refresh"));
    }

    void enter(const QString& name)
    {
        ShareFilebrowse* browser = share_browser();
        C_Table_Row* row = browser != nullptr ? row_named(browser->table_widget(), name) : nullptr;
        if (row == nullptr) {
            say(QStringLiteral("enter no row %1").arg(name));
            return;
        }
        const int depth = browser->depth;
        browser->slot_table_doubleclick(row);
        // The folder's listing comes back on the GUI thread and takes the browser one level down.
        wait_until([&] { return browser->depth != depth || !prompts().isEmpty(); }, std::chrono::seconds(30));
        answer_listing(QStringLiteral("enter"));
    }

    void download(const QString& name)
    {
        ShareFilebrowse* browser = share_browser();
        C_Table_Row* row = browser != nullptr ? row_named(browser->table_widget(), name) : nullptr;
        if (row == nullptr) {
            say(QStringLiteral("download no row %1").arg(name));
            return;
        }
        browser->table_widget()->slot_clickIDrow(row->id());
        browser->downfile(); // the row's "下载"
        DK_Stting* settings = window_.get_manage_net_obj()->get_setting();
        say(QStringLiteral("download %1").arg(settings != nullptr ? settings->download_dir() : QString()));
    }

    void upload(const QString& path)
    {
        ShareFilebrowse* browser = share_browser();
        if (browser == nullptr) {
            say(QStringLiteral("upload no chat window"));
            return;
        }
        browser->slot_move_file(path); // a file dropped on the browser
        say(QStringLiteral("upload ok"));
    }

    void record(const QString& name)
    {
        ManageNetObj* net = window_.get_manage_net_obj();
        int state = -1;
        int percent = 0;
        QString speed;
        net->lock_transfer_list();
        for (const TransferRecord& r : net->transfer_list())
            if (from_gbk(r.display_name()) == name && r.state() != TransferRecord::Deleted) {
                state = r.state();
                percent = r.percent();
                speed = from_gbk(r.speed_text());
            }
        net->unlock_transfer_list();
        say(QStringLiteral("record %1 %2 %3 %4").arg(name).arg(state).arg(percent).arg(speed));
    }

    void resume(const QString& name)
    {
        DK_FTPList* page = window_.getMainMiddle()->get_ftp_list();
        page->mRefresh();
        C_Table_Row* row = nullptr;
        wait_until(
            [&] {
                for (C_Table_Row* r : page->table(transfer_texts::InProgress)->rows())
                    if (from_gbk(r->transfer().display_name()) == name)
                        row = r;
                return row != nullptr;
            },
            std::chrono::seconds(5));
        if (row == nullptr) {
            say(QStringLiteral("resume no row %1").arg(name));
            return;
        }
        page->table(transfer_texts::InProgress)->slot_clickIDrow(row->id());
        page->reconnect(); // the row's "重新连接"
        say(QStringLiteral("resume %1 ok").arg(name));
    }

    // The row of the share of that name, own shares first; both lists are read again first.
    Share_Table_Row* share_row(const QString& name)
    {
        Middle_Left_ShareFile_List* page = window_.getMainMiddle()->get_mian_right()->get_share_file_list();
        Share_Table_Row* found = nullptr;
        for (Share_Table* table : {page->own_table(), page->friends_table()}) {
            if (table == nullptr)
                continue;
            // A fill already under way may have read the list before the latest change: each fill that ends
            // without the row is followed by another, half a second apart at most. Each table is refilled the
            // way the program refills it: the server's list (0) is the friends' shares and would replace the
            // own table's rows with them, so the own table reads the program's own list (1).
            const int code = table == page->own_table() ? 1 : 0;
            auto last_fill = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            wait_until([&] {
                if (table->is_filling())
                    return false;
                for (Share_Table_Row* row : table->share_rows())
                    if (from_gbk(row->share().file().get_name()) == name)
                        found = row;
                if (found == nullptr && std::chrono::steady_clock::now() - last_fill >= std::chrono::milliseconds(500)) {
                    table->start_fill(code);
                    last_fill = std::chrono::steady_clock::now();
                }
                return found != nullptr;
            }, std::chrono::seconds(20));
            if (found != nullptr)
                return found;
        }
        return nullptr;
    }

    void discuss(const QString& name, const QString& text)
    {
        Share_Table_Row* row = share_row(name);
        if (row == nullptr) {
            say(QStringLiteral("discuss %1 no row").arg(name));
            return;
        }
        const std::string room = row->share().room_key();
        QTest::mouseClick(row->comment_button(), Qt::LeftButton);
        Father_Chat_From* window = nullptr;
        if (!wait_until([&] { return (window = Chitchat_Manage::instance()->find_discussion_window(room)) != nullptr; })) {
            say(QStringLiteral("discuss %1 no window").arg(name));
            return;
        }
        ShareRoomRegistry* registry = ShareRoomRegistry::instance();
        if (registry->discussion_flag_of(room) <= 0) {
            QTest::mouseClick(window->settings_pane()->yes_button(), Qt::LeftButton);
            if (!wait_until([&] { return registry->discussion_flag_of(room) > 0; }, std::chrono::seconds(20))) {
                say(QStringLiteral("discuss %1 no part taken").arg(name));
                return;
            }
        }
        if (text != QLatin1String("-")) {
            window->message_pane()->input_box()->text_edit()->setPlainText(text);
            QTest::mouseClick(window->message_pane()->send_button(), Qt::LeftButton);
        }
        say(QStringLiteral("discuss %1 in").arg(name));
    }

    void discussion(const QString& name)
    {
        Share_Table_Row* row = share_row(name);
        Father_Chat_From* window =
            row != nullptr ? Chitchat_Manage::instance()->find_discussion_window(row->share().room_key()) : nullptr;
        QString text = window != nullptr ? window->message_pane()->message_view()->toPlainText() : QString();
        text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
        say(QStringLiteral("discussion %1 %2").arg(name, text));
    }

private:
    MainWidget& window_;
};

} // namespace

bool share_step(MainWidget& window, const QString& verb, const QString& rest)
{
    catch_prompts();
    Steps steps(window);
    if (verb == QLatin1String("share"))
        steps.share(rest.section(' ', 0, 0), rest.section(' ', 1));
    else if (verb == QLatin1String("withdraw"))
        steps.withdraw(rest);
    else if (verb == QLatin1String("open"))
        steps.open(rest);
    else if (verb == QLatin1String("browse"))
        steps.browse();
    else if (verb == QLatin1String("refresh"))
        steps.refresh();
    else if (verb == QLatin1String("enter"))
        steps.enter(rest);
    else if (verb == QLatin1String("download"))
        steps.download(rest);
    else if (verb == QLatin1String("upload"))
        steps.upload(rest);
    else if (verb == QLatin1String("record"))
        steps.record(rest);
    else if (verb == QLatin1String("resume"))
        steps.resume(rest);
    else if (verb == QLatin1String("drop"))
        steps.drop(rest.section(' ', 0, 0), rest.section(' ', 1));
    else if (verb == QLatin1String("red"))
        steps.red(rest.section(' ', 0, 0), rest.section(' ', 1));
    else if (verb == QLatin1String("discuss"))
        steps.discuss(rest.section(' ', 0, 0), rest.section(' ', 1));
    else if (verb == QLatin1String("discussion"))
        steps.discussion(rest);
    else if (verb == QLatin1String("link"))
        steps.link(rest.section(' ', 0, 0), rest.section(' ', 1));
    else if (verb == QLatin1String("shares")) {
        ManageNetObj* net = window.get_manage_net_obj();
        QStringList out;
        net->lock_share_file_list();
        for (const ShareFile& share : net->share_file_list()) {
            QStringList grants;
            for (const FilePermission& g : share.permissions())
                grants << QStringLiteral("%1=%2").arg(QString::fromStdString(g.account())).arg(g.right());
            out << QStringLiteral("%1 by %2 to %3")
                       .arg(from_gbk(share.file().get_path()), QString::fromStdString(share.owner_email()),
                            grants.join('+'));
        }
        net->unlock_share_file_list();
        say(QStringLiteral("shares %1 own %2").arg(out.join(QStringLiteral(" | ")),
                                                   QString::fromStdString(net->my_user_info_copy().account())));
    } else if (verb == QLatin1String("prompts")) {
        say(QStringLiteral("prompts ") + prompts().join(QStringLiteral(" | ")));
        prompts().clear();
    } else
        return false;
    return true;
}

} // namespace main_road
