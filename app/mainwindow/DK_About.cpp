/*
 * Builds a fixed-size translucent window from a picture with text labels over it and fades it from
 * opaque to clear. The constructor does all of this: the picture goes in first, the texts on top,
 * and then the opacity animation starts, which closes the window at its end.
 */
#include "mainwindow/DK_About.h"

#include "qt/DK_Stting.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPropertyAnimation>

namespace {

// Every text twice: light at its place, grey one pixel to the right and one higher, for a soft edge.
void add_text(QWidget* window, const QString& text, int x, int y, int width)
{
    static const char* const kColours[] = {"#fafafa", "#8e8e8e"};
    for (int copy = 0; copy < 2; ++copy) {
        auto* label = new QLabel(window);
        // The label reads its text as HTML, so the text is escaped; a "<" in it would otherwise
        // start a tag.
        label->setText(QStringLiteral("<font color='%1' style=' font-weight:600; font-size:12px; '>%2</font>")
                           .arg(QLatin1String(kColours[copy]), text.toHtmlEscaped()));
        label->setGeometry(x + copy, y - copy, width, 25);
    }
}

} // namespace

DK_About::DK_About(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint)
{
    setObjectName(QStringLiteral("DK_About"));
    setFixedSize(464, 310);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    setPalette(palette);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* background = new QLabel;
    background->setFixedSize(464, 310);
    background->setPixmap(QPixmap(QStringLiteral(":/images/sys_loading.png")));
    // In place before the texts are made: later child widgets stack above earlier ones, and the
    // picture would otherwise cover them.
    grid->addWidget(background);

    add_text(this, QStringLiteral("Varbolinte"), 37, 206, 150);
    add_text(this, version_text(DK_Stting().version_number), 137, 206, 150);
    add_text(this, QStringLiteral("瓦博林特工作室"), 37, 232, 100);
    add_text(this, QStringLiteral("出品"), 137, 232, 150);
    add_text(this, QStringLiteral("Copyright © 瓦博林特工作室  保留所有权利"), 37, 258, 400);

    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    // WA_DeleteOnClose is not set here, so closing hides the window but does not by itself delete
    // it.
    connect(fade_, &QPropertyAnimation::finished, this, &QWidget::close);
    // The fade runs from construction, not from the moment the window is shown.
    fade_->start();
}

QString DK_About::version_text(int version_number)
{
    QString text = QStringLiteral("V");
    for (int divisor = 100000; divisor >= 100; divisor /= 10) {
        text += QString::number(version_number / divisor % 10);
        if (divisor > 100)
            text += QLatin1Char('.');
    }
    return text;
}
