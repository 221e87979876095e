/*
 * Finds the labels and buttons of a window whose text does not fit, and returns one readable line
 * for each. clipped_texts picks the candidates and passes them to check_label or check_button,
 * which compare the pixels the text needs with the room inside the widget and append to the shared
 * list. Sizes are read as they stand, so the window must have been laid out before the call.
 */
#include "TextFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>

#include <cmath>

namespace {

QString shown(const QString& text)
{
    QString plain = text;
    if (Qt::mightBeRichText(text)) {
        QTextDocument doc;
        doc.setHtml(text);
        plain = doc.toPlainText();
    }
    // Line breaks and runs of spaces become single spaces and the text stops at 40 characters, so
    // a report stays on one line.
    return plain.simplified().left(40);
}

void check_label(QLabel* label, QStringList& clipped)
{
    const QString text = label->text();
    if (text.trimmed().isEmpty())
        return;
    QRect room = label->contentsRect();
    const int margin = label->margin();
    // The margin goes off on both sides: a contents width of 100 with margin 4 leaves 92. An
    // indent of 10 then leaves 82; a negative indent is Qt's automatic setting and is not
    // subtracted.
    room.adjust(margin, margin, -margin, -margin);
    if (label->indent() > 0)
        room.setWidth(room.width() - label->indent());
    // A label whose parent cuts it off sideways (a column at a list's edge) has only the part that shows.
    const QRect visible = label->visibleRegion().boundingRect();
    // A label 200 wide of which 150 shows loses 50 here. In a window that is not on screen the
    // visible region says nothing, so the full width is kept.
    if (label->isVisible() && !visible.isEmpty() && visible.width() < label->width())
        room.setWidth(room.width() - (label->width() - visible.width()));
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    int needed_width = 0;
    int needed_height = 0;
    if (rich) {
        // Rich text is measured by the label's own layout of it.
        const int frame = label->width() - room.width();
        // heightForWidth answers for the whole label, margins included, so the height outside the
        // room is taken off: label 40, room 32 and answer 50 give 42 needed.
        if (label->wordWrap())
            needed_height = label->heightForWidth(label->width()) - (label->height() - room.height());
        else
            needed_width = label->sizeHint().width() - frame;
    } else {
        const QFontMetrics metrics(label->font());
        if (label->wordWrap()) {
            // Wrapped text takes the room's width as given, so it is the height that can run out.
            needed_height = metrics.boundingRect(room, Qt::TextWordWrap | label->alignment(), text).height();
        } else {
            for (const QString& line : text.split(QLatin1Char('\n')))
                needed_width = std::max(needed_width, metrics.horizontalAdvance(line));
            // Lines are the newlines plus one, so "a\nb" needs two line heights.
            needed_height = metrics.height() * static_cast<int>(text.count(QLatin1Char('\n')) + 1);
        }
    }
    // Width is tested first and height only if the width fits, so a label is reported at most
    // once.
    if (needed_width > room.width())
        clipped << QStringLiteral("%1 '%2' needs %3 px wide, has %4")
                       .arg(QString::fromLatin1(label->metaObject()->className()), shown(text))
                       .arg(needed_width)
                       .arg(room.width());
    else if (needed_height > room.height())
        clipped << QStringLiteral("%1 '%2' needs %3 px high, has %4")
                       .arg(QString::fromLatin1(label->metaObject()->className()), shown(text))
                       .arg(needed_height)
                       .arg(room.height());
}

void check_button(QAbstractButton* button, QStringList& clipped)
{
    const QString text = button->text();
    if (text.trimmed().isEmpty())
        return;
    const QFontMetrics metrics(button->font());
    // The ampersand that marks a shortcut letter takes no room: "&Open" is measured as "Open".
    int needed = metrics.horizontalAdvance(QString(text).remove(QLatin1Char('&')));
    if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) {
        const bool check = qobject_cast<QCheckBox*>(button) != nullptr;
        QStyleOptionButton option;
        option.initFrom(button);
        // The box or dot and its gap share the width with the text: 60 for the text, 16 and 6 from
        // the style need 82.
        needed += button->style()->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                                               &option, button) +
                  button->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing
                                                     : QStyle::PM_RadioButtonLabelSpacing,
                                               &option, button);
    }
    if (needed > button->contentsRect().width())
        clipped << QStringLiteral("%1 '%2' needs %3 px wide, has %4")
                       .arg(QString::fromLatin1(button->metaObject()->className()), shown(text))
                       .arg(needed)
                       .arg(button->contentsRect().width());
}

// Whether a parent between widget and window is fixed at no height or width: such a container never shows, so
// nothing inside it is seen, cut or not.
bool inside_collapsed_parent(const QWidget* widget, const QWidget* window)
{
    // The walk starts at the parent and stops before the window, so neither the widget's own
    // limits nor the window's are looked at.
    for (const QWidget* w = widget->parentWidget(); w != nullptr && w != window; w = w->parentWidget()) {
        if (w->maximumHeight() == 0 || w->maximumWidth() == 0)
            return true;
    }
    return false;
}

} // namespace

QStringList clipped_texts(QWidget* window)
{
    QStringList clipped;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if the window did, so the check also works
        // on a window that is not shown.
        if (!label->isVisibleTo(window) || label->width() <= 0 || inside_collapsed_parent(label, window))
            continue;
        // A label that holds a picture has no text to measure.
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            continue;
        check_label(label, clipped);
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(window) && button->width() > 0 && !inside_collapsed_parent(button, window))
            check_button(button, clipped);
    }
    return clipped;
}
