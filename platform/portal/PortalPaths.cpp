#include "platform/portal/PortalPaths.h"

namespace PortalPaths {

QString senderPart(const QString& uniqueName)
{
    QString part = uniqueName;
    if (part.startsWith(QLatin1Char(':')))
        part.remove(0, 1);
    part.replace(QLatin1Char('.'), QLatin1Char('_'));
    return part;
}

QString requestPath(const QString& uniqueName, const QString& handleToken)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + senderPart(uniqueName)
        + QLatin1Char('/') + handleToken;
}

QString sessionPath(const QString& uniqueName, const QString& sessionToken)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/session/") + senderPart(uniqueName)
        + QLatin1Char('/') + sessionToken;
}

} // namespace PortalPaths
