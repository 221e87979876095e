/*
 * Declares a label that behaves as a button, reporting hover, press and click by signals.
 */
#pragma once
// The updater's picture button: a strip of frames (rest, hover, pressed) shown one at a time.

#include <QLabel>
#include <QPixmap>

class My_button : public QLabel {
    Q_OBJECT
public:
    // 2 or 3 frames stand side by side in the strip; -1 means hovering changes the label's border
    // and height instead.
    explicit My_button(int frame_count, QWidget* parent = nullptr);

    void set_pixmap(const QPixmap& strip);
    void show_frame(int n);
    void reset();
    // 0 after set_pixmap, although the first frame is showing.
    int current_frame() const { return frame_; }
    bool pressed() const { return pressed_; }

signals:
    void clicked();
    void Dclicked(long id);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool tooltip_ = false;
    int frame_ = 0;
    long id_ = 0;
    int frame_count_;
    QPixmap strip_;
    bool pressed_ = false;
    bool enabled_ = true;
};
