#pragma once
// The square crop frame of the change-avatar dialog: dragged inside to move, by its bottom-right handle to
// resize; it stays within its bounds and square, at least 10 pixels a side.

#include <QLabel>
#include <QRect>

class DK_MoveBox : public QLabel {
    Q_OBJECT
public:
    enum Mode { Idle = 0, Moving = 1, Resizing = 2 };

    explicit DK_MoveBox(QWidget* parent = nullptr);

    void set_bounds(int width, int height);
    // Records the size used by the clamping; the owner sizes the widget itself.
    void set_frame_size(int width, int height);
    // Puts the frame's corner at (x, y) of its parent, as a move would.
    void set_frame_position(int x, int y);
    QRect frame_rect();

    // The mouse handling by positions: local to the box, and global.
    void press_at(const QPoint& local, const QPoint& global);
    void move_to(const QPoint& global);
    void release();

    int mode() const { return mode_; }
    QLabel* corner_handle() const { return handle_; }

    // Top-left corner of a moved frame: the grabbed position kept within the bounds.
    static QPoint clamped_position(const QPoint& global, const QPoint& grab, const QSize& bounds,
                                   const QSize& frame);
    // Side of a resized frame: the square that fits from the frame's corner, at least 10.
    static int resized_side(const QPoint& global, const QPoint& grab, const QPoint& frame_corner,
                            const QSize& bounds);

signals:
    void overmove();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* handle_ = nullptr;
    int mode_ = Idle;
    int grab_x_ = 0;
    int grab_y_ = 0;
    QWidget* owner_;
    int bounds_width_ = 400;
    int bounds_height_ = 400;
    int frame_x_ = 0;
    int frame_y_ = 0;
    int frame_width_ = 100;
    int frame_height_ = 100;
    QRect rect_;
};
