// Where windows open: over their owner, centred, held inside the screen; message boxes with their kind's icon
// and the window manager's close button alone.

#include "core/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

TEST(WindowPlacement, FitInsideMovesARectIntoItsBoundsAndShrinksOnlyWhatIsTooLarge)
{
    const QRect bounds(0, 0, 1000, 700);
    struct Case {
        QRect rect;
        QRect fitted;
    };
    const Case cases[] = {
        {{100, 100, 200, 100}, {100, 100, 200, 100}},  // inside: unchanged
        {{900, 650, 200, 100}, {800, 600, 200, 100}},  // off the right and bottom edges
        {{-50, -20, 200, 100}, {0, 0, 200, 100}},      // off the left and top edges
        {{300, 100, 1200, 100}, {0, 100, 1000, 100}},  // wider than the screen
        {{100, 100, 200, 900}, {100, 0, 200, 700}},    // higher than the screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_inside(c.rect, bounds), c.fitted) << c.rect.x() << "," << c.rect.y();
}

TEST(WindowPlacement, ADialogOpensCentredOverItsOwnerAndInsideTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(screen.x() + 100, screen.y() + 80, 600, 400);
    owner.show();
    QWidget dialog(nullptr, Qt::Dialog);
    dialog.resize(200, 100);
    place_over_owner(&dialog, &owner);
    EXPECT_EQ(dialog.frameGeometry().center(), owner.frameGeometry().center());

    // An owner at the screen's corner: the dialog stays whole on the screen.
    owner.move(screen.right() - 100, screen.bottom() - 50);
    place_over_owner(&dialog, &owner);
    EXPECT_TRUE(screen.contains(QRect(dialog.pos(), dialog.size()))) << dialog.x() << "," << dialog.y();

    // Without an owner, over the largest visible window.
    owner.move(screen.x() + 100, screen.y() + 80);
    place_over_owner(&dialog, nullptr);
    EXPECT_EQ(dialog.frameGeometry().center(), owner.frameGeometry().center());
}

TEST(WindowPlacement, TextAtTheCursorStaysInsideTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget toast(nullptr, Qt::ToolTip);
    toast.resize(180, 30);
    place_at_in_screen(&toast, screen.bottomRight() - QPoint(10, 10));
    EXPECT_EQ(QRect(toast.pos(), toast.size()).bottomRight(), screen.bottomRight());
    place_at_in_screen(&toast, screen.topLeft() + QPoint(40, 50));
    EXPECT_EQ(toast.pos(), screen.topLeft() + QPoint(40, 50));
}

TEST(WindowPlacement, AMessageBoxShowsTheIconOfItsKindOverItsOwner)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(screen.x() + 200, screen.y() + 100, 700, 500);
    owner.show();
    struct Case {
        MessageKind kind;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {{MessageKind::Information, QMessageBox::Information},
                          {MessageKind::Warning, QMessageBox::Warning},
                          {MessageKind::Error, QMessageBox::Critical},
                          {MessageKind::Question, QMessageBox::Question}};
    for (const Case& c : cases) {
        QMessageBox::Icon seen = QMessageBox::NoIcon;
        Qt::WindowFlags flags;
        QPoint centre;
        QPoint owner_centre;
        // The box is modal: it is read and closed from the event loop it runs.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            seen = box->icon();
            flags = box->windowFlags();
            centre = box->frameGeometry().center();
            owner_centre = owner.frameGeometry().center();
            box->done(QMessageBox::Ok);
        });
        EXPECT_EQ(show_message_box(&owner, c.kind, QStringLiteral("提示"), QStringLiteral("文本")), QMessageBox::Ok);
        EXPECT_EQ(seen, c.icon);
        // The window manager draws a title and a close button only: no minimise or maximise.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_LE((centre - owner_centre).manhattanLength(), 1);
    }
}
