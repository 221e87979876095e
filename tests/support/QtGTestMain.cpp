// The main of every test program that needs a Qt application object (codecs, widgets, style sheets, pictures).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>

// Present in sanitizer builds only.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

#ifdef VL_TEST_ENDS_AS_THE_PROGRAM
constexpr bool kEndsAsTheProgram = true;
#else
constexpr bool kEndsAsTheProgram = false;
#endif

int main(int argc, char** argv)
{
    // Test discovery runs without ctest's environment; no test needs a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A test that signed in through the connection library leaves UDT's own threads running, and the loaded
    // libraries' finalizers would run under them: check for leaks now and leave without the finalizers, as the
    // program that answers in such tests does. A program built to end so (a sound it started may still load on
    // Qt's thread) always does.
    if (kEndsAsTheProgram || dlopen("libudt.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        std::fflush(nullptr);
        if (&__lsan_do_leak_check != nullptr)
            __lsan_do_leak_check();
        std::_Exit(result);
    }
    return result;
}
