/*
 * Prepares 8-bit chat texts for rich text, either by replacing bytes in place or by converting
 * them from GBK to QString and escaping there. The link field encoder and decoder are inverses and
 * must change together.
 */
#include "core/records/ChatHtml.h"

#include "qt/GbkCodec.h"

#include <QByteArray>

void replace_all(std::string& subject, const std::string& from, const std::string& to)
{
    // An empty search text would match without moving start forward, and the loop would never end.
    if (from.empty())
        return;
    std::string out;
    std::string::size_type start = 0;
    for (std::string::size_type at; (at = subject.find(from, start)) != std::string::npos;
         start = at + from.size()) {
        out.append(subject, start, at - start);
        out += to;
    }
    out.append(subject, start, std::string::npos);
    subject.swap(out);
}

void escape_angle_brackets(std::string& text)
{
    replace_all(text, "<", "&lt;");
    replace_all(text, ">", "&gt;");
}

QString escaped_markup(const std::string& text)
{
    // toHtmlEscaped leaves the apostrophe alone, hence the extra replacement.
    return from_gbk(text).toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QString encode_link_field(const std::string& text)
{
    // Addresses, accounts and instance ids stay readable; everything that could end a field or the
    // attribute is encoded.
    return QString::fromLatin1(from_gbk(text).toUtf8().toPercentEncoding("@|+:/"));
}

std::string decode_link_field(const QString& field)
{
    return to_gbk(QString::fromUtf8(QByteArray::fromPercentEncoding(field.toUtf8())));
}
