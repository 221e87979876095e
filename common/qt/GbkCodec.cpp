#include "qt/GbkCodec.h"

#include <QTextCodec>

QTextCodec* gbk_codec()
{
    static QTextCodec* const codec = QTextCodec::codecForName("GBK");
    return codec;
}

std::string to_gbk(const QString& text)
{
    const QByteArray bytes = gbk_codec()->fromUnicode(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString from_gbk(const std::string& bytes)
{
    return gbk_codec()->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
}

QString from_gbk(const char* bytes)
{
    return bytes == nullptr ? QString() : gbk_codec()->toUnicode(bytes);
}

std::string to_gbk_bounded(const QString& text, std::size_t max_bytes)
{
    std::string bytes = to_gbk(text);
    if (bytes.size() <= max_bytes)
        return bytes;
    // A GBK lead byte is 0x81..0xFE and always starts a two-byte character; walk to the last whole one.
    std::size_t i = 0;
    while (i < max_bytes) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const std::size_t width = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        if (i + width > max_bytes)
            break;
        i += width;
    }
    bytes.resize(i);
    return bytes;
}
