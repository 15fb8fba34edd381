#pragma once

#include <QString>

// Tells the person at the desktop what they must know while the program's windows say nothing:
// recording no longer gets or writes new pictures, and that it has recovered. One notifier is one
// place on the desktop: each notification replaces the one the same notifier showed before, so
// that the news of a recovery takes the place of the news of the problem.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Returns at once; a notification that cannot be shown is dropped.
    virtual void notify(const QString& summary, const QString& body) = 0;
};
