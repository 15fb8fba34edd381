/*
 * Builds the portal's preferred_trigger text from a one-key sequence: the held modifiers in the
 * fixed order CTRL, ALT, SHIFT, LOGO, then the key's keysym name.
 */
#include "platform/session/PortalTrigger.h"

#include "platform/session/KeySymbol.h"

#include <QStringList>

namespace PortalTrigger {

QString of(const QKeySequence& key)
{
    // An empty sequence, or a chord of several keys, gives no trigger.
    if (key.count() != 1)
        return {};
    const QString name = keySymbolOf(key[0].key()).name;
    if (name.isEmpty())
        return {};
    const Qt::KeyboardModifiers modifiers = key[0].keyboardModifiers();
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << name;
    return parts.join(QLatin1Char('+'));
}

} // namespace PortalTrigger
