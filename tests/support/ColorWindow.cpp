// A window of one colour for the Wayland tests: it shows the first colour and turns to the second
// once a trigger file appears, so that a test can change what the screen shows at a moment of its
// choosing. Usage: lumetra_test_colorwindow COLOUR COLOUR TRIGGER-FILE

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: lumetra_test_colorwindow COLOUR COLOUR TRIGGER-FILE\n");
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("lumetra-test-colour"));
    window.setAutoFillBackground(true);
    auto paint = [&window](const QString& colour) {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(colour));
        window.setPalette(palette);
        window.update();
    };
    paint(arguments[1]);
    window.resize(640, 480);
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFileInfo::exists(arguments[3])) {
            paint(arguments[2]);
            poll.stop();
        }
    });
    poll.start(20);
    return application.exec();
}
