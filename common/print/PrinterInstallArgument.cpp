/*
 * Builds both printer texts by converting between UTF-8 and the 8-bit code page, then replacing or
 * encoding what would disturb the text around them.
 */
#include "print/PrinterInstallArgument.h"

#include "PercentCode.h"
#include "TextHelpers.h"
#include "qt/GbkCodec.h"

#include <algorithm>

std::string printer_key_from_model(const std::string& make_and_model_utf8)
{
    std::string key = to_gbk_bounded(QString::fromStdString(make_and_model_utf8), kBlockSize - 1);
    // Replacing single bytes cannot damage a two-byte GBK character, whose second byte is never
    // below 0x40.
    std::replace(key.begin(), key.end(), ' ', '_');
    return key;
}

std::string printer_install_argument(const std::string& owner_account, const std::string& printer_key, int colour,
                                     const std::string& name, const QString& folder)
{
    const auto field = [](const std::string& local) { return percent_encode(from_gbk(local).toUtf8().toStdString()); };
    // The folder goes in unencoded, as the last part; an empty one becomes "/".
    QString where = folder;
    if (!where.endsWith(QLatin1Char('/')))
        where += QLatin1Char('/');
    return "INSTALL#" + field(owner_account) + "#" + field(printer_key) + "#" + std::to_string(colour) + "#"
        + field(name) + ":" + where.toStdString();
}
