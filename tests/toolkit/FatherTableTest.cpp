#include "MouseEvents.h"
#include "../support/WaitUntil.h"
#include "toolkit/Father_Table.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Rows are numbered 0..n-1; a fill with argument n gathers n numbers, optionally waiting for a gate first.
class NumberTable : public Father_Table {
public:
    std::vector<int> data;
    int rebuilds = 0;
    int taken = 0;
    std::shared_future<void> gate;
    std::shared_ptr<std::atomic<int>> jobs_done = std::make_shared<std::atomic<int>>(0);
    std::function<void(NumberTable&)> while_building;

    // Only the test ticks: the table's own timer would tick as well whenever a wait lets events run past it.
    NumberTable() { killTimer(timer_id()); }

    void tick()
    {
        QTimerEvent event(timer_id());
        QCoreApplication::sendEvent(this, &event);
    }

protected:
    FillJob fill(int argument) override
    {
        std::shared_future<void> wait_for = gate;
        std::shared_ptr<std::atomic<int>> done = jobs_done;
        return [argument, wait_for, done]() {
            if (wait_for.valid())
                wait_for.wait();
            std::vector<int> numbers;
            for (int i = 0; i < argument; ++i)
                numbers.push_back(i);
            ++*done;
            return std::any(numbers);
        };
    }

    void take_fill(std::any gathered) override
    {
        data = std::any_cast<std::vector<int>>(gathered);
        ++taken;
    }

    void show_rows() override
    {
        ++rebuilds;
        clear_rows();
        for (std::size_t i = 0; i < data.size(); ++i) {
            auto* row = new Father_Table_Row(this);
            rows().append(row);
            rows_box()->addWidget(row);
        }
        rows_box()->addWidget(filler());
        if (while_building)
            while_building(*this);
    }
};

void settle(NumberTable& table)
{
    ASSERT_TRUE(wait_until([&] { return table.fills_running() == 0; }, std::chrono::seconds(10)));
    QCoreApplication::processEvents();
}

} // namespace

TEST(FatherTable, FirstTickRebuildsOnceEvenWithoutAFill)
{
    NumberTable table;
    EXPECT_EQ(table.rebuilds, 0);
    EXPECT_TRUE(table.fill_pending());
    table.tick();
    EXPECT_EQ(table.rebuilds, 1);
    table.tick();
    table.tick();
    EXPECT_EQ(table.rebuilds, 1);
    EXPECT_TRUE(table.rows().isEmpty());
}

TEST(FatherTable, ManyFillsBetweenTicksGiveOneRebuild)
{
    NumberTable table;
    table.show();
    table.tick();
    for (int n : {2, 7, 4, 5})
        table.start_fill(n);
    settle(table);
    EXPECT_EQ(table.rebuilds, 1) << "no rebuild before the tick";
    EXPECT_EQ(table.data.size(), 5u) << "the last started fill wins";
    table.tick();
    EXPECT_EQ(table.rebuilds, 2);
    EXPECT_EQ(table.rows().size(), 5);
    EXPECT_TRUE(table.inner_widget()->isVisible()) << "the rows are shown again after the rebuild";
    EXPECT_TRUE(table.rows().at(4)->isVisible());
    table.tick();
    EXPECT_EQ(table.rebuilds, 2);
}

TEST(FatherTable, AnOlderFillThatEndsLastDoesNotReplaceNewerData)
{
    NumberTable table;
    std::promise<void> release;
    table.gate = release.get_future().share();
    table.start_fill(9); // waits at the gate
    table.gate = {};
    table.start_fill(3);
    ASSERT_TRUE(wait_until([&] { return table.taken == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(table.data.size(), 3u);
    release.set_value();
    settle(table);
    EXPECT_EQ(table.data.size(), 3u);
    EXPECT_EQ(table.taken, 1);
}

TEST(FatherTable, RowsIgnoreTheMouseWhileTheTableRebuilds)
{
    NumberTable table;
    table.start_fill(2);
    settle(table);
    table.tick();
    ASSERT_EQ(table.rows().size(), 2);
    Father_Table_Row* old_row = table.rows().at(0);
    QSignalSpy old_clicks(old_row, &Father_Table_Row::clicked);
    int signals_while_building = -1;
    table.while_building = [&](NumberTable& t) {
        Father_Table_Row* new_row = t.rows().at(1);
        QSignalSpy in(new_row, &Father_Table_Row::mouseIn), out(new_row, &Father_Table_Row::mouseOut),
            down(new_row, &Father_Table_Row::dowm_clicked), click(new_row, &Father_Table_Row::clicked);
        EXPECT_TRUE(t.is_filling());
        for (QWidget* row : {static_cast<QWidget*>(old_row), static_cast<QWidget*>(new_row)}) {
            send_enter(row);
            send_click(row);
            send_leave(row);
        }
        signals_while_building = in.count() + out.count() + down.count() + click.count() + old_clicks.count();
    };
    table.start_fill(3);
    settle(table);
    table.tick();
    EXPECT_EQ(signals_while_building, 0);
    EXPECT_FALSE(table.is_filling());
    ASSERT_EQ(table.rows().size(), 3);
    QSignalSpy clicks(table.rows().at(1), &Father_Table_Row::clicked);
    send_click(table.rows().at(1));
    EXPECT_EQ(clicks.count(), 1) << "after the rebuild the rows answer again";
}

TEST(FatherTable, ClickSelectsTheRowAndUnselectsTheOneBefore)
{
    NumberTable table;
    table.start_fill(3);
    settle(table);
    table.tick();
    Father_Table_Row* a = table.rows().at(0);
    Father_Table_Row* b = table.rows().at(1);
    Father_Table_Row* c = table.rows().at(2);
    QSignalSpy a_out(a, &Father_Table_Row::mouseOut), c_out(c, &Father_Table_Row::mouseOut);
    send_click(a);
    EXPECT_TRUE(a->is_selected());
    send_click(b);
    EXPECT_FALSE(a->is_selected());
    EXPECT_TRUE(b->is_selected());
    EXPECT_EQ(a_out.count(), 1) << "the unselected row ran its leave handling";
    EXPECT_EQ(c_out.count(), 0) << "rows that were not selected are left alone";

    QSignalSpy c_clicks(c, &Father_Table_Row::clicked);
    send_release(c); // the press happened elsewhere
    EXPECT_EQ(c_clicks.count(), 0);
    send_press(c);
    send_leave(c);
    send_release(c);
    EXPECT_EQ(c_clicks.count(), 0) << "leaving forgets the press";
    c->set_enabled_row(false);
    send_click(c);
    EXPECT_EQ(c_clicks.count(), 0);
}

TEST(FatherTable, ATableDeletedDuringAFillDropsTheResult)
{
    // Deleted while the worker gathers.
    std::promise<void> release;
    auto table = std::make_unique<NumberTable>();
    auto jobs_done = table->jobs_done;
    table->gate = release.get_future().share();
    table->start_fill(4);
    table.reset();
    release.set_value();
    ASSERT_TRUE(wait_until([&] { return jobs_done->load() == 1; }, std::chrono::seconds(10)));

    // Deleted after the worker has handed its data over but before the GUI thread took it.
    table = std::make_unique<NumberTable>();
    table->start_fill(4);
    // No events may be processed while waiting, or the hand-over would be taken before the delete.
    QElapsedTimer clock;
    clock.start();
    while (table->fills_arriving() != 1 && clock.elapsed() < 60000)
        QThread::yieldCurrentThread();
    ASSERT_EQ(table->fills_arriving(), 1);
    EXPECT_EQ(table->fills_running(), 1) << "a fill runs until its data is taken";
    EXPECT_EQ(table->taken, 0);
    table.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
