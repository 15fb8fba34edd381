#pragma once

class QTimer;

// A positive interval in milliseconds (re)starts the timer at that period; 0 or less stops it.
void setTimerInterval(QTimer& timer, int intervalMs);
