#pragma once

#include <QString>

// The desktop portal's bus name and object, and the interfaces of its requests and sessions.
namespace PortalNames {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

} // namespace PortalNames
