// Widget tests need an application object before the first widget.
#include <QApplication>
#include <QImage>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Test discovery runs without the tests' environment; no screen is needed either way.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The pixel tests rely on the plain-colour stand-ins; the program's own pictures, if linked in too,
    // could shadow them.
    if (QImage(":/images/transmittal_bar.png").pixelColor(0, 0) != QColor(255, 128, 0)) {
        std::fputs("toolkit_tests: the test pictures are not the ones loaded under :/images/\n", stderr);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
