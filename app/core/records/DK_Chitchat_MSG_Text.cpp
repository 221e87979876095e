#include "core/records/DK_Chitchat_MSG_Text.h"

#include "core/records/ChatHtml.h"
#include "qt/GbkCodec.h"

QString DK_Chitchat_MSG_Text::to_history_html() const
{
    // Lines are stored as rendered, so this changes nothing on them; a line from elsewhere gets no markup.
    std::string text = text_;
    escape_angle_brackets(text);
    return QStringLiteral("<div style=' border:0; margin-left:2px; margin-bottom: 5px; color:#3d90fd; font-size:12px;font-weight:200;'>")
           + escaped_markup(nickname_) + QStringLiteral("  ") + escaped_markup(time_text_) + QStringLiteral("</div>")
           + QStringLiteral("<div style=' border:0; margin-left:15px; margin-bottom: 8px; font-size:14px;font-weight:500; color:#000000;'>")
           + from_gbk(text) + QStringLiteral("</div>");
}
