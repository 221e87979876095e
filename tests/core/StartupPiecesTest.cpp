#include "core/CrashReporting.h"
#include "core/ProgramStatics.h"
#include "core/StartupSteps.h"

#include <QMutex>
#include <gtest/gtest.h>

TEST(StartupPieces, OnlyTheExactAutostartArgumentCounts)
{
    EXPECT_TRUE(has_autostart_argument({"/opt/Varbolinte", "/autoStart"}));
    EXPECT_TRUE(has_autostart_argument({"/autoStart"})) << "the program path is compared too";
    EXPECT_FALSE(has_autostart_argument({"/opt/Varbolinte", "/autostart"}));
    EXPECT_FALSE(has_autostart_argument({"/opt/Varbolinte", "/autoStart "}));
}

TEST(StartupPieces, MessageFontFallsBackToSongTi)
{
    EXPECT_EQ(message_font_family(""), QStringLiteral("宋体"));
    EXPECT_EQ(message_font_family("  \t "), QStringLiteral("宋体"));
    EXPECT_EQ(message_font_family(" Noto  Sans "), QStringLiteral("Noto Sans"));
}

TEST(StartupPieces, CrashLineHasEightHexDigitsPerValue)
{
    CrashInfo info;
    info.signal_number = 11;
    info.signal_code = 1;
    info.address = 0xdead;
    info.parameter_count = 0;
    EXPECT_EQ(crash_text(info),
              QStringLiteral("异常代码：0000000B  异常标记：00000001  异常地址：0000DEAD  错误类型：00000000  "));
}

TEST(StartupPieces, StaticsAreInPlaceBeforeMain)
{
    EXPECT_EQ(web_base_address.back(), '/');
    EXPECT_EQ(web_base_address + web_path_list_print, web_base_address + "group/list_print/");
    EXPECT_FALSE(vl_cont_module.loaded()) << "no connection library beside the test program";
    EXPECT_EQ(vl_cont_module.symbol("DLL_LoadDll"), nullptr);
    ASSERT_EQ(crash_custom_info.size(), 2u);
    EXPECT_EQ(crash_custom_info[1].second, "3.1.13");
    ASSERT_NE(trace_log_mutex, nullptr);
    EXPECT_TRUE(trace_log_mutex->tryLock());
    trace_log_mutex->unlock();
}
