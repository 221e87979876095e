#pragma once
// Where windows open: a dialog or message box over the window it belongs to, centred, and never partly off
// the screen; texts shown at the cursor and toasts held inside the screen or their window.

#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

class QWidget;

// rect moved (not resized, unless it is larger) so that it lies inside bounds.
QRect fit_inside(const QRect& rect, const QRect& bounds);

// The available area of the screen that holds point (the primary screen's when none does).
QRect screen_area_at(const QPoint& point);

// Centres window over owner's top-level window, held inside that window's screen; without an owner (or with a
// hidden one) over the active window, else the largest visible window, else on the primary screen. Call before
// show() or exec().
void place_over_owner(QWidget* window, const QWidget* owner);

// The window a user's action is taken in, held for the length of the action: what the action opens later (the
// question a transfer asks from its worker) goes over it, also once a modal prompt of the action has closed and
// no window is active yet.
class ActingWindow {
public:
    explicit ActingWindow(QWidget* window);
    ~ActingWindow();
    ActingWindow(const ActingWindow&) = delete;
    ActingWindow& operator=(const ActingWindow&) = delete;
    // GUI thread: the top-level window of the innermost action under way; null outside any.
    static QWidget* current();

private:
    QPointer<QWidget> outer_;
};

// Moves a top-level window so its top-left is at point, held inside the screen that holds point.
void place_at_in_screen(QWidget* window, const QPoint& point);

// The message boxes of the program: the icon follows the kind, the box opens over owner. Returns the button.
enum class MessageKind { Information, Warning, Error, Question };
QMessageBox::StandardButton show_message_box(QWidget* owner, MessageKind kind, const QString& title,
                                             const QString& text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             QMessageBox::StandardButton fallback = QMessageBox::NoButton);
