/*
 * Works out where dialogs, message boxes and other windows go, and moves them there. A placement
 * builds the wanted rectangle, finds the screen at its target point and lets fit_inside push the
 * rectangle into that screen's available area. Nested ActingWindow objects form a stack: they
 * share one pointer to the current window, and each keeps the earlier value to put back when it
 * ends. As all of this touches widgets, it belongs on the GUI thread.
 */
#include "core/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect fit_inside(const QRect& rect, const QRect& bounds)
{
    // Without any screen screen_area_at gives an invalid rectangle; the wanted position then
    // stands.
    if (!bounds.isValid())
        return rect;
    QRect fitted = rect;
    fitted.setWidth(std::min(rect.width(), bounds.width()));
    fitted.setHeight(std::min(rect.height(), bounds.height()));
    // QRect::right() is left + width - 1, hence the + 1. With bounds from 0 to 1919 and a width of
    // 400 the largest left edge is 1520: 1700 becomes 1520 and -50 becomes 0.
    const int x = std::max(bounds.left(), std::min(rect.left(), bounds.right() + 1 - fitted.width()));
    const int y = std::max(bounds.top(), std::min(rect.top(), bounds.bottom() + 1 - fitted.height()));
    fitted.moveTopLeft(QPoint(x, y));
    return fitted;
}

QRect screen_area_at(const QPoint& point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

namespace {

// Without an owner: the active window, else (no window manager gives focus) the largest visible window.
const QWidget* fallback_owner(const QWidget* window)
{
    const QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active != window && active->isVisible())
        return active;
    const QWidget* best = nullptr;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        // Menus and tooltips vanish again soon, so they make no owner to centre over.
        if (top == window || !top->isVisible() || top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip)
            continue;
        if (best == nullptr || top->width() * top->height() > best->width() * best->height())
            best = top;
    }
    return best;
}

} // namespace

void place_over_owner(QWidget* window, const QWidget* owner)
{
    if (window == nullptr)
        return;
    const QWidget* top = owner != nullptr ? owner->window() : nullptr;
    if (top == nullptr || !top->isVisible() || top == window)
        top = fallback_owner(window);
    // The size the window will show at: a window not yet shown may not have laid itself out.
    window->ensurePolished();
    QSize size = window->size();
    // WA_Resized marks a size that was set explicitly. Without it size() may still be a default,
    // so the size hint counts where it is larger.
    if (!window->testAttribute(Qt::WA_Resized))
        size = size.expandedTo(window->sizeHint());
    // move() places the frame: a shown window knows its frame's size.
    if (window->isVisible())
        size = window->frameGeometry().size();
    QRect over;
    if (top != nullptr && top->isVisible())
        over = top->frameGeometry();
    const QPoint centre = over.isValid() ? over.center() : screen_area_at(QPoint()).center();
    QRect placed(QPoint(), size);
    placed.moveCenter(centre);
    // The screen is chosen by the owner's centre, so an owner that spans two screens still gets
    // its dialog on one of them.
    window->move(fit_inside(placed, screen_area_at(centre)).topLeft());
}

namespace {

// A QPointer turns null when its widget is destroyed, so neither current() nor the restore in the
// destructor can give a dangling window.
QPointer<QWidget>& acting_window()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

// Objects must end in the reverse order of their creation, as scopes do, or an older window would
// be put back too early. A null window clears the acting window until the object ends.
ActingWindow::ActingWindow(QWidget* window)
    : outer_(acting_window())
{
    acting_window() = window != nullptr ? window->window() : nullptr;
}

ActingWindow::~ActingWindow()
{
    acting_window() = outer_;
}

QWidget* ActingWindow::current()
{
    return acting_window().data();
}

void place_at_in_screen(QWidget* window, const QPoint& point)
{
    if (window == nullptr)
        return;
    window->move(fit_inside(QRect(point, window->size()), screen_area_at(point)).topLeft());
}

QMessageBox::StandardButton show_message_box(QWidget* owner, MessageKind kind, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton fallback)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (kind) {
    case MessageKind::Information:
        icon = QMessageBox::Information;
        break;
    case MessageKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case MessageKind::Error:
        icon = QMessageBox::Critical;
        break;
    case MessageKind::Question:
        icon = QMessageBox::Question;
        break;
    }
    QMessageBox box(icon, title, text, buttons, owner != nullptr ? owner->window() : nullptr);
    // A message is answered or closed, never minimised or maximised: the window manager offers only closing.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (fallback != QMessageBox::NoButton)
        box.setDefaultButton(fallback);
    // A message box takes its final size as it shows: placed then, before the event loop runs.
    box.show();
    place_over_owner(&box, owner);
    // exec() also works on a box already shown: it makes the box modal and waits for the answer.
    const int chosen = box.exec();
    return static_cast<QMessageBox::StandardButton>(chosen);
}
