/*
 * Turns a chat message into archive text and back, and renders it as HTML for the chat pane.
 * Saving and loading share the record's serialize, which also clears the flag. Rendering works on
 * the GBK text in the message itself, replacing it with the escaped or notice form, and decodes it
 * only when the page is put together. Save or copy a message before rendering it if the text as
 * sent is still needed.
 */
#include "core/records/dk_Chitchat_MSG.h"

#include "archive/ArchiveFiles.h"
#include "core/records/FileShareMsgDataModel.h"
#include "core/records/ChatHtml.h"
#include "qt/GbkCodec.h"

std::string dk_Chitchat_MSG::save()
{
    return archive_to_text([this](ArchiveOut& ar) { ar << *this; });
}

bool dk_Chitchat_MSG::load(const std::string& text)
{
    // Reads straight into this message, so a failure part way can leave the earlier fields already
    // replaced.
    return read_archive_text(text, [this](ArchiveIn& ar) { ar >> *this; });
}

bool dk_Chitchat_MSG::fits_in_block() const
{
    // Measured on a copy because save() is not const and clears the flag.
    dk_Chitchat_MSG copy(*this);
    return copy.save().size() <= kMaxArchiveBytes;
}

namespace {

// Gives only the opening tag; to_html closes the paragraph. Kinds without a case get the dark
// colour of chat text.
QString body_tag(int kind)
{
    switch (kind) {
    case dk_Chitchat_MSG::ChatText:
        return QStringLiteral("<p style=' border:0;  margin-bottom: 5px; font-size:14px;font-weight:500; color:#010101;'>");
    case dk_Chitchat_MSG::ShareNotice:
        return QStringLiteral("<p style=' border:0;  margin-bottom: 0px; font-size:14px;font-weight:500; color:#ff0000;'>");
    case dk_Chitchat_MSG::ShareNoticeExtra:
        return QStringLiteral("<p style=' border:0;  margin-bottom: 5px; font-size:14px;font-weight:500; color:#ff0000;'>");
    default:
        return QStringLiteral("<p style=' border:0;  margin-bottom: 4px; font-size:14px;font-weight:500; color:#010101;'>");
    }
}

} // namespace

QString dk_Chitchat_MSG::to_html(bool own)
{
    // The notice model is read from the text as sent: escaping first would change the lengths it declares.
    const std::string as_sent = text_;
    // Works on GBK bytes before decoding: no second byte of a GBK character equals an angle
    // bracket, so no character is split.
    escape_angle_brackets(text_);
    const std::string link_instance = own ? sender_instance_id_ : receiver_instance_id_;
    const std::string link_ip = own ? sender_ip_ : receiver_ip_;

    QString link_line;
    if (kind_ == ShareNotice) {
        FileShareMsgDataModel model;
        // Needs the archive text as sent. A second to_html call on the same notice would find the
        // notice line here instead.
        model.from_archive_text(as_sent);
        text_ = model.notice();
        escape_angle_brackets(text_);
        // Other notice kinds show their line alone, as link_line stays empty.
        if (model.kind() == FileShareMsgDataModel::Created || model.kind() == FileShareMsgDataModel::RightChanged) {
            const QString hash = QStringLiteral("#");
            link_line = QStringLiteral("<p><table border='0'><tr><td width='20'></td><td><a href='dowm#")
                        + encode_link_field(model.text1()) + hash + encode_link_field(link_instance) + hash
                        + encode_link_field(link_ip) + hash + encode_link_field(model.account()) + hash
                        + encode_link_field(model.text5())
                        + QStringLiteral("'>下载</a></td><td width='40'>  </td><td><a href='open#")
                        + QStringLiteral("'>打开共享</a></td></tr></table></p>");
        }
    }

    const QString header = (own ? QStringLiteral("<p style=' border:0;margin-bottom: 4px; color:#211696; font-size:14px;font-weight:500;'>")
                                : QStringLiteral("<p style=' border:0;margin-bottom: 4px; color:#346545; font-size:14px;font-weight:500;'>"))
                           + escaped_markup(sender_nickname_) + QStringLiteral("  ") + escaped_markup(time_text_)
                           + QStringLiteral("</p>");
    return QStringLiteral("<table border='0'><tr><td width='2'></td><td>") + header
           + QStringLiteral("</td></tr></table>") + QStringLiteral("<table border='0'><tr><td width='15'></td><td>")
           + body_tag(kind_) + from_gbk(text_) + QStringLiteral("</p>") + link_line
           + QStringLiteral("</td></tr></table>");
}
