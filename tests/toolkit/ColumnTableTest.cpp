#include "MouseEvents.h"
#include "core/records/PrintQueueModel.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Schedule.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/FileDrops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A row as the owners make it: an icon-text cell and a text cell, and two action buttons if asked.
C_Table_Row* make_row(C_DKTable& table, int id, bool with_actions)
{
    auto* row = new C_Table_Row(&table, id);
    auto* name = new C_Table_Item(row, table.style());
    auto* icon_text = new C_IconText(nullptr, 1);
    icon_text->set_name(QString("文件%1").arg(id));
    name->set_widget(icon_text, 2);
    auto* size = new C_Table_Item(row, table.style());
    size->set_widget(new QLabel("12KB"), 1);
    row->cells() << name << size;
    row->show_cells();
    if (with_actions) {
        row->actions() << new C_Table_Button(row) << new C_Table_Button(row);
        row->build_detail_strip();
    }
    return row;
}

// A table as the owners build it: columns once, then the rows.
struct Fixture {
    QWidget owner;
    C_DKTable table{&owner, 1};

    explicit Fixture(int rows = 3, int rows_with_actions = 1)
    {
        qRegisterMetaType<C_Table_Row*>();
        table.head()->set_has_columns(true);
        table.head()->set_columns({"名称", "大小", "时间"});
        for (int id = 1; id <= rows; ++id)
            table.rows().append(make_row(table, id, id <= rows_with_actions));
        table.show_rows();
        table.connect_rows();
    }
    C_Table_Row* row(int i) { return table.rows().at(i); }
};

// Counts the moves and resizes a widget receives.
class GeometryCount : public QObject {
public:
    explicit GeometryCount(QWidget* widget) { widget->installEventFilter(this); }
    int moves = 0;
    int resizes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            ++moves;
        else if (event->type() == QEvent::Resize)
            ++resizes;
        return false;
    }
};

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void send_drag_move(QWidget* handle, int global_x)
{
    QMouseEvent event(QEvent::MouseMove, QPoint(1, 1), QPoint(global_x, 5), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
}

void send_double_click(QWidget* w)
{
    send_press(w);
    send_release(w);
    send_mouse(w, QEvent::MouseButtonDblClick);
    send_release(w);
}

QObject* drag_source = nullptr;
QObject* probe(const QDropEvent*) { return drag_source; }

struct ProbeScope {
    explicit ProbeScope(QObject* source)
    {
        drag_source = source;
        set_drag_source_probe(&probe);
    }
    ~ProbeScope() { set_drag_source_probe(nullptr); }
};

} // namespace

TEST(CDKTable, ColumnDraggedBelowItsMinimumStopsThere)
{
    Fixture f;
    C_Box_Change* cell = f.table.head()->cells().at(0);
    ASSERT_EQ(cell->width(), 120);
    EXPECT_EQ(f.row(0)->cells().at(0)->width(), 120) << "connect_rows applies the widths at once";
    QWidget* handle = cell->handle();
    send_mouse(handle, QEvent::MouseButtonPress, QPoint(1, 1), QPoint(300, 5));
    send_drag_move(handle, 260);
    EXPECT_EQ(cell->width(), 80);
    send_drag_move(handle, 300);
    EXPECT_EQ(cell->width(), 120);
    send_drag_move(handle, 330);
    EXPECT_EQ(cell->width(), 150);
    EXPECT_EQ(f.row(2)->cells().at(0)->width(), 150) << "every row follows the header";
    send_mouse(handle, QEvent::MouseButtonRelease, QPoint(1, 1), QPoint(330, 5));
    send_drag_move(handle, 400);
    EXPECT_EQ(cell->width(), 150) << "no drag after the release";
}

TEST(CDKTable, SetColumnWidthIgnoresBadIndicesAndRaisesToEighty)
{
    Fixture f;
    C_DKTableHead* head = f.table.head();
    struct Case {
        int index, width, expect0, expect1, expect2;
    } cases[] = {
        {-1, 200, 120, 120, 120}, {3, 200, 120, 120, 120}, {1, 50, 120, 80, 120}, {1, 79, 120, 80, 120},
        {1, 80, 120, 80, 120},    {2, 260, 120, 80, 260},
    };
    for (const Case& c : cases) {
        head->set_column_width(c.index, c.width);
        EXPECT_EQ(head->cells().at(0)->width(), c.expect0) << c.index << " " << c.width;
        EXPECT_EQ(head->cells().at(1)->width(), c.expect1) << c.index << " " << c.width;
        EXPECT_EQ(head->cells().at(2)->width(), c.expect2) << c.index << " " << c.width;
    }
    EXPECT_EQ(f.row(0)->cells().at(1)->width(), 80);
}

TEST(CDKTable, ClickSelectsOneRowAndRowsWithActionsGrow)
{
    Fixture f(3, 1);
    QSignalSpy row_clicks(&f.table, &C_DKTable::signa_rowclick);
    C_Table_Row* with_actions = f.row(0);
    C_Table_Row* plain = f.row(1);
    EXPECT_EQ(with_actions->height(), 38);

    send_click(with_actions);
    ASSERT_EQ(row_clicks.count(), 1);
    EXPECT_EQ(row_clicks.at(0).at(0).value<C_Table_Row*>(), with_actions);
    EXPECT_EQ(with_actions->height(), 75);
    EXPECT_FALSE(with_actions->action_strip()->isHidden());
    EXPECT_EQ(f.table.selected_row(), with_actions);

    send_click(plain);
    EXPECT_EQ(plain->height(), 38) << "a row without actions never grows";
    EXPECT_TRUE(plain->is_selected());
    EXPECT_FALSE(with_actions->is_selected());
    EXPECT_EQ(with_actions->height(), 38) << "unselected by the other row's click";
    EXPECT_TRUE(with_actions->action_strip()->isHidden());
    EXPECT_EQ(f.table.selected_row(), plain);
}

TEST(CDKTable, DoubleClickAddsItsSignalAndClearingForgetsTheSelection)
{
    Fixture f;
    QSignalSpy clicks(&f.table, &C_DKTable::signa_rowclick);
    QSignalSpy doubles(&f.table, &C_DKTable::signa_doubleclick);
    send_double_click(f.row(2));
    EXPECT_EQ(doubles.count(), 1);
    EXPECT_EQ(doubles.at(0).at(0).value<C_Table_Row*>(), f.row(2));
    EXPECT_GE(clicks.count(), 1);
    EXPECT_EQ(f.table.selected_row(), f.row(2));

    f.row(1)->set_enabled_row(false);
    send_double_click(f.row(1));
    EXPECT_EQ(doubles.count(), 2) << "a disabled row still reports a double click";

    f.table.clear_rows();
    EXPECT_EQ(f.table.selected_row(), nullptr);
    EXPECT_EQ(f.table.selected_id(), 0);
}

TEST(CDKTable, AppendedBatchIsLaidOutInOnePassThatLeavesTheRowsShownInPlace)
{
    // A long table grows a batch at a time while it is shown. Were each new row laid out on its own, every
    // row before it would be laid out again each time, and the filler below the rows would move once per row.
    Fixture f(30, 1);
    f.table.resize(500, 300);
    f.table.show();
    settle();
    QLayout* rows_box = f.table.rows_widget()->layout();
    QWidget* filler = rows_box->itemAt(rows_box->count() - 1)->widget();
    ASSERT_NE(filler, nullptr);
    for (int batch : {1, 12, 50}) {
        const int first = f.table.rows().size();
        std::vector<std::unique_ptr<GeometryCount>> shown_before;
        for (C_Table_Row* row : f.table.rows())
            shown_before.push_back(std::make_unique<GeometryCount>(row));
        GeometryCount filler_moves(filler);
        for (int k = 0; k < batch; ++k)
            f.table.rows() << make_row(f.table, first + k + 1, k % 3 == 0);
        f.table.append_rows(first);
        // Shown, polished and in place when the call returns: nothing of a row is left for later events.
        for (int k = first; k < first + batch; ++k) {
            C_Table_Row* row = f.row(k);
            EXPECT_TRUE(row->isVisible()) << batch << " " << k;
            EXPECT_TRUE(row->testAttribute(Qt::WA_WState_Polished)) << batch << " " << k;
            EXPECT_EQ(row->y(), f.row(k - 1)->geometry().bottom() + 1) << batch << " " << k;
            EXPECT_EQ(row->width(), f.table.rows_widget()->width()) << batch << " " << k;
        }
        settle();
        EXPECT_EQ(filler_moves.moves, 1) << "one layout pass for a batch of " << batch;
        EXPECT_EQ(filler->y(), f.table.rows().back()->geometry().bottom() + 1) << batch;
        int changed = 0;
        for (const auto& count : shown_before)
            changed += count->moves + count->resizes;
        EXPECT_EQ(changed, 0) << "the rows shown before a batch of " << batch << " stay where they were";
    }
    // A row of the last batch answers clicks like the first ones.
    C_Table_Row* last = f.table.rows().back();
    send_click(last);
    EXPECT_EQ(f.table.selected_row(), last);
}

TEST(CDKTable, OwnerMayRefillFromARowsDoubleClick)
{
    // The file browser opens a folder on a double click and refills the table at once.
    Fixture f;
    QObject::connect(&f.table, &C_DKTable::signa_doubleclick, [&](C_Table_Row*) { f.table.clear_rows(); });
    send_double_click(f.row(0));
    EXPECT_TRUE(f.table.rows().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(CDKTable, ActionButtonMakesItsRowTheSelectedRow)
{
    Fixture f(3, 3);
    QSignalSpy row_clicks(&f.table, &C_DKTable::signa_rowclick);
    auto* button = static_cast<C_Table_Button*>(f.row(1)->actions().at(0));
    C_Table_Row* found = nullptr;
    QObject::connect(button, &C_Table_Button::clicked, [&] { found = f.table.selected_row(); });
    send_click(button);
    EXPECT_EQ(found, f.row(1));
    EXPECT_EQ(row_clicks.count(), 1);
    EXPECT_EQ(button->text(), "打开");
}

TEST(CDKTable, DropOfFilesGivesOneListOfLocalPaths)
{
    Fixture f;
    f.table.setAcceptDrops(true);
    QSignalSpy lists(&f.table, &C_DKTable::Sinal_moveFilelist);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/home/u/报告 2024.docx"), QUrl("http://127.0.0.1/a"),
                  QUrl::fromLocalFile("/home/u/b.txt"), QUrl::fromLocalFile("/tmp/c")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.table, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.table, &drop);
    ASSERT_EQ(lists.count(), 1);
    EXPECT_EQ(lists.at(0).at(0).toStringList(),
              QStringList({"/home/u/报告 2024.docx", "/home/u/b.txt", "/tmp/c"}));
}

TEST(CDKTable, DragsFromTheTableItselfOrOfOtherDataAreIgnored)
{
    Fixture f;
    f.table.setAcceptDrops(true);
    QSignalSpy lists(&f.table, &C_DKTable::Sinal_moveFilelist);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a")});
    {
        ProbeScope own(f.row(0));
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&f.table, &enter);
        EXPECT_FALSE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&f.table, &drop);
    }
    QMimeData text;
    text.setText("/tmp/a");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.table, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.table, &drop);
    EXPECT_EQ(lists.count(), 0);
}

TEST(CTableRow, OfflineStoreHouseShowsOfflineUnderTheMouse)
{
    Fixture f(2, 0);
    C_Table_Row* row = f.row(0);
    auto* name = qobject_cast<C_IconText*>(row->cells().at(0)->widget());
    DK_Files entry;
    entry.set_type_text(to_gbk("仓库"));
    entry.set_name(to_gbk("家里的仓库"));
    row->set_file(entry);
    name->set_name("家里的仓库");

    send_enter(row);
    EXPECT_EQ(name->name(), "离线");
    EXPECT_EQ(row->palette().color(QPalette::Window), QColor(231, 231, 231));
    send_leave(row);
    EXPECT_EQ(name->name(), "家里的仓库");
    EXPECT_EQ(row->palette().color(QPalette::Window), QColor(248, 248, 248));

    send_enter(row);
    send_click(row);
    send_leave(row);
    EXPECT_EQ(name->name(), "离线") << "a selected row keeps its hover look";
    EXPECT_EQ(row->palette().color(QPalette::Window), QColor(231, 231, 231));
    send_click(f.row(1));
    EXPECT_EQ(name->name(), "家里的仓库");

    // A store house that is online keeps its name.
    entry.set_store_state_text(to_gbk("在线"));
    row->set_file(entry);
    send_enter(row);
    EXPECT_EQ(name->name(), "家里的仓库");
}

TEST(CTableRow, ModeSwitchesBetweenTheTwoActionSets)
{
    QWidget owner;
    C_DKTable table(&owner, 0);
    C_Table_Row row(&table, 7);
    for (int i = 0; i < 3; ++i)
        row.actions() << new C_Table_Button(&row);
    row.build_detail_strip();
    row.set_mode(2);
    EXPECT_TRUE(row.actions().at(0)->isHidden());
    EXPECT_FALSE(row.actions().at(1)->isHidden());
    row.set_mode(1);
    EXPECT_FALSE(row.actions().at(0)->isHidden());
    EXPECT_TRUE(row.actions().at(1)->isHidden());
    EXPECT_TRUE(row.actions().at(2)->isHidden());
    row.actions().at(2)->show();
    row.set_mode(1);
    EXPECT_FALSE(row.actions().at(2)->isHidden()) << "the same mode again changes nothing";
}

TEST(CTableItem, TextCellIsElidedTenPixelsShortOfItsWidth)
{
    QWidget owner;
    C_DKTable table(&owner, 1);
    C_Table_Row row(&table, 1);
    auto* cell = new C_Table_Item(&row, 1);
    row.cells() << cell;
    auto* label = new QLabel("一个很长很长的文件名称.docx");
    cell->set_widget(label, 1);
    cell->set_width(60);
    EXPECT_EQ(cell->width(), 60);
    const QString expected = QFontMetrics(QFont()).elidedText(cell->full_text(), Qt::ElideRight, 50);
    EXPECT_EQ(label->text(), expected);
    EXPECT_NE(label->text(), cell->full_text());
    cell->set_width(600);
    EXPECT_EQ(label->text(), cell->full_text()) << "a wider column shows the whole text again";
}

TEST(CSchedule, ValueCases)
{
    struct Case {
        int value;
        QString text;
        bool left, middle, right;
        int filled; // pixels from the left end to the end of the fill, 0 for none
    } cases[] = {
        {-5, "0%", false, false, false, 0}, {3, "3%", true, false, false, 12},  {5, "5%", true, false, true, 24},
        {50, "50%", true, true, true, 68},  {99, "99%", true, true, true, 117}, {250, "100%", true, true, true, 118},
    };
    for (const Case& c : cases) {
        C_Schedule bar;
        bar.set_value(c.value);
        bar.overlay()->layout()->activate();
        EXPECT_EQ(bar.text(), c.text) << c.value;
        EXPECT_EQ(!bar.fill_left()->isHidden(), c.left) << c.value;
        EXPECT_EQ(!bar.fill_middle()->isHidden(), c.middle) << c.value;
        EXPECT_EQ(!bar.fill_right()->isHidden(), c.right) << c.value;
        int end = 0;
        for (QWidget* piece : {bar.fill_left(), bar.fill_middle(), bar.fill_right()}) {
            if (!piece->isHidden())
                end = std::max(end, piece->geometry().right() + 1);
        }
        EXPECT_EQ(end, c.filled) << c.value;
    }
}

namespace {

PrintQueueModel job_for(const QString& uuid, const QString& origin, const QString& name, const QString& address,
                        const QString& phone)
{
    PrintQueueModel job;
    job.uuid = uuid;
    job.origin_email = origin;
    job.accept_email = "me@example.com";
    job.printer_name = "办公室打印机";
    job.file_name = "报告.pdf";
    job.page_num = "3";
    job.status = PrintQueueModel::printed;
    job.deliver_name = name;
    job.deliver_address = address;
    job.deliver_phone = phone;
    return job;
}

} // namespace

TEST(CTableRow, KeepsItsOwnCopyOfThePrintJob)
{
    QWidget owner;
    C_DKTable table(&owner, 1);
    C_Table_Row row(&table, 1);
    EXPECT_TRUE(row.print_job().uuid.isEmpty()) << "no job at construction";

    PrintQueueModel job = job_for("u-1", "friend@example.com", "李四", "上海市", "021-1234");
    row.set_print_job(job);
    job.uuid = "changed";
    job.deliver_name = "changed";
    EXPECT_EQ(row.print_job().uuid, "u-1") << "the caller's record is copied in";

    PrintQueueModel out = row.print_job();
    out.status = PrintQueueModel::failed;
    out.file_name = "other.pdf";
    EXPECT_EQ(row.print_job().status, PrintQueueModel::printed) << "a copy comes out";
    EXPECT_EQ(row.print_job().file_name, "报告.pdf");
    EXPECT_EQ(row.print_job().page_num, "3");
    EXPECT_EQ(row.print_job().printer_name, "办公室打印机");

    row.set_print_job(job_for("u-2", "b@example.com", "", "", ""));
    EXPECT_EQ(row.print_job().uuid, "u-2") << "a later job replaces the earlier one";
    EXPECT_TRUE(row.print_job().deliver_name.isEmpty());
}

// The print history puts a delivery picture (a style-2 icon-text) in a row and connects its click to the row;
// the dialog then shows the three texts the row sends.
TEST(CTableRow, DeliveryPictureClickSendsTheJobsDeliveryInformation)
{
    struct Case {
        const char* what;
        bool has_job;
        PrintQueueModel job;
        QString name_line, address, phone;
    } cases[] = {
        {"full information", true, job_for("u-1", "friend@example.com", "王五", "北京市海淀区某路1号", "13800000000"),
         "王五(friend@example.com)", "北京市海淀区某路1号", "13800000000"},
        {"no delivery information", true, job_for("u-2", "friend@example.com", "", "", ""), "(friend@example.com)",
         "", ""},
        {"no job given", false, PrintQueueModel(), "()", "", ""},
    };
    for (const Case& c : cases) {
        QWidget owner;
        C_DKTable table(&owner, 1);
        auto* row = new C_Table_Row(&table, 1);
        auto* name = new C_Table_Item(row, table.style());
        auto* file = new C_IconText(nullptr, 1);
        file->set_name(c.job.file_name);
        name->set_widget(file, 2);
        auto* delivery = new C_Table_Item(row, table.style());
        auto* picture = new C_IconText(nullptr, 2);
        picture->set_note_picture(":/images/circle_bg.png", 16, 16);
        delivery->set_widget(picture, 2);
        row->cells() << name << delivery;
        row->show_cells();
        if (c.has_job)
            row->set_print_job(c.job);
        QObject::connect(picture, &C_IconText::clicked, row, &C_Table_Row::slot_show_deliver_info);
        table.rows().append(row);
        table.show_rows();
        table.connect_rows();

        QSignalSpy shown(row, &C_Table_Row::signal_show_deliver_info);
        send_click(picture->note_label());
        ASSERT_EQ(shown.count(), 1) << c.what;
        EXPECT_EQ(shown.at(0).at(0).toString(), c.name_line) << c.what;
        EXPECT_EQ(shown.at(0).at(1).toString(), c.address) << c.what;
        EXPECT_EQ(shown.at(0).at(2).toString(), c.phone) << c.what;

        send_click(file->name_label());
        EXPECT_EQ(shown.count(), 1) << c.what << ": only the delivery picture asks for the information";
    }
}
