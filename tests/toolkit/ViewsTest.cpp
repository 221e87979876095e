/*
 * Feeds hand-built drag, mouse and paint work to the list and table views and checks what they
 * accept, signal and draw. The foreign-drop check is one template run for both views: drag_onto
 * sends an enter, a move and a drop to the viewport and returns what was accepted and reported.
 * The own-drag tests first set up a ProbeScope, which makes a chosen object pass for the drag's
 * source through the shared drag_source pointer, and keep it alive while the events are sent.
 */
#include "MouseEvents.h"
#include "toolkit/FileDrops.h"
#include "toolkit/MY_QListView.h"
#include "toolkit/MY_QTableView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Hand-built events belong to no running drag, so Qt has no source object to give for them; the
// probe hands out this pointer instead.
QObject* drag_source = nullptr;
QObject* probe(const QDropEvent*) { return drag_source; }

// The destructor takes the probe out rather than putting an earlier one back, so scopes must not
// be nested. Left installed, the probe would hand later tests a pointer to a destroyed view.
struct ProbeScope {
    explicit ProbeScope(QObject* source)
    {
        drag_source = source;
        set_drag_source_probe(&probe);
    }
    ~ProbeScope() { set_drag_source_probe(nullptr); }
};

struct DragResult {
    bool enter_accepted = false;
    bool move_accepted = false;
    Qt::DropAction enter_action = Qt::IgnoreAction;
    QStringList reported;
};

// Enter, move and drop of the data on a view's viewport, as a drag from a file manager delivers them.
template <class View>
DragResult drag_onto(View& view, QMimeData* data)
{
    DragResult result;
    QSignalSpy reports(&view, &View::Sinal_moveFile);
    QWidget* target = view.viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    result.enter_accepted = enter.isAccepted();
    result.enter_action = enter.dropAction();
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // The move and the drop are sent even if the enter was refused, so one call fills the whole
    // result.
    QCoreApplication::sendEvent(target, &move);
    result.move_accepted = move.isAccepted();
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    for (const QList<QVariant>& args : reports)
        result.reported << args.at(0).toString();
    return result;
}

// The events keep just the raw pointer, so the caller must hold the returned data until drag_onto
// is done.
std::unique_ptr<QMimeData> files(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

std::unique_ptr<QMimeData> item_data()
{
    QStandardItemModel model;
    model.appendRow(new QStandardItem("张三"));
    // mimeData() hands over a new object with the item encoded in it, so the result outlives the
    // local model.
    return std::unique_ptr<QMimeData>(model.mimeData({model.index(0, 0)}));
}

std::unique_ptr<QMimeData> web_address()
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl("http://127.0.0.1/x.zip")});
    return data;
}

template <class View>
void check_foreign_drops()
{
    View view;
    view.setModel(new QStandardItemModel(&view));
    // Each case expects one report per drop: three files give just the first path, and data
    // without a local file gives a fixed word.
    struct Case {
        const char* what;
        std::unique_ptr<QMimeData> data;
        QStringList reported;
    } cases[] = {
        {"three files", files({"/home/u/照片.jpg", "/home/u/b", "/tmp/c"}), {"/home/u/照片.jpg"}},
        {"items of another view", item_data(), {"UN_KNOW_URL"}},
        {"a web address", web_address(), {"UN_KNOW_NAME"}},
    };
    for (Case& c : cases) {
        const DragResult r = drag_onto(view, c.data.get());
        EXPECT_TRUE(r.enter_accepted) << c.what;
        EXPECT_TRUE(r.move_accepted) << c.what;
        EXPECT_EQ(r.reported, c.reported) << c.what;
    }

    auto text = std::make_unique<QMimeData>();
    text->setText("/tmp/a");
    const DragResult plain = drag_onto(view, text.get());
    EXPECT_FALSE(plain.enter_accepted);
    EXPECT_TRUE(plain.reported.isEmpty());

    // The flag stays off on this view, so this step has to follow the ones that expect reports.
    view.set_accept_foreign_drops(false);
    auto data = files({"/tmp/a"});
    const DragResult off = drag_onto(view, data.get());
    EXPECT_TRUE(off.enter_accepted) << "the flag is not asked on entering";
    EXPECT_FALSE(off.move_accepted);
    EXPECT_TRUE(off.reported.isEmpty());
}

} // namespace

TEST(MYQListView, ForeignDrops) { check_foreign_drops<MY_QListView>(); }

TEST(MYQTableView, ForeignDrops) { check_foreign_drops<MY_QTableView>(); }

TEST(MYQListView, OwnDragShowsAMoveAndDropsNothing)
{
    MY_QListView view;
    auto data = item_data();
    ProbeScope own(&view);
    const DragResult r = drag_onto(view, data.get());
    EXPECT_TRUE(r.enter_accepted);
    EXPECT_EQ(r.enter_action, Qt::MoveAction);
    EXPECT_TRUE(r.reported.isEmpty());
}

TEST(MYQTableView, OwnDragIsRefusedOnEntering)
{
    MY_QTableView view;
    auto data = item_data();
    // The source here is the table's viewport, where the list test names the view itself.
    ProbeScope own(view.viewport());
    const DragResult r = drag_onto(view, data.get());
    EXPECT_FALSE(r.enter_accepted);
    EXPECT_TRUE(r.reported.isEmpty());
}

TEST(MYQListView, PressOnTheEmptyAreaReportsAClick)
{
    MY_QListView view;
    view.setModel(new QStandardItemModel(&view));
    view.resize(200, 200);
    QSignalSpy clicks(&view, &MY_QListView::list_clicked);
    // The model has no rows, so the press hits no item, yet it must signal exactly once.
    send_press(view.viewport(), QPoint(150, 150));
    EXPECT_EQ(clicks.count(), 1);
}

TEST(MYQTableView, RootIsTheFirstColumnOfTheGivenRow)
{
    MY_QTableView view;
    QStandardItemModel model(8, 5);
    view.setModel(&model);
    view.setRootIndex(model.index(5, 3));
    EXPECT_EQ(view.rootIndex(), model.index(5, 0));
}

TEST(NoFocusDelegate, CellsEndInAGridLineAndShowNoFocusFrame)
{
    MY_QTableView view;
    QStandardItemModel model(3, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            model.setItem(r, c, new QStandardItem(QString("%1,%2").arg(r).arg(c)));
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    view.setCurrentIndex(model.index(1, 0));
    // clearSelection() leaves the current index in place, so the cell loses its highlight but
    // would still be the one to get a focus frame.
    view.clearSelection();
    auto* delegate = qobject_cast<NoFocusDelegate*>(view.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->grid_pen().width(), 0);

    const QImage image = view.viewport()->grab().toImage();
    const QRect cell = view.visualRect(model.index(1, 0));
    const QColor grid = delegate->grid_pen().color();
    // bottom() is the last pixel row inside the cell, so the grid line is expected within the cell
    // itself.
    EXPECT_EQ(image.pixelColor(cell.left() + 3, cell.bottom()), grid);
    // No dotted focus frame along the top edge of the current cell: it keeps the background colour.
    const QColor background = image.pixelColor(cell.center().x(), cell.top() + 1);
    for (int x = cell.left() + 1; x < cell.right() - 1; ++x)
        EXPECT_EQ(image.pixelColor(x, cell.top()), background) << x;
}
