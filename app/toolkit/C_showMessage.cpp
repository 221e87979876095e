#include "toolkit/C_showMessage.h"

#include "toolkit/WidgetHelpers.h"
#include "toolkit/RoundedMask.h"

#include <QGridLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <qdrawutil.h>

#include <algorithm>
#include <QPropertyAnimation>

C_showMessage::C_showMessage(QWidget* parent, Kind kind)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint)
    , kind_(kind)
{
    setFixedHeight(kOneLineHeight);
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    grid_->setColumnStretch(0, 0);
    grid_->setColumnMinimumWidth(0, 33);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(2, 0);
    grid_->setColumnMinimumWidth(2, 8);

    // The frame's pictures are painted behind the labels (paintEvent), stretched to the window's height.
    left_ = new QLabel(this);
    if (kind_ == Kind::Information) {
        // The tray's information balloon shows the style's information icon: the cap holds it where the tick
        // would stand.
        left_picture_ = QPixmap(QStringLiteral(":/images/sys_message_left_plain.png"));
        left_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(15, 15));
        left_->setAlignment(Qt::AlignCenter);
        left_->setContentsMargins(3, 0, 0, 0);
    } else {
        left_picture_ = QPixmap(QStringLiteral(":/images/sys_message_left.png"));
    }
    middle_picture_ = QPixmap(QStringLiteral(":/images/sys_message_middle.png"));
    right_picture_ = QPixmap(QStringLiteral(":/images/sys_message_right.png"));
    text_ = new QLabel(QStringLiteral("共享成功"), this);
    right_ = new QLabel(this);
    grid_->addWidget(left_, 0, 0);
    grid_->addWidget(text_, 0, 1);
    grid_->addWidget(right_, 0, 2);
    setLayout(grid_);
}

QStringList C_showMessage::wrapped(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    // Between words where it can, else anywhere: a long path breaks too.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines.isEmpty() ? QStringList{text} : lines;
}

void C_showMessage::paintEvent(QPaintEvent*)
{
    // One frame around the whole window: the caps at its ends, as wide as their places allow, and the middle
    // between them, whatever the columns of the labels above them.
    const auto width_of = [](const QPixmap& picture) {
        return picture.isNull() ? 0 : qRound(picture.width() / picture.devicePixelRatio());
    };
    const int left = std::min(left_->width(), width_of(left_picture_));
    const int right = std::min(width() - left, width_of(right_picture_));
    QPainter painter(this);
    draw_piece(painter, QRect(0, 0, left, height()), left_picture_, Qt::AlignLeft);
    draw_piece(painter, QRect(left, 0, width() - left - right, height()), middle_picture_, Qt::AlignJustify);
    draw_piece(painter, QRect(width() - right, 0, right, height()), right_picture_, Qt::AlignRight);
}

void C_showMessage::draw_piece(QPainter& painter, const QRect& target, const QPixmap& picture, Qt::Alignment keep)
{
    if (picture.isNull() || target.isEmpty())
        return;
    // A cap narrower than its picture keeps its outer columns; the middle is stretched across.
    const qreal ratio = picture.devicePixelRatio();
    const int columns = std::min(picture.width(), qRound(target.width() * ratio));
    const QPixmap source = keep == Qt::AlignJustify ? picture
                           : keep == Qt::AlignRight ? picture.copy(picture.width() - columns, 0, columns, picture.height())
                                                    : picture.copy(0, 0, columns, picture.height());
    // Its rows at the top and the bottom, the frame's edges and corners, stay as they are; the rows between are
    // stretched, so that all lines of text stand in one frame.
    const int edge = std::min(kFrameEdge, qRound(picture.height() / ratio) / 2);
    qDrawBorderPixmap(&painter, target, QMargins(0, edge, 0, edge), source);
}

void C_showMessage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    set_rounded_mask(this, 3);
}

void C_showMessage::show_text(const QString& text, int max_width, int milliseconds)
{
    QStringList lines{text};
    QFont font = text_->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    if (max_width > 0) {
        // The room the text has: the window less the pictures at its ends and a little air.
        const int room = std::max(max_width - 33 - 8 - 6, 40);
        if (kind_ == Kind::Information)
            lines = wrapped(text, font, room);
        else
            lines = QStringList{QFontMetrics(font).elidedText(text, Qt::ElideMiddle, room)};
    }
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    text_->setText(QStringLiteral("<font color='#114375' style=' font-weight:600; font-size:12px; '>")
                   + escaped.join(QStringLiteral("<br>")) + QStringLiteral("</font>"));
    // More lines take the height the label asks for them, with the air one line has.
    setFixedHeight(lines.size() == 1 ? kOneLineHeight : std::max(kOneLineHeight, text_->sizeHint().height() + 6));
    // Fit the new text now (a shorter one shrinks the window too). The mask is cut here as well, since a
    // hidden window gets its resize event only when shown; later resizes recut it in resizeEvent.
    grid_->activate();
    adjustSize();
    set_rounded_mask(this, 3);
    show();

    // A fade still running from an earlier text would fight the new one; only the latest runs.
    if (fade_ != nullptr) {
        fade_->stop();
        delete fade_;
    }
    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(milliseconds);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    QPropertyAnimation* fade = fade_;
    connect(fade, &QPropertyAnimation::finished, this, [this, fade] {
        close();
        fade->deleteLater();
    });
    fade_->start();
}
