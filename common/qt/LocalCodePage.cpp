/*
 * Converts text between UTF-8 and GB18030 by way of QString and refuses what does not survive the
 * trip. Both directions take the input up to a NUL or the limit, drop a character the limit split,
 * decode it, then encode it back and compare. An empty input succeeds with an empty result, so
 * only ok tells it from a failure.
 */
#include "qt/LocalCodePage.h"

#include "CodePage.h"

#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"

#include <QString>
#include <QTextCodec>
#include <algorithm>

namespace {

std::string until_nul(const std::string& text, std::size_t limit)
{
    // Without a NUL, find gives npos, the largest value, and the size or the limit decides.
    const std::size_t end = std::min(text.find('\0'), std::min(text.size(), limit));
    return text.substr(0, end);
}

// Drops an incomplete UTF-8 sequence that the input bound cut off.
void trim_cut_utf8(std::string& text, bool was_cut)
{
    // An input that was not cut keeps a broken ending, which the caller's comparison then rejects.
    if (!was_cut || text.empty())
        return;
    std::size_t start = text.size();
    std::size_t steps = 0;
    // Steps back over continuation bytes (10xxxxxx) to reach the lead byte, which tells how many
    // bytes the character needs. For an ending E4 BD, steps is 1 and the width 3, so 2 < 3 drops
    // both bytes; E4 BD A0 is complete and stays.
    while (start > 0 && steps < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++steps;
    }
    if (start == 0)
        return;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    std::size_t width = 1;
    if (lead >= 0xF0)
        width = 4;
    else if (lead >= 0xE0)
        width = 3;
    else if (lead >= 0xC0)
        width = 2;
    if (width > 1 && steps + 1 < width)
        text.resize(start - 1);
}

// Drops a two- or four-byte character that the input bound cut off.
void trim_cut_local(std::string& text, bool was_cut)
{
    if (was_cut)
        text.resize(gb18030_whole_prefix(text, text.size()));
}

void set(bool* ok, bool value)
{
    if (ok != nullptr)
        *ok = value;
}

} // namespace

std::string utf8_to_local(const std::string& utf8, bool* ok)
{
    std::string input = until_nul(utf8, kCodePageInputLimit);
    // Only a text that reaches the limit with more input behind it counts as cut; one ended by an
    // earlier NUL does not.
    trim_cut_utf8(input, input.size() == kCodePageInputLimit && utf8.size() > kCodePageInputLimit);

    const QString wide = QString::fromUtf8(input.data(), static_cast<int>(input.size()));
    // fromUtf8 does not fail on bad bytes but puts replacement characters in their place, so only
    // encoding back shows them. fromRawData copies nothing and relies on input staying alive and
    // unchanged.
    if (wide.toUtf8() != QByteArray::fromRawData(input.data(), static_cast<int>(input.size()))) {
        DebugStream() << QStringLiteral("编码转换异常——1");
        set(ok, false);
        return std::string();
    }
    const QByteArray local = gbk_codec()->fromUnicode(wide);
    if (gbk_codec()->toUnicode(local) != wide) {
        DebugStream() << QStringLiteral("编码转换异常——2");
        set(ok, false);
        return std::string();
    }
    set(ok, true);
    return std::string(local.constData(), static_cast<std::size_t>(local.size()));
}

std::string local_to_utf8(const std::string& local, bool* ok)
{
    std::string input = until_nul(local, kCodePageInputLimit);
    trim_cut_local(input, input.size() == kCodePageInputLimit && local.size() > kCodePageInputLimit);

    const QString wide = gbk_codec()->toUnicode(input.data(), static_cast<int>(input.size()));
    if (gbk_codec()->fromUnicode(wide) != QByteArray::fromRawData(input.data(), static_cast<int>(input.size()))) {
        set(ok, false);
        return std::string();
    }
    set(ok, true);
    const QByteArray utf8 = wide.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}
