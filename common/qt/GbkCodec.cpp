/*
 * Converts between QString and GB18030 bytes through one codec, looked up on first use and kept
 * for the process.
 */
#include "qt/GbkCodec.h"

#include "CodePage.h"

#include <QTextCodec>

QTextCodec* gbk_codec()
{
    // Qt owns the codec object, so callers must not delete it.
    static QTextCodec* const codec = QTextCodec::codecForName("GB18030");
    return codec;
}

std::string to_gbk(const QString& text)
{
    const QByteArray bytes = gbk_codec()->fromUnicode(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool gbk_holds(const QString& text)
{
    // The codec's canEncode accepts a lone surrogate and writes a substitute for it.
    return gbk_codec()->toUnicode(gbk_codec()->fromUnicode(text)) == text;
}

QString from_gbk(const std::string& bytes)
{
    return gbk_codec()->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
}

QString from_gbk(const char* bytes)
{
    // This form reads up to the NUL, while the std::string form converts the full size, NULs
    // included.
    return bytes == nullptr ? QString() : gbk_codec()->toUnicode(bytes);
}

std::string to_gbk_bounded(const QString& text, std::size_t max_bytes)
{
    std::string bytes = to_gbk(text);
    if (bytes.size() <= max_bytes)
        return bytes;
    // The cut is made on the encoded bytes: three two-byte characters with a limit of 5 keep 4
    // bytes.
    bytes.resize(gb18030_whole_prefix(bytes, max_bytes));
    return bytes;
}
