// A window for the Wayland tests and benchmark. It shows the first of two looks (a colour such as
// #2060d0, or a picture file) and turns to the second once a trigger file appears, so that a test
// can change what the screen shows at a moment of its choosing; with a period in milliseconds
// after the trigger, it alternates between the two at that period, so that a screen cast keeps
// delivering frames.
// Usage: lumetra_test_colorwindow LOOK LOOK TRIGGER-FILE [PERIOD-MS]

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4 && arguments.size() != 5) {
        std::fprintf(
            stderr, "usage: lumetra_test_colorwindow LOOK LOOK TRIGGER-FILE [PERIOD-MS]\n");
        return 2;
    }
    QLabel window;
    window.setWindowTitle(QStringLiteral("lumetra-test-colour"));
    window.setAutoFillBackground(true);
    window.setScaledContents(true);
    auto show = [&window](const QString& look) {
        if (QFileInfo::exists(look)) {
            window.setPixmap(QPixmap(look));
            return;
        }
        window.clear();
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(look));
        window.setPalette(palette);
    };
    show(arguments[1]);
    window.resize(640, 480);
    window.show();
    const int period = arguments.size() == 5 ? arguments[4].toInt() : 0;
    int shown = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shown == 1 && !QFileInfo::exists(arguments[3]))
            return;
        shown = shown == 1 ? 2 : 1;
        show(arguments[shown]);
        if (period > 0)
            poll.start(period);
        else
            poll.stop();
    });
    poll.start(20);
    return application.exec();
}
