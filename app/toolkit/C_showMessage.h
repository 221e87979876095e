#pragma once
// A small frameless tool-tip window with a short text that fades out, in 3 seconds unless told otherwise, and
// then closes.

#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStringList>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPainter;

class C_showMessage : public QWidget {
    Q_OBJECT
public:
    // A confirmation of what the user did carries a tick; an information, as the tray's information balloon,
    // the style's information icon.
    enum class Kind { Confirmation, Information };

    explicit C_showMessage(QWidget* parent = nullptr, Kind kind = Kind::Confirmation);

    Kind kind() const { return kind_; }

    // Shows the text and starts the fade, which ends after milliseconds; the owner positions the window. A text
    // wider than max_width (when given) is cut in its middle, where a path holds what matters least; an
    // information, which says something whole, takes more lines instead.
    void show_text(const QString& text, int max_width = 0, int milliseconds = 3000);

    QLabel* text_label() const { return text_; }
    // The running fade, or null.
    QPropertyAnimation* fade_animation() const { return fade_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kOneLineHeight = 21;
    // The rows at the top and the bottom of each frame picture that are never stretched: its edge and corners.
    static constexpr int kFrameEdge = 7;
    // One of the frame's pictures over target, its middle rows stretched to the target's height; across, cut to
    // the target's width at the side keep names (left or right), or stretched (justify).
    static void draw_piece(QPainter& painter, const QRect& target, const QPixmap& picture, Qt::Alignment keep);
    // The lines of text in width at font.
    static QStringList wrapped(const QString& text, const QFont& font, int width);

    QGridLayout* grid_ = nullptr;
    QLabel* left_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* right_ = nullptr;
    QPixmap left_picture_;
    QPixmap middle_picture_;
    QPixmap right_picture_;
    QPointer<QPropertyAnimation> fade_;
    Kind kind_;
};
