#pragma once
// Moves a frameless window by a press and drag on a handle (the window itself or its title row): an event filter
// on the handle. It takes the handle's presses, moves and releases (they go no further up), unless the handle has
// clicks of its own; double-clicks always reach the handle.

#include <QObject>
#include <QPoint>

#include <functional>

class QWidget;

class WindowDrag : public QObject {
    Q_OBJECT
public:
    // Installs itself on handle and moves window (the handle's own window when null). Owned by the handle.
    explicit WindowDrag(QWidget* handle, QWidget* window = nullptr);

    // Asked at each move: a maximised window, for one, stays where it is.
    void set_movable(std::function<bool()> movable) { movable_ = std::move(movable); }
    // A window let go with its top above this line comes down to it, so that its title row can still be grabbed.
    void set_top_edge(int y) { top_edge_ = y; }
    // The handle gets the presses, moves and releases too, after the drag has seen them.
    void share_events() { share_ = true; }

    // By global mouse positions.
    void begin(const QPoint& global_pos);
    void move_to(const QPoint& global_pos);
    void end();
    bool is_dragging() const { return dragging_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::function<bool()> movable_;
    QPoint offset_;
    int top_edge_ = 0;
    bool dragging_ = false;
    bool share_ = false;
};
