#pragma once
// What the roads of a forwarded print job share: the program folder's connection and zip libraries, page
// pictures for a job folder, the page count of a printed document and the spool record at the web test peer.

#include "PrivateCupsd.h"
#include "WebPeer.h"

#include "DynamicLibrary.h"
#include "core/facade/SYSTEM_DK.h"

#include <QImage>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <string>
#include <thread>

namespace forwardroad {

inline const SYSTEM_DK& facade()
{
    static const DynamicLibrary module = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    static const SYSTEM_DK binding(module);
    return binding;
}

inline const DynamicLibrary& zip_library()
{
    static const DynamicLibrary module = DynamicLibrary::load(VL_PROGRAM_DIR, "ZLibWrapLib.dll");
    return module;
}

// The job's record at the web test peer once its key holds the wanted value (or the last one seen, after a
// minute).
inline Json::Value wait_for_record(testpeers::WebPeer& web, const std::string& uuid, const char* key,
                                   const Json::Value& wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Json::Value last;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Json::Value& record : web.state().spool()) {
            if (record["uuid"].asString() == uuid)
                last = record;
        }
        if (last[key] == wanted)
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
}

inline void write_page(const QString& path, Qt::GlobalColor colour)
{
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, "BMP");
}

inline int pdf_pages(const std::string& document)
{
    const QString info = QString::fromStdString(cupstest::run("pdfinfo " + document));
    return QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
}

} // namespace forwardroad
