// Where a balloon goes: the tray when there is one, else the desktop's notification service, else the window,
// each for the balloon's time; a kind the program does not show goes nowhere.

#include "mainwindow/BalloonRoute.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case builds a route from three recording callbacks, shows one balloon, and checks both the
// place returned and the log of calls. The log shows the order in which places were tried and that
// none was called needlessly. The kind settles the time, and a kind without one reaches no
// callback, even with a tray present.
TEST(BalloonRouteTest, EachBalloonShowsOnceAtTheFirstPlaceThatTakesIt)
{
    using Place = BalloonRoute::Place;
    // With none the route gets an empty callable, so no offer is logged; with refuses the callback
    // is called and returns false.
    enum class Desktop { none, takes, refuses };
    struct Case {
        const char* what;
        int kind;
        bool tray;
        Desktop desktop;
        Place place;
        int milliseconds;
    };
    // Kinds 1, 2 and 3 last 5000, 3000 and 2000 milliseconds; 0 and 9 are not shown and have a
    // duration of 0.
    const Case cases[] = {
        {"a tray takes it", 1, true, Desktop::takes, Place::Tray, 5000},
        {"no tray: the notification service", 2, false, Desktop::takes, Place::Desktop, 3000},
        {"neither: the window", 3, false, Desktop::refuses, Place::Window, 2000},
        {"no notification service to ask: the window", 1, false, Desktop::none, Place::Window, 5000},
        {"a kind not shown", 9, false, Desktop::refuses, Place::Nowhere, 0},
        {"a kind not shown, with a tray", 0, true, Desktop::takes, Place::Nowhere, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown; // where, title, text and time of each showing and offer
        const auto record = [&shown](const char* where) {
            // The place name is captured by value because the returned callback outlives the call
            // to record.
            return [&shown, where](const QString& title, const QString& text, int milliseconds) {
                shown += std::string(where) + " " + title.toStdString() + "/" + text.toStdString() + " " +
                         std::to_string(milliseconds) + ";";
            };
        };
        BalloonRoute::TryShow desktop;
        if (c.desktop != Desktop::none)
            desktop = [&, takes = c.desktop == Desktop::takes](const QString& title, const QString& text, int ms) {
                record("desktop")(title, text, ms);
                return takes;
            };
        const BalloonRoute route(c.tray ? record("tray") : BalloonRoute::Show(), desktop, record("window"));
        EXPECT_EQ(route.show(c.kind, QStringLiteral("打印机"), QStringLiteral("打印机连接失败")), c.place);

        const std::string balloon = "打印机/打印机连接失败 " + std::to_string(c.milliseconds) + ";";
        switch (c.place) {
        case Place::Tray: EXPECT_EQ(shown, "tray " + balloon); break;
        case Place::Desktop: EXPECT_EQ(shown, "desktop " + balloon); break;
        case Place::Window:
            // A refused offer has already been logged, so the expected text holds the desktop
            // entry and then the window entry, both with the same time.
            EXPECT_EQ(shown, (c.desktop == Desktop::refuses ? "desktop " + balloon : std::string()) + "window " + balloon);
            break;
        case Place::Nowhere: EXPECT_EQ(shown, ""); break;
        }
        EXPECT_EQ(BalloonRoute::duration(c.kind), c.milliseconds);
    }
}

} // namespace
