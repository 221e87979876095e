/*
 * Formats one fixed date and throws the text away, wanted only for the side effect.
 */
#include "qt/DateTexts.h"

#include <QDate>
#include <QString>

void prepare_date_texts()
{
    (void)QDate(2000, 1, 1).toString(QStringLiteral("yyyy-MM-dd"));
}
