/*
 * Shows one frame of a horizontal picture strip at a time by cutting it out as a copy and setting
 * that copy as the label's pixmap; a badge is painted on the copy, so the strip stays unmarked.
 * Press, enter and leave first ask the shared click state, and its answer decides whether the
 * frame changes and a signal goes out. Each redraw starts from the stored frame number, strip and
 * badge, so a new badge only needs the current frame shown again. Setting a strip resets the frame
 * number, so it comes before any choice of frame.
 */
#include "toolkit/My_button.h"

#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>
#include <exception>

My_button::My_button(int frame_count, QWidget* parent)
    : QLabel(parent)
    , frame_count_(frame_count)
{
    setMouseTracking(true);
}

void My_button::set_image(const QPixmap& strip)
{
    // A text item has no strip to cut frames from (and a frame count of 0 would divide by zero).
    if (frame_count_ < 1)
        return;
    strip_ = strip;
    // 0 means no frame chosen yet; shown_frame turns it into 1.
    current_frame_ = 0;
    // Integer division: a strip 100 pixels wide with 3 frames gives 33 per frame, and the last
    // column is never shown.
    const int frame_width = strip_.width() / frame_count_;
    const int height = strip_.height();
    setPixmap(strip_.copy(0, 0, frame_width, height));
    setFixedSize(frame_width, height);
}

void My_button::set_image_file(const QString& path)
{
    set_image(QPixmap(path));
}

int My_button::shown_frame() const
{
    // With 4 frames, a stored 0 or 5 shows frame 1, while a stored 4 shows frame 4.
    return (current_frame_ < 1 || current_frame_ > frame_count_) ? 1 : current_frame_;
}

void My_button::show_frame(int n)
{
    current_frame_ = n;
    if (frame_count_ < 1 || strip_.isNull())
        return;
    // The widget's own size serves as the frame size, which holds because set_image fixed it. At a
    // width of 30, frame 3 is cut from x = 60.
    const int w = width();
    const int h = height();
    QPixmap frame = strip_.copy((shown_frame() - 1) * w, 0, w, h);
    if (badge_count_ > 0)
        paint_badge(frame);
    setPixmap(frame);
}

QString My_button::badge_text(int count, bool inline_style)
{
    if (inline_style && count >= 100)
        return QStringLiteral("99");
    return QString::number(count);
}

void My_button::paint_badge(QPixmap& frame) const
{
    const QString text = badge_text(badge_count_, badge_inline_);
    if (badge_inline_) {
        // Positions are fixed for the inline style: two digits start 3 pixels further left and in
        // smaller type than one. The y of 11 is the text's baseline, not its top.
        QPainter painter(&frame);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        if (badge_count_ < 10) {
            font.setBold(true);
            font.setPixelSize(12);
            painter.setFont(font);
            painter.drawText(15, 11, text);
        } else {
            font.setBold(false);
            font.setPixelSize(10);
            painter.setFont(font);
            painter.drawText(12, 11, text);
        }
        return;
    }
    const QPixmap circle = circle_badge(badge_count_);
    if (circle.isNull())
        return;
    const QPixmap small = circle.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&frame);
    // Bottom right corner: on a 50 by 50 frame the badge starts at (32, 32).
    painter.drawPixmap(frame.width() - 18, frame.height() - 18, small);
}

QPixmap My_button::circle_badge(int count)
{
    QPixmap circle(QStringLiteral(":/images/circle_bg.png"));
    if (circle.isNull())
        return circle;
    const QString text = badge_text(count, false);
    QPainter painter(&circle);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    int size = count < 10 ? 15 : 13;
    int x = count < 10 ? 6 : 2;
    int baseline = 15;
    font.setPixelSize(size);
    // Three digits and more do not fit from x = 2: a smaller type, centred, keeps every digit inside the circle.
    if (x + QFontMetrics(font).horizontalAdvance(text) > circle.width() - 1) {
        const int room = circle.width() - 4;
        // Shrinks a pixel at a time until the text fits with 2 pixels free on either side; at size
        // 6 it stops, fitting or not.
        while (size > 6 && QFontMetrics(font).horizontalAdvance(text) > room)
            font.setPixelSize(--size);
        const QFontMetrics metrics(font);
        x = (circle.width() - metrics.horizontalAdvance(text)) / 2;
        // Centres the span from ascent to descent: height 21, ascent 10 and descent 2 give a
        // baseline of 14.
        baseline = (circle.height() + metrics.ascent() - metrics.descent()) / 2;
    }
    painter.setFont(font);
    painter.drawText(x, baseline, text);
    return circle;
}

void My_button::refresh_frame()
{
    show_frame(current_frame_);
}

void My_button::set_badge(int count, bool inline_style)
{
    badge_count_ = count;
    badge_inline_ = inline_style;
    refresh_frame();
}

void My_button::set_clickable(bool on)
{
    click_.set_clickable(on);
}

void My_button::set_tip(const QString& text)
{
    setToolTip(text);
}

void My_button::set_id(long id)
{
    id_ = id;
}

void My_button::show_normal()
{
    if (frame_count_ > 1)
        show_frame(1);
    click_.forget_press();
}

void My_button::click()
{
    // Bypasses the click state, so it works on a button that is not clickable, and Dclicked is not
    // sent.
    emit clicked();
}

void My_button::emit_click_signals()
{
    try {
        // If a directly connected receiver throws here, clicked is not emitted either.
        emit Dclicked(id_);
        emit clicked();
    } catch (const std::exception&) {
        std::fputs("catch_error\n", stdout);
    } catch (...) {
        std::fputs("catch_error\n", stdout);
    }
}

void My_button::mousePressEvent(QMouseEvent* event)
{
    // The plain handling leaves the event unaccepted, so the enclosing widget sees the press too.
    QLabel::mousePressEvent(event);
    if (!click_.press())
        return;
    // A button with fewer than 3 frames has no pressed picture and keeps the one it shows.
    if (frame_count_ >= 3)
        show_frame(3);
    emit dowm_clicked();
}

void My_button::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (!click_.clickable())
        return;
    // Shown before the click signals, so a frame that a receiver chooses is not overwritten.
    if (frame_count_ >= 2)
        show_frame(2);
    if (click_.release())
        emit_click_signals();
}

void My_button::enterEvent(QEvent* event)
{
    QLabel::enterEvent(event);
    if (!click_.enter())
        return;
    if (frame_count_ >= 2)
        show_frame(2);
    emit mouseIn();
}

void My_button::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (!click_.leave())
        return;
    show_normal();
    emit mouseOut();
}
