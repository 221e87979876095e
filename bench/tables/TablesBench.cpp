// How long a table takes to show n rows, and what a row costs in memory, for the pages that list a large
// shared folder or a long transfer history. Two tables: the column table of the browsers and transfer lists
// (rows of an icon-text cell, two text cells, a progress bar and three action buttons), and a list table
// whose data is gathered on a worker and rebuilt at the next tick. The reference is Qt's own QTableWidget with
// the same rows (an icon and text, two texts and a progress bar as a cell widget); the last line, "median
// ratio R", is the median over five rounds at the largest row count of the reference's time to its first
// paint / the column table's.
//
//   tables_bench [rows ...]      (default 1000 10000; runs offscreen unless QT_QPA_PLATFORM says otherwise)
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Schedule.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/Father_Table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double ms_since(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

// Milliseconds to the first paint.
double column_table(int count)
{
    malloc_trim(0);
    const long before = resident_kib();
    QElapsedTimer clock;
    clock.start();
    auto* table = new C_DKTable(nullptr, 0);
    table->resize(800, 600);
    table->show();
    QCoreApplication::processEvents();
    table->head()->set_has_columns(true);
    table->head()->set_columns({"文件名", "大小", "进度", "状态"});
    table->head()->set_column_width(2, 170);
    for (int id = 1; id <= count; ++id) {
        auto* row = new C_Table_Row(table, id);
        auto* name_cell = new C_Table_Item(row, 0);
        auto* name = new C_IconText(nullptr, 1);
        name->set_name(QString("文件 %1.docx").arg(id));
        name->set_icon_file(":/images/unknow_file_icon.png");
        name_cell->set_widget(name, 2);
        auto* size_cell = new C_Table_Item(row, 0);
        size_cell->set_widget(new QLabel("12KB"), 1);
        auto* bar_cell = new C_Table_Item(row, 0);
        auto* bar = new C_Schedule;
        bar->set_value(id % 101);
        bar_cell->set_widget(bar, 3);
        auto* state_cell = new C_Table_Item(row, 0);
        state_cell->set_widget(new QLabel("正在下载"), 1);
        row->cells() << name_cell << size_cell << bar_cell << state_cell;
        row->show_cells();
        row->actions() << new C_Table_Button(row) << new C_Table_Button(row) << new C_Table_Button(row);
        row->build_detail_strip();
        table->rows().append(row);
    }
    const double built = ms_since(clock);
    table->show_rows();
    table->connect_rows();
    QCoreApplication::processEvents();
    const double shown = ms_since(clock);
    table->grab();
    const double painted = ms_since(clock);
    const long after = resident_kib();
    std::printf("C_DKTable     %6d rows: built %8.1f ms, shown %8.1f ms, first paint %8.1f ms; %6.1f KiB per row\n",
                count, built, shown, painted, double(after - before) / count);
    clock.restart();
    table->clear_rows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("C_DKTable     %6d rows: cleared in %8.1f ms\n", count, ms_since(clock));
    delete table;
    return painted;
}

// The same rows in Qt's QTableWidget; milliseconds to the first paint.
double reference_table(int count)
{
    QElapsedTimer clock;
    clock.start();
    auto* table = new QTableWidget(count, 4);
    table->resize(800, 600);
    table->setHorizontalHeaderLabels({"文件名", "大小", "进度", "状态"});
    table->horizontalHeader()->resizeSection(2, 170);
    const QIcon icon(":/images/unknow_file_icon.png");
    for (int id = 1; id <= count; ++id) {
        const int row = id - 1;
        table->setItem(row, 0, new QTableWidgetItem(icon, QString("文件 %1.docx").arg(id)));
        table->setItem(row, 1, new QTableWidgetItem("12KB"));
        auto* bar = new QProgressBar;
        bar->setValue(id % 101);
        table->setCellWidget(row, 2, bar);
        table->setItem(row, 3, new QTableWidgetItem("正在下载"));
    }
    table->show();
    QCoreApplication::processEvents();
    table->grab();
    const double painted = ms_since(clock);
    std::printf("QTableWidget  %6d rows: first paint %8.1f ms\n", count, painted);
    delete table;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return painted;
}

// A list table of one-label rows, as the friend and share lists build theirs.
class NameList : public Father_Table {
public:
    std::vector<QString> names;
    void tick()
    {
        QTimerEvent event(timer_id());
        QCoreApplication::sendEvent(this, &event);
    }

protected:
    FillJob fill(int count) override
    {
        return [count]() {
            std::vector<QString> gathered;
            gathered.reserve(count);
            for (int i = 0; i < count; ++i)
                gathered.push_back(QString("好友 %1").arg(i));
            return std::any(gathered);
        };
    }
    void take_fill(std::any data) override { names = std::any_cast<std::vector<QString>>(std::move(data)); }
    void show_rows() override
    {
        clear_rows();
        for (const QString& name : names) {
            auto* row = new Father_Table_Row(this);
            row->setFixedHeight(38);
            auto* layout = new QVBoxLayout(row);
            layout->addWidget(new QLabel(name));
            rows().append(row);
            rows_box()->addWidget(row);
        }
        rows_box()->addWidget(filler());
    }
};

void list_table(int count)
{
    malloc_trim(0);
    const long before = resident_kib();
    auto* table = new NameList;
    table->resize(400, 600);
    table->show();
    table->tick(); // the first tick's empty rebuild
    QElapsedTimer clock;
    clock.start();
    table->start_fill(count);
    while (table->fills_running() > 0 || table->names.size() != std::size_t(count)) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
    }
    const double gathered = ms_since(clock);
    table->tick();
    QCoreApplication::processEvents();
    const double shown = ms_since(clock);
    table->grab();
    const double painted = ms_since(clock);
    const long after = resident_kib();
    std::printf("Father_Table  %6d rows: data in   %8.1f ms, shown %8.1f ms, first paint %8.1f ms; %6.1f KiB per row\n",
                count, gathered, shown, painted, double(after - before) / count);
    delete table;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000};
    // A first small table warms up fonts and styles, which would otherwise be charged to the first run.
    column_table(10);
    list_table(10);
    reference_table(10);
    int largest = 0;
    for (int count : counts) {
        if (count <= 0)
            continue;
        column_table(count);
        list_table(count);
        largest = std::max(largest, count);
    }
    if (largest == 0)
        return 1;
    std::vector<double> ratios;
    for (int round = 0; round < 5; ++round) {
        const double ours = column_table(largest);
        const double reference = reference_table(largest);
        ratios.push_back(reference / ours);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio %.3f\n", ratios[ratios.size() / 2]);
    return 0;
}
