// The reference: a Qt widget program that writes its mark just before its event loop, as the program rewrites
// its load-time record.
#include <QApplication>
#include <QFile>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(850, 600);
    if (argc > 1) {
        QFile mark(QString::fromLocal8Bit(argv[1]));
        if (mark.open(QIODevice::WriteOnly))
            mark.write("0");
    }
    return app.exec();
}
