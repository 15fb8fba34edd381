#pragma once

#include <QObject>

// Whether the user's session is locked (its lock screen shows). What shows then is not the user's
// work and is not to be recorded: the recorder pauses while it is, and the tray shows it.
class SessionLock : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isLocked() const = 0;

signals:
    void lockedChanged(bool locked);
};
