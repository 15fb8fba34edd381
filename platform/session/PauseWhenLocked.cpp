/*
 * Reads the pause-when-locked setting and picks the session lock to match: the D-Bus watcher for
 * this process's logind session, or a lock that is never locked.
 */
#include "platform/session/PauseWhenLocked.h"

#include "platform/session/DBusSessionLock.h"
#include "platform/session/NeverLockedSession.h"

#include <QDBusConnection>
#include <QSettings>

bool pauseWhenLockedEnabled()
{
    const QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
    const QString value = settings.value(QStringLiteral("privacy/pause-when-locked"))
                              .toString()
                              .trimmed()
                              .toLower();
    // Only an explicit off word turns pausing off. A missing key reads as empty and stays on, and
    // " No " matches after trimming and lowering.
    return value != QLatin1String("false") && value != QLatin1String("0")
        && value != QLatin1String("no") && value != QLatin1String("off");
}

std::unique_ptr<SessionLock> createSessionLock()
{
    if (!pauseWhenLockedEnabled())
        return std::make_unique<NeverLockedSession>();
    return std::make_unique<DBusSessionLock>(QDBusConnection::systemBus(),
        QDBusConnection::sessionBus(), qEnvironmentVariable("XDG_SESSION_ID"));
}
