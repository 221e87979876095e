#pragma once
// A label that shows one frame of a picture strip (frames of equal width: 1 normal, 2 hover, 3 pressed), with
// an optional count badge. A frame count below 1 makes a clickable text item whose picture never changes.

#include "toolkit/ClickState.h"

#include <QLabel>
#include <QPixmap>

class My_button : public QLabel {
    Q_OBJECT
public:
    explicit My_button(int frame_count, QWidget* parent = nullptr);

    // Keeps the strip, shows its first frame and fixes the widget to one frame's size. Picture buttons only.
    void set_image(const QPixmap& strip);
    // A picture that does not load gives an empty strip and a widget of 0 by 0 pixels.
    void set_image_file(const QString& path);

    // Stores n unchanged; a number outside 1..frame count shows frame 1.
    void show_frame(int n);
    void refresh_frame();
    // inline_style: the number written on the frame (capped at "99"); otherwise a number on a circle.
    void set_badge(int count, bool inline_style);
    void set_clickable(bool on);
    void set_tip(const QString& text);
    void set_id(long id);
    void show_normal();
    void click();

    int frame_count() const { return frame_count_; }
    int current_frame() const { return current_frame_; }
    // The frame the label shows for the stored number.
    int shown_frame() const;
    int badge_count() const { return badge_count_; }
    bool is_clickable() const { return click_.clickable(); }
    bool is_pressed() const { return click_.pressed(); }
    long id() const { return id_; }
    const QPixmap& strip() const { return strip_; }

    // The text a badge shows for a count: inline badges stop at "99", circle badges show every count.
    static QString badge_text(int count, bool inline_style);
    // The circle badge before it is scaled into the frame's corner: the 21-pixel circle with the count.
    static QPixmap circle_badge(int count);

signals:
    void clicked();
    void Dclicked(long);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Emits Dclicked then clicked; a receiver's exception must not leave the button stuck.
    void emit_click_signals();

    ClickState click_{this};

private:
    void paint_badge(QPixmap& frame) const;

    int frame_count_;
    QPixmap strip_;
    int current_frame_ = 0;
    int badge_count_ = 0;
    bool badge_inline_ = true;
    long id_ = 0;
};
