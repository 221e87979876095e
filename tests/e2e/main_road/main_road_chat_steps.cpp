/*
 * Turns one test step into real actions on the chat manager, its popup and the chat windows, then
 * reports what they show. run_chat_step picks the branch by verb, lets wait_until give late
 * windows or rows time to appear, and passes one answer line to say. The blinking steps share
 * driven_ticks, which swaps the manager's tray for a recorder and turns each tick's icon into a
 * letter. They all work on the one manager instance, so a step sees what earlier steps left there.
 */
#include "main_road_chat_steps.h"
#include "main_road_support.h"
#include "main_road_windows.h"

#include "mainwindow/MainWidget.h"
#include "mainwindow/TrayIcon.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "messaging/chat/DK_Small_friendlist.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTextBrowser>

namespace {

// A tray icon object that keeps the last icon it was given; the off-screen desktop has no tray.
class RecordingTray : public TrayIcon {
public:
    void set_icon(const QIcon& icon) override { last = icon; }
    void set_context_menu(QMenu*) override {}
    void show() override {}
    void hide() override {}
    void show_message(const QString&, const QString&, int) override {}

    // Stays until the next set_icon, so a tick that sets no icon reads as the same phase again.
    QIcon last;
};


bool same(const QIcon& a, const QIcon& b)
{
    // A null icon matches only another null one; pixels are compared only when both have a
    // picture.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a.pixmap(32).toImage() == b.pixmap(32).toImage();
}

// The program's tray is left to the program; the recorder stands in only while the ticks run. The ticks run
// here without the event loop in between, so the manager's own timer cannot add one.
QString driven_ticks(MainWidget& program, int count)
{
    Chitchat_Manage* manager = Chitchat_Manage::instance();
    static RecordingTray tray;
    manager->set_tray(&tray);
    QString phases;
    // Taken once before the ticks: every phase is judged against the picture that was blinking at
    // the start.
    const QIcon blink = manager->blink_icon();
    for (int i = 0; i < count; ++i) {
        manager->tick();
        // The order decides between equal pictures: blink wins over blank, blank over normal. A
        // null blink picture is ruled out first, or a recorder still holding a null icon would
        // count as S.
        phases += !blink.isNull() && same(tray.last, blink)    ? QLatin1Char('S')
                  : same(tray.last, manager->blank_icon())     ? QLatin1Char('_')
                  : same(tray.last, manager->normal_icon())    ? QLatin1Char('N')
                                                               : QLatin1Char('?');
    }
    // Put back before control returns to the event loop, so the manager's own timer draws on the
    // program's tray again.
    manager->set_tray(program.tray_icon());
    return phases;
}

DK_Small_Friend_Row* popup_row(const QString& account)
{
    // Rows without a chat window have no account to compare and are passed over.
    for (DK_Small_Friend_Row* row : Chitchat_Manage::instance()->popup()->rows())
        if (row->chat_window != nullptr && QString::fromStdString(row->chat_window->peer_user().account()) == account)
            return row;
    return nullptr;
}

} // namespace

// True means the verb was handled, even if the answer is none or failed; false says nothing, so
// the caller can try its other step groups.
bool run_chat_step(MainWidget& program, const QString& verb, const QString& rest, const std::function<void(const QString&)>& say)
{
    Chitchat_Manage* manager = Chitchat_Manage::instance();
    const QString account = rest.section(QLatin1Char(' '), 0, 0);
    if (verb == QLatin1String("unread")) {
        DK_Chitchat_From* window = nullptr;
        // The wait's result is not needed: after a timeout window is still null, which gives
        // "none" and a count of 0.
        wait_until([&] { return (window = main_road::chat_window(account)) != nullptr; });
        // Held needs both the manager's mark and a hidden widget; any other existing window counts
        // as shown.
        const QString how = window == nullptr           ? QStringLiteral("none")
                            : window->held_hidden() && window->isHidden() ? QStringLiteral("held")
                                                                          : QStringLiteral("shown");
        say(QStringLiteral("unread %1 %2 %3").arg(account).arg(window ? window->unread_count() : 0).arg(how));
    } else if (verb == QLatin1String("blink")) {
        DK_Chitchat_From* window = main_road::chat_window(account);
        // From the start of a phase pair: the tick after phase 1 shows the blank.
        while (manager->blink_tick() != 1)
            manager->tick();
        const QString phases = driven_ticks(program, 8);
        const bool sender = window != nullptr && !manager->blink_icon().isNull()
                            && manager->blink_icon().pixmap(60).toImage() == window->avatar_pixmap().toImage();
        say(QStringLiteral("blink %1 %2 %3").arg(account, phases, sender ? QStringLiteral("sender")
                                                                         : QStringLiteral("other")));
    } else if (verb == QLatin1String("popup")) {
        DK_Small_friendlist* popup = manager->popup();
        // The popup rebuilds its rows on its own timer.
        wait_until([&] { return !popup->rows().empty(); });
        QStringList rows;
        // A row without a window keeps its place with an empty account, as in "|name|2".
        for (DK_Small_Friend_Row* row : popup->rows())
            rows << QStringLiteral("%1|%2|%3")
                        .arg(row->chat_window ? QString::fromStdString(row->chat_window->peer_user().account())
                                              : QString(),
                             row->name_text(), row->count_text());
        say(QStringLiteral("popup ") + rows.join(QLatin1Char(';')));
    } else if (verb == QLatin1String("activate")) {
        DK_Small_Friend_Row* row = nullptr;
        // Looks the row up afresh on each try, since the popup rebuilds its rows while the event
        // loop runs.
        wait_until([&] { return (row = popup_row(account)) != nullptr; });
        if (row != nullptr) {
            manager->popup()->place_and_show();
            QTest::mouseClick(row, Qt::LeftButton);
        }
        DK_Chitchat_From* window = main_road::chat_window(account);
        wait_until([&] { return window != nullptr && window->isVisible(); });
        const bool shown = window != nullptr && window->isVisible() && !window->held_hidden();
        // Ticked after the click, so the letters show whether the icon still blinks once the
        // window is open.
        const QString phases = driven_ticks(program, 4);
        say(QStringLiteral("activate %1 %2 unread=%3 %4")
                .arg(account, shown ? QStringLiteral("shown") : QStringLiteral("hidden"))
                .arg(manager->unread_copy().size())
                .arg(phases));
    } else if (verb == QLatin1String("notice")) {
        DK_Chitchat_From* window = main_road::chat_window(account);
        // Without a window the answer is "none" at once, with no wait.
        const bool red = window != nullptr && wait_until([&] {
            const QString html = window->message_view()->toHtml();
            return html.contains(QStringLiteral("好友为离线状态，无法发送消息")) && html.contains(QStringLiteral("#ff0000"));
        });
        say(QStringLiteral("notice %1 %2").arg(account, red ? QStringLiteral("red") : QStringLiteral("none")));
    } else if (verb == QLatin1String("shot")) {
        DK_Chitchat_From* window = main_road::chat_window(account);
        // Everything after the first space is the file: "u1 /tmp/a b.png" gives "/tmp/a b.png", so
        // a path may hold spaces.
        const QString file = rest.section(QLatin1Char(' '), 1);
        const bool saved = window != nullptr && window->grab().save(file, "PNG");
        say(QStringLiteral("shot %1 %2").arg(account, saved ? QStringLiteral("saved") : QStringLiteral("failed")));
    } else if (verb == QLatin1String("shotpopup")) {
        const bool saved = manager->popup()->grab().save(rest, "PNG");
        say(QStringLiteral("shotpopup %1").arg(saved ? QStringLiteral("saved") : QStringLiteral("failed")));
    } else {
        return false;
    }
    return true;
}
