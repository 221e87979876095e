#pragma once
// The splitter of common/TextSplit.h for QString texts: k separators give k + 1 pieces, empty ones kept;
// an empty separator gives the whole text.

#include <QString>
#include <QStringList>

inline QStringList split_text(const QString& text, const QString& separator)
{
    if (separator.isEmpty())
        return QStringList{text};
    return text.split(separator);
}
