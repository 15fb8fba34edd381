#pragma once

#include <QString>

// Object paths that the desktop portal gives its requests and sessions, predictable from the
// caller's unique bus name and the token the caller chose, so that a caller can subscribe to a
// request's Response before making the call.
namespace PortalPaths {

// ":1.42" → "1_42": the unique name without its colon, dots turned into underscores.
QString senderPart(const QString& uniqueName);
QString requestPath(const QString& uniqueName, const QString& handleToken);
QString sessionPath(const QString& uniqueName, const QString& sessionToken);

} // namespace PortalPaths
