// The floating transfer window: title totals, visibility, the flight, the title bar's clicks and its rows.

#include "Records.h"
#include "common/SettingsFixture.h"
#include "messaging/transfer_tip/DK_Mytip.h"
#include "messaging/transfer_tip/TipWidgets.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "../support/WaitUntil.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the real floating window with hooks onto this fixture. The hooks read and write its members
// when called, so a test can sign in after the window exists.
class TipWindow : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        DK_Mytip::Hooks hooks;
        hooks.show_main_window = [this] { ++main_shown; };
        hooks.signed_in = [this] { return signed_in; };
        tip = std::make_unique<DK_Mytip>(&net, hooks);
    }
    void TearDown() override
    {
        // The window points at net and its hooks at this fixture, so it is destroyed ahead of
        // both.
        tip.reset();
        DataFolderTest::TearDown();
    }

    ManageNetObj net{ManageNetObj::Services{}};
    std::unique_ptr<DK_Mytip> tip;
    int main_shown = 0;
    bool signed_in = false;
};

// An unfinished record (state 0) whose speed text counts toward the title total of its direction.
TransferRecord with_speed(const std::string& key, int kind, const std::string& speed)
{
    TransferRecord r = make_record(key, 0, kind);
    r.set_speed_text(speed);
    return r;
}

// Delivers the event before returning. The local point is worked out from the global one at that
// moment, so it stays right after a drag has moved the window. A release reports no button held,
// as Qt does.
void send_mouse(QWidget* w, QEvent::Type type, QPoint global)
{
    QMouseEvent event(type, w->mapFromGlobal(global), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

// A tick decides visibility, which needs both a signed-in user and at least one row. The title
// shows one direction's total and switches between the two after a run of ticks.
TEST_F(TipWindow, TitleTotalsAlternateAndVisibilityNeedsSignInAndRows)
{
    EXPECT_EQ(tip->title_text(), QStringLiteral("Varbolinte"));
    tip->tick();
    EXPECT_TRUE(tip->isHidden());
    tip->refresh_rows({with_speed("u", 100, "300K/s"), with_speed("d", 200, "1.50M/s"),
                       with_speed("c", 1100, to_gbk(QStringLiteral("连接中")))});
    EXPECT_EQ(tip->rows().size(), 3);
    // The connecting row has no speed and adds 0; downloads come first.
    EXPECT_EQ(tip->title_text(), QStringLiteral("↓ 1.50M/S"));
    tip->tick();
    EXPECT_TRUE(tip->isHidden()) << "nobody signed in";
    signed_in = true;
    tip->tick();
    EXPECT_FALSE(tip->isHidden());
    // Three ticks have run by now; nineteen more make 22, past the switch.
    for (int i = 0; i < 19; ++i)
        tip->tick();
    tip->refresh_rows({with_speed("u", 100, "300K/s"), with_speed("d", 200, "1.50M/s")});
    EXPECT_EQ(tip->title_text(), QStringLiteral("↑ 300K/S")) << "flipped on the 21st tick";
    // Rows go at once, but the window is hidden by the next tick.
    tip->refresh_rows({});
    EXPECT_EQ(tip->title_text(), QStringLiteral("↑ 300K/S")) << "an empty list keeps the title";
    tip->tick();
    EXPECT_TRUE(tip->isHidden());
}

TEST_F(TipWindow, FlightShowsTheWindowAndEndsOnItsCorner)
{
    signed_in = true;
    const QPoint corner = tip->pos();
    // start_fly shifts the given point by 20 and 6, which puts the icon 300 pixels left of the
    // corner at the same height.
    tip->start_fly(corner.x() - 320, corner.y() - 6);
    EXPECT_EQ(tip->fly_icon()->pos(), QPoint(corner.x() - 300, corner.y()));
    int ticks = 0;
    // The tick limit keeps an endless flight from hanging the test.
    while (tip->is_flying() && ticks < 100) {
        tip->tick();
        ++ticks;
        if (ticks == 1) {
            EXPECT_FALSE(tip->isHidden()) << "a flight shows the window";
        }
    }
    // Seven moves cover the 300 pixels, and the eighth tick finds the icon landed and ends the
    // flight.
    EXPECT_EQ(ticks, 8);
    EXPECT_EQ(tip->fly_icon()->pos(), corner);
    EXPECT_TRUE(tip->fly_icon()->isHidden());
    // Back beside its starting value, so the next flight does not begin at the speed this one
    // reached.
    EXPECT_EQ(tip->fly_step(), DK_Mytip::kFlyStep + 1);
}

// Calls the slots directly, without the title bar's click timer. One click switches between the
// small and the full size.
TEST_F(TipWindow, ClicksToggleModeAndDoubleClickShowsTheMainWindow)
{
    EXPECT_EQ(tip->size(), QSize(134, 29));
    tip->slot_singleClick();
    EXPECT_EQ(tip->size(), QSize(252, 256));
    tip->slot_singleClick();
    EXPECT_EQ(tip->size(), QSize(134, 29));
    tip->slot_doubleClick();
    EXPECT_EQ(main_shown, 1);
    EXPECT_EQ(tip->size(), QSize(134, 29)) << "a double click does not toggle";
}

// A release alone cannot tell a click from the first half of a double click, so the bar waits for
// its timer before it reports a single one.
TEST_F(TipWindow, TitleBarTellsClicksFromDoubleClicksAndDrags)
{
    tip->show();
    DK_Tip_Top* bar = tip->title_bar();
    QSignalSpy single(bar, &DK_Tip_Top::signal_singleClick);
    QSignalSpy twice(bar, &DK_Tip_Top::signal_doubleClick);
    const QPoint at = bar->mapToGlobal(QPoint(5, 5));

    send_mouse(bar, QEvent::MouseButtonPress, at);
    send_mouse(bar, QEvent::MouseButtonRelease, at);
    EXPECT_EQ(single.count(), 0) << "not before the click timer";
    ASSERT_TRUE(wait_until([&] { return !bar->click_timer()->isActive(); }, std::chrono::seconds(10)));
    EXPECT_EQ(single.count(), 1);

    // Qt reports a double click as press, release, double click, release; the first pair looks
    // just like a single click.
    send_mouse(bar, QEvent::MouseButtonPress, at);
    send_mouse(bar, QEvent::MouseButtonRelease, at);
    send_mouse(bar, QEvent::MouseButtonDblClick, at);
    send_mouse(bar, QEvent::MouseButtonRelease, at);
    ASSERT_TRUE(wait_until([&] { return !bar->click_timer()->isActive(); }, std::chrono::seconds(10)));
    EXPECT_EQ(twice.count(), 1);
    // Gives a late single click the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(single.count(), 1) << "a double click is no single click";

    const QPoint start = tip->pos();
    send_mouse(bar, QEvent::MouseButtonPress, at);
    send_mouse(bar, QEvent::MouseMove, at + QPoint(-30, -500));
    send_mouse(bar, QEvent::MouseButtonRelease, at + QPoint(-30, -500));
    // Waits out the timer here too, since a click wrongly taken from the drag would come after the
    // release.
    ASSERT_TRUE(wait_until([&] { return !bar->click_timer()->isActive(); }, std::chrono::seconds(10)));
    EXPECT_EQ(single.count(), 1) << "a drag is no click";
    // The sideways part of the drag is kept; just the height is brought back onto the screen.
    EXPECT_EQ(tip->pos(), QPoint(start.x() - 30, 0)) << "dragged above the screen: back to y 0";
}

// set_record hands over the data and update_view brings it to the labels, so both are called
// before anything is checked. Kind 200 shows the down picture, 100 the up one.
TEST_F(TipWindow, RowsShowDirectionAndCutLongNames)
{
    DK_Tip_row down(nullptr);
    down.set_record(make_record("d", 0, 200));
    down.update_view();
    EXPECT_EQ(down.direction_picture(), QStringLiteral(":/images/sys_table_item_button_img_down.png"));
    DK_Tip_row up(nullptr);
    TransferRecord r = make_record("u", 0, 100, 0, "/very/long/path/" + std::string(200, 'n') + ".txt");
    r.set_percent(42);
    r.set_speed_text("12K/s");
    up.set_record(r);
    up.update_view();
    EXPECT_EQ(up.direction_picture(), QStringLiteral(":/images/sys_table_item_button_img_up.png"));
    EXPECT_EQ(up.percent_label()->text(), QStringLiteral("42%"));
    EXPECT_EQ(up.speed_label()->text(), QStringLiteral("12K/s"));
    EXPECT_TRUE(up.name_label()->text().endsWith(QChar(0x2026)));
    // Measured in the label's own font, the shortened name with its ellipsis stays within 115
    // pixels.
    EXPECT_LE(QFontMetrics(up.name_label()->font()).horizontalAdvance(up.name_label()->text()), 115);
}

// Uses names far too long for their column and a percent of 100, so a row that gives the name too
// much room pushes its numbers out of view.
TEST_F(TipWindow, PercentAndSpeedStayInsideTheFullWindow)
{
    signed_in = true;
    tip->slot_singleClick();
    ASSERT_EQ(tip->size(), QSize(DK_Mytip::kFullWidth, DK_Mytip::kFullHeight));
    tip->show();
    QScrollArea* scroll = tip->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const std::string long_path = "/very/long/path/" + std::string(200, 'n') + ".txt";
    const std::string speeds[] = {"1023K/s", "1.50M/s", to_gbk(QStringLiteral("连接中"))};
    // Three rows fit; ten bring the scroll bar, which takes width from every row.
    for (int count : {3, 10}) {
        SCOPED_TRACE(count);
        std::list<TransferRecord> records;
        for (int i = 0; i < count; ++i) {
            TransferRecord r = make_record("k" + std::to_string(i), 0, i % 2 == 0 ? 200 : 100, 0, long_path);
            r.set_percent(100);
            // Taking turns through the three texts gives both row counts a status word as well as
            // speeds.
            r.set_speed_text(speeds[i % 3]);
            records.push_back(r);
        }
        tip->refresh_rows(records);
        ASSERT_EQ(tip->rows().size(), count);
        const QWidget* view = scroll->viewport();
        // The viewport leaves out the scroll bar. Its area is converted to window coordinates, the
        // same ones the labels are compared in.
        const QRect shown(view->mapTo(tip.get(), QPoint(0, 0)), view->size());
        // Two conditions: the label is wide enough for its whole text, and its right edge lies
        // within the visible area. Without the first, a squeezed label would pass with its text
        // clipped.
        auto inside = [&](const QLabel* label) {
            const QRect at(label->mapTo(tip.get(), QPoint(0, 0)), label->size());
            return label->width() >= label->sizeHint().width() && at.right() <= shown.right();
        };
        // Layout happens in later events after refresh_rows, so the whole condition is tried again
        // until it holds or ten seconds pass.
        EXPECT_TRUE(wait_until(
            [&] {
                // Three rows must leave the bar hidden and ten must show it; until then the widths
                // are not final.
                if (scroll->verticalScrollBar()->isVisible() != (count > 7))
                    return false;
                for (const DK_Tip_row* row : tip->rows()) {
                    // Laid out: the row spans the view and its labels stand in their columns.
                    if (row->width() != view->width() || row->speed_label()->x() <= row->percent_label()->x()
                        || row->percent_label()->x() <= row->name_label()->x())
                        return false;
                    if (!inside(row->speed_label()) || !inside(row->percent_label()))
                        return false;
                }
                return true;
            },
            std::chrono::seconds(10)))
            << "a speed or percent text runs past the window's edge";
        for (const DK_Tip_row* row : tip->rows()) {
            EXPECT_TRUE(row->name_label()->text().endsWith(QChar(0x2026)));
            // The scroll bar can leave the name less than 115 pixels, so the tighter of the two
            // limits applies.
            EXPECT_LE(QFontMetrics(row->name_label()->font()).horizontalAdvance(row->name_label()->text()),
                      std::min(115, row->name_label()->width()));
        }
    }
}
