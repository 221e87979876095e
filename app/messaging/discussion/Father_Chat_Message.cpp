/*
 * Turns one discussion line into two HTML blocks, a header with name and time and a body with the
 * text. Both public forms differ only in the styles they hand to html(), which does the escaping.
 */
#include "messaging/discussion/Father_Chat_Message.h"

#include "VersionNumber.h"
#include "core/records/ChatHtml.h"

#include <QTime>

// The time is taken at construction, so a line for an older comment needs set_time() afterwards.
Father_Chat_Message::Father_Chat_Message()
    : version_(kProgramVersionNumber)
    , time_(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString())
{
}

// Each style argument must be a complete opening div tag, because the matching closing tags are
// added here.
QString Father_Chat_Message::html(const QString& header_style, const QString& body_style) const
{
    // A line break typed in the text stays a line break; everything else is shown as typed.
    QString body = escaped_markup(text_);
    // Has to follow the escaping, which would otherwise turn the inserted tag into visible text.
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return header_style + escaped_markup(name_) + QStringLiteral("  ") + escaped_markup(time_)
           + QStringLiteral("</div>") + body_style + body + QStringLiteral("</div>");
}

QString Father_Chat_Message::to_html() const
{
    return html(QStringLiteral("<div style=' border:0; margin-left:2px; margin-bottom: 5px; color:#346545; "
                               "font-size:14px;font-weight:500;'>"),
                QStringLiteral("<div style=' border:0; margin-left:15px; margin-bottom: 8px; "
                               "font-size:14px;font-weight:500; color:#010101;'>"));
}

QString Father_Chat_Message::to_html_last_page() const
{
    return html(QStringLiteral("<div style=' border:0; margin-left:2px; margin-bottom: 5px; color:#3d90fd; "
                               "font-size:12px;font-weight:200;'>"),
                QStringLiteral("<div style=' border:0; margin-left:15px; margin-bottom: 8px; "
                               "font-size:14px;font-weight:500; color:#000000;'>"));
}
