// One client of the main-road scenario: the real program's main window, built and started as the program
// starts it (its VL_cont and svcbridge from this program's folder, its settings below HOME), driven from
// inside with QTest: clicks and keys go to the real widgets. The harness gives steps on standard input, one a
// line, and reads the answers from standard output, each line starting with "@@ ":
//
//   login <account> <password> [remember]
//                                the title bar's login link, then the login window's fields (and its remember
//                                box, so that the next start signs in by itself) and button:
//                                "@@ login <result>" (1 signed in, 2 refused, 3 cancelled)
//   friends                      "@@ friends <account>/<state>,..." the rows of the friends page
//   chat <account> <text>        double-clicks the friend's row, types the text into the chat window that
//                                opens and presses Ctrl+Enter: "@@ chat <account> sent", or "@@ chat <account>
//                                no <what>" when the row or the window is missing
//   heard <account>              "@@ heard <account> <the chat window's messages, lines joined by ' | '>"
//   records <account>            the chat window's record of past lines (its history pane):
//                                "@@ records <account> <texts joined by ' | '>"
//   rowunread <account>          what stands in for the tray: "@@ rowunread <account> <the friend row's unread
//                                lines> <the friends button's badge>"
//   unread, blink, popup, activate, notice, shot, shotpopup: see main_road_chat_steps.h
//   share / withdraw / open / browse / enter / refresh / download / upload / record / resume / prompts
//                                the sharing steps (main_road_share_steps.cpp)
//   backup / syncrows / signedin / shotpage
//                                the store-house steps (main_road_store_steps.cpp); every status of a sync
//                                client is said as "@@ syncstatus <folder key> <code> <text>"
//   printers / shareprinter / install / history / held / badge
//                                the printing steps (main_road_print_steps.cpp)
//   lan                          "@@ lan <account>,..." the program's LAN peers, in the order it heard them
//   addfriends                   ends the wait of the program's automatic friend adding of its LAN peers, which
//                                otherwise waits for this step instead of minutes: "@@ addfriends"
//   quit                         ends the program
//
// SIGTERM and SIGINT end it as the program's own quit does.
//
// Lines of the program's own traces go to standard output as well; they never start with "@@ ".

#include "main_road_chat_steps.h"
#include "main_road_support.h"
#include "main_road_print_steps.h"
#include "main_road_share_steps.h"
#include "main_road_store_steps.h"
#include "main_road_windows.h"

#include "contacts/FriendTable.h"
#include "core/DataFolder.h"
#include "core/StartupSteps.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/LogoLoad.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"
#include "mainwindow/TitleBar.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTextBrowser>
#include <QTranslator>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace {


using main_road::say;

// The automatic friend adding's wait: until the step "addfriends" (or the end of the program) opens the gate.
std::mutex friend_gate_mutex;
std::condition_variable friend_gate_changed;
bool friend_gate_open = false;

void open_friend_gate()
{
    std::lock_guard<std::mutex> lock(friend_gate_mutex);
    friend_gate_open = true;
    friend_gate_changed.notify_all();
}

void wait_for_friend_gate()
{
    std::unique_lock<std::mutex> lock(friend_gate_mutex);
    friend_gate_changed.wait(lock, [] { return friend_gate_open; });
}

// Types text as keys, also characters that have no key of their own (QTest::keyClicks takes ASCII only).
void type_text(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

class Driver : public QObject {
public:
    explicit Driver(MainWidget& window) : window_(window) {}

    void step(const QString& line)
    {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("login"))
            login(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1, 1),
                  rest.section(QLatin1Char(' '), 2, 2) == QLatin1String("remember"));
        else if (verb == QLatin1String("friends"))
            friends();
        else if (verb == QLatin1String("chat"))
            chat(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
        else if (verb == QLatin1String("heard"))
            heard(rest);
        else if (verb == QLatin1String("records"))
            records(rest);
        else if (verb == QLatin1String("rowunread"))
            row_unread(rest);
        else if (verb == QLatin1String("lan"))
            lan();
        else if (verb == QLatin1String("addfriends")) {
            open_friend_gate();
            say(QStringLiteral("addfriends"));
        }
        else if (run_chat_step(window_, verb, rest, say)) {
        } else if (verb == QLatin1String("quit"))
            QCoreApplication::exit(0);
        else if (!main_road::share_step(window_, verb, rest) && !main_road::store_step(window_, verb, rest)
                 && !main_road::print_step(window_, verb, rest))
            say(QStringLiteral("unknown %1").arg(verb));
    }

private:
    void login(const QString& account, const QString& password, bool remember)
    {
        QTest::mouseClick(window_.get_title_bar()->login_link(), Qt::LeftButton);
        LogoFrom* window = nullptr;
        if (!wait_until([&] { return (window = window_.existing_login_window()) != nullptr && window->isVisible(); })) {
            say(QStringLiteral("login no window"));
            return;
        }
        int result = 0;
        const QMetaObject::Connection heard =
            QObject::connect(window, &LogoFrom::send_message, window, [&result](int r) { result = r; });
        window->user_field()->clear();
        window->password_field()->clear();
        type_text(window->user_field(), account);
        type_text(window->password_field(), password);
        if (window->remember_box()->isChecked() != remember)
            QTest::mouseClick(window->remember_box(), Qt::LeftButton);
        QTest::mouseClick(window->login_button(), Qt::LeftButton);
        const bool ended = wait_until([&] { return result != 0; }, std::chrono::seconds(60));
        QObject::disconnect(heard);
        say(QStringLiteral("login %1").arg(ended ? result : 0));
    }

    void friends()
    {
        QStringList rows;
        if (Friend_Table* t = main_road::friend_table(window_))
            for (Friend_Table_Row* row : t->friend_rows())
                rows << QStringLiteral("%1/%2").arg(QString::fromStdString(row->user().account())).arg(row->user().state());
        say(QStringLiteral("friends ") + rows.join(QLatin1Char(',')));
    }

    void chat(const QString& account, const QString& text)
    {
        DK_Chitchat_From* window = nullptr;
        const QString missing = main_road::open_chat_window(window_, account, window);
        if (!missing.isEmpty()) {
            say(QStringLiteral("chat %1 %2").arg(account, missing));
            return;
        }
        type_text(window->input_box()->text_edit(), text);
        // Ctrl+Enter sends; Enter alone starts a new line.
        QTest::keyClick(window->input_box()->text_edit(), Qt::Key_Return, Qt::ControlModifier);
        say(QStringLiteral("chat %1 sent").arg(account));
    }

    void heard(const QString& account)
    {
        DK_Chitchat_From* window = main_road::chat_window(account);
        QString text = window != nullptr ? window->message_view()->toPlainText() : QString();
        text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
        say(QStringLiteral("heard %1 %2").arg(account, text));
    }

    void records(const QString& account)
    {
        DK_Chitchat_From* window = main_road::chat_window(account);
        QStringList texts;
        if (window != nullptr)
            for (const DK_Chitchat_MSG_Text& line : window->history_copy())
                texts << from_gbk(line.text());
        say(QStringLiteral("records %1 %2").arg(account, texts.join(QStringLiteral(" | "))));
    }

    void row_unread(const QString& account)
    {
        Friend_Table_Row* row = nullptr;
        wait_until([&] { return (row = main_road::friend_row(window_, account)) != nullptr; });
        C_Button_Text* friends = window_.get_title_bar()->nav_button(TitleBar::NavFriends);
        say(QStringLiteral("rowunread %1 %2 %3")
                .arg(account)
                .arg(row != nullptr && !row->unread_label()->isHidden() ? row->unread_count() : 0)
                .arg(friends != nullptr ? friends->picture_button()->badge_count() : -1));
    }

    void lan()
    {
        QStringList accounts;
        ManageNetObj* net = window_.get_manage_net_obj();
        net->lock_friend_list();
        for (const UserInformation_Model& peer : net->lan_user_list())
            accounts << QString::fromStdString(peer.account());
        net->unlock_friend_list();
        say(QStringLiteral("lan ") + accounts.join(QLatin1Char(',')));
    }

    MainWidget& window_;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    gbk_codec();
    prepare_data_folder();
    application_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/");
    QTranslator translator;
    install_translation(app, translator);
    load_style_sheet(app);
    app.setQuitOnLastWindowClosed(false);

    // As the program's entry: the program first, the window over it.
    const MainWidget::Services services = MainWidget::Services::program();
    // The LAN side as the program's own, but the friend adding waits for its step.
    Program::Services program_services = Program::Services::program();
    program_services.update_ready = [] { return LogoLoad::update_ready(); };
    program_services.peer_lan = [] {
        LanSetup lan = LanSetup::from_environment();
        lan.friend_wait = wait_for_friend_gate;
        return lan;
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { open_friend_gate(); });
    auto* program = new Program(program_services);
    auto* window = new MainWidget(*program, nullptr, false, services);
    bool failed = false;
    if (program->find_network(failed) != 0 || failed) {
        say(QStringLiteral("no network"));
        return 1;
    }
    window->init();
    program->start();
    window->build();
    window->show_window(true);
    // The program's own font, as its start sets it: pictures of the windows show what a user sees.
    apply_message_font(app);
    program->quit_on_signals();
    main_road::watch_sync_statuses();
    Driver driver(*window);
    say(QStringLiteral("ready"));

    // Steps come one a line on standard input; its end ends the program.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    bool busy = false;
    QObject::connect(&input, &QSocketNotifier::activated, &driver, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, static_cast<int>(n));
        // A step runs the event loop while it waits; steps that arrive meanwhile wait their turn.
        if (busy)
            return;
        busy = true;
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty())
                driver.step(line);
        }
        busy = false;
    });
    const int status = app.exec();
    std::fflush(stdout);
    // Workers of the program may still run: leave without static destructors, as the program's exit does.
    std::_Exit(status);
}
