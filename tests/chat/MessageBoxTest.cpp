// The chat input box: which keys send, and what a drop reports.

#include "messaging/chat/C_MessageBox.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/FileDrops.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>

namespace {

// probe is a plain function and cannot capture anything, so the wanted source reaches it through
// this variable.
QObject* drag_source = nullptr;
QObject* probe(const QDropEvent*) { return drag_source; }

struct DragResult {
    bool enter_accepted = false;
    bool move_accepted = false;
    QStringList shared;
};

// Plays a whole drag by hand: enter, move and drop go to the box with sendEvent, in the order of a
// real drag, and the result keeps whether the first two were accepted and which paths were
// signalled. The caller keeps ownership of data, which has to live through all three events.
DragResult drag_onto(C_MessageBox& box, QMimeData* data, QObject* source = nullptr)
{
    drag_source = source;
    // Events built by hand have no running drag behind them, so Qt could not name their source;
    // the probe supplies it instead.
    set_drag_source_probe(&probe);
    DragResult result;
    QSignalSpy shared(&box, &C_MessageBox::signal_share_filepath);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &enter);
    result.enter_accepted = enter.isAccepted();
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &move);
    result.move_accepted = move.isAccepted();
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &drop);
    for (const QList<QVariant>& args : shared)
        result.shared << args.at(0).toString();
    // Cleared again because the source may be a widget of the box, which dies with the test.
    set_drag_source_probe(nullptr);
    return result;
}

} // namespace

TEST(C_MessageBox, CtrlEnterSendsOnceOtherEntersStartLines)
{
    C_MessageBox box(nullptr);
    QSignalSpy sends(&box, &C_MessageBox::returnPressed);
    C_DKTextEdit* edit = box.text_edit();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int sends;
        QString text;
    };
    const Case cases[] = {
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 1, "ab"},
        {"Ctrl+keypad Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, 1, "ab"},
        {"Return", Qt::Key_Return, Qt::NoModifier, 0, "a\nb"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 0, "a\nb"},
        {"Shift+Return (a line break in the paragraph)", Qt::Key_Return, Qt::ShiftModifier, 0, "a\nb"},
    };
    // One box and one spy serve all the cases, so text and count are both reset before each. The
    // letters typed before and after the key show where a line break landed: "ab" means that the
    // key sent and added nothing.
    for (const Case& c : cases) {
        box.clear();
        sends.clear();
        QTest::keyClicks(edit, "a");
        QTest::keyClick(edit, c.key, c.modifiers);
        QTest::keyClicks(edit, "b");
        EXPECT_EQ(sends.count(), c.sends) << c.name;
        EXPECT_EQ(box.text(), c.text) << c.name;
    }
    box.clear();
    EXPECT_TRUE(box.text().isEmpty());
}

TEST(C_MessageBox, DropsReportTheFirstLocalFileOnly)
{
    C_MessageBox box(nullptr);

    auto three = std::make_unique<QMimeData>();
    three->setUrls({QUrl::fromLocalFile("/home/u/文档/a b.txt"), QUrl::fromLocalFile("/home/u/b.txt"),
                    QUrl::fromLocalFile("/home/u/c.txt")});
    DragResult r = drag_onto(box, three.get());
    EXPECT_TRUE(r.enter_accepted);
    EXPECT_TRUE(r.move_accepted);
    EXPECT_EQ(r.shared, QStringList{"/home/u/文档/a b.txt"});

    auto web = std::make_unique<QMimeData>();
    web->setUrls({QUrl("https://example.com/a.txt")});
    // Web addresses pass the enter check like local files; the filter shows only in the drop,
    // which signals no path.
    r = drag_onto(box, web.get());
    EXPECT_TRUE(r.enter_accepted);
    EXPECT_TRUE(r.shared.isEmpty()) << "an address that is no local file";

    auto rows = std::make_unique<QMimeData>();
    rows->setData("application/x-qstandarditemmodeldatalist", QByteArray("rows"));
    r = drag_onto(box, rows.get());
    EXPECT_TRUE(r.enter_accepted);
    EXPECT_TRUE(r.move_accepted);
    EXPECT_TRUE(r.shared.isEmpty()) << "rows of a view carry no file";

    auto text = std::make_unique<QMimeData>();
    text->setText("plain");
    r = drag_onto(box, text.get());
    EXPECT_FALSE(r.enter_accepted);
    EXPECT_TRUE(r.shared.isEmpty());

    // A drag that started in the box (its own edit) is not taken.
    r = drag_onto(box, three.get(), box.text_edit());
    // The data is the same as in the first drag, which was accepted, so the source alone makes the
    // difference here.
    EXPECT_FALSE(r.enter_accepted);
    EXPECT_TRUE(r.shared.isEmpty());
}
