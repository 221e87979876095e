#include "core/CrashReporting.h"

#include "core/ProgramStatics.h"
#include "qt/ErrorLog.h"
#include "qt/GbkCodec.h"

#include <cstdio>
#include <cstdlib>

CrashHandler* crash_handler = nullptr;

void delete_crash_handler()
{
    if (crash_handler != nullptr) {
        delete crash_handler;
        crash_handler = nullptr;
    }
}

void install_crash_handler(const QString& dump_folder)
{
    std::atexit(delete_crash_handler);
    crash_handler = new CrashHandler(dump_folder.toStdString(), minidump_callback, nullptr, crash_custom_info);
}

QString crash_text(const CrashInfo& info)
{
    const auto hex = [](unsigned long long value) {
        return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
    };
    return QStringLiteral("异常代码：") + hex(static_cast<unsigned>(info.signal_number)) + QStringLiteral("  ")
        + QStringLiteral("异常标记：") + hex(static_cast<unsigned>(info.signal_code)) + QStringLiteral("  ")
        + QStringLiteral("异常地址：") + hex(info.address) + QStringLiteral("  ")
        + QStringLiteral("错误类型：") + hex(static_cast<unsigned>(info.parameter_count)) + QStringLiteral("  ");
}

void log_crash_text(const CrashInfo* info)
{
    if (info == nullptr)
        return;
    const std::string text = to_gbk_bounded(crash_text(*info), 1023);
    log_error(0, 1000, 0, 0, text.c_str());
}

bool minidump_callback(const char*, const char*, void*, const CrashInfo* info, bool succeeded)
{
    if (succeeded)
        log_crash_text(info);
    else
        std::printf("dump failed\n");
    std::fflush(stdout);
    return succeeded;
}
