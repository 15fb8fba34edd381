/*
 * Maps one interval number onto starting or stopping a QTimer.
 */
#include "app/TimerInterval.h"

#include <QTimer>

void setTimerInterval(QTimer& timer, int intervalMs)
{
    if (intervalMs > 0)
        timer.start(intervalMs);
    else
        timer.stop();
}
