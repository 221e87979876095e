#include "toolkit/C_myDelegate.h"

#include "qt/DebugStream.h"

#include <QEvent>
#include <QFontMetrics>
#include <QListView>
#include <QStyle>
#include <QWidget>

C_myDelegate::C_myDelegate(int kind)
    : QStyledItemDelegate(nullptr)
    , kind_(kind)
{
}

QString C_myDelegate::fitted_name(const QString& name, const QFontMetrics& metrics, int room)
{
    if (metrics.horizontalAdvance(name) <= room)
        return name;
    // An extension is what tells the files of one cut name apart; a long "extension" is part of the name.
    constexpr int kLongestExtension = 6;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && name.size() - dot <= kLongestExtension) {
        const QString extension = name.mid(dot);
        const QString stem =
            metrics.elidedText(name.left(dot), Qt::ElideRight, room - metrics.horizontalAdvance(extension));
        // At least one character of the stem before the ellipsis, or the cut says nothing.
        if (stem.size() > 1)
            return stem + extension;
    }
    return metrics.elidedText(name, Qt::ElideRight, room);
}

void C_myDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->decorationPosition != QStyleOptionViewItem::Top ||
        !option->features.testFlag(QStyleOptionViewItem::HasDisplay))
        return;
    option->displayAlignment = (option->displayAlignment & ~Qt::AlignHorizontal_Mask) | Qt::AlignHCenter;
    // The style leaves a margin on each side of the text.
    const QWidget* widget = option->widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    const int margin = style != nullptr ? style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1 : 3;
    // Measuring (no cell yet) takes the name whole.
    if (option->rect.width() > 2 * margin)
        option->text = fitted_name(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
}

void C_myDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Cells of the icon layout touch: two long names would run into each other.
    constexpr int kNameInset = 4;
    if (option.decorationPosition != QStyleOptionViewItem::Top || option.rect.width() <= 4 * kNameInset) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem inset = option;
    inset.rect.adjust(kNameInset, 0, -kNameInset, 0);
    QStyledItemDelegate::paint(painter, inset, index);
}

QSize C_myDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    const auto* view = qobject_cast<const QListView*>(option.widget);
    if (view != nullptr && view->viewMode() == QListView::IconMode && view->gridSize().isValid())
        hint.setWidth(view->gridSize().width());
    return hint;
}

bool C_myDelegate::eventFilter(QObject* object, QEvent* event)
{
    DebugStream().write_qstring(event->type() == QEvent::HoverMove ? QStringLiteral("在它上面")
                                                                    : QStringLiteral("不在它上面"))
        .end_line();
    return QStyledItemDelegate::eventFilter(object, event);
}
