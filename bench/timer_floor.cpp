// The floor under a still tick (bench/run.sh, section 1c): a window of the recorder's size whose
// timer fires every 300 ms, as the recorder's does, and does nothing. What it costs is what any
// Qt program pays to wake at that period; a still tick's own work is the rest.
#include "app/TimerInterval.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bench timer floor"));
    window.setGeometry(50, 50, 170, 70);
    window.show();
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    setTimerInterval(timer, 300);
    return QApplication::exec();
}
