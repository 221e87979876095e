#pragma once
// Base of every small window: frameless and application-modal, with a 30-pixel title row (logo, close button,
// drag), thin picture borders and a transparent content area that the subclass fills in build_content.

#include <QPoint>
#include <QWidget>

class QDialogtopbar_A;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class WindowDrag;

class DK_From_A : public QWidget {
    Q_OBJECT
public:
    // Builds the frame; a subclass calls its own build_content from its constructor.
    DK_From_A(int width, int height, QWidget* parent = nullptr);

    // Lays the subclass's widgets out in content (never on the dialog, whose layout is the frame).
    virtual void build_content() = 0;

    // Kept in the title bar's hidden label: nothing visible changes.
    void set_title(const QString& title);
    void set_title_icon(const QString& path);

    void begin_drag(QMouseEvent* event);
    void drag_to(QMouseEvent* event);
    void end_drag(QMouseEvent* event);
    // The same by global mouse positions (the title bar's drag does it).
    void begin_drag_at(const QPoint& global_pos);
    void drag_to_point(const QPoint& global_pos);
    void end_drag_here();

    bool is_dragging() const;
    // Opens over its parent (or the active window), centred, unless it was moved on purpose before.
    void setVisible(bool visible) override;
    QDialogtopbar_A* title_bar() const { return title_bar_; }

signals:
    void signalclose();

public slots:
    void m_close();

protected:
    WindowDrag* drag_ = nullptr;
    QDialogtopbar_A* title_bar_ = nullptr;
    QLabel* middle_left_ = nullptr;
    QLabel* middle_right_ = nullptr;
    QLabel* bottom_left_ = nullptr;
    QLabel* bottom_center_ = nullptr;
    QLabel* bottom_right_ = nullptr;
    QGridLayout* main_grid_ = nullptr;
    QHBoxLayout* title_row_ = nullptr;
    QHBoxLayout* body_row_ = nullptr;
    QGridLayout* border_grid_ = nullptr;

public:
    // The content area; each subclass installs its own layout on it.
    QWidget* content = nullptr;

private:
    void fix_size_and_mask(int width, int height);
};
