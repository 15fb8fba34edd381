#pragma once

#include <QKeySequence>
#include <QString>

// A key as the desktop portal's GlobalShortcuts takes it for preferred_trigger: the modifiers
// CTRL, ALT, SHIFT and LOGO and the key's keysym name from xkbcommon (the letter keys in lower
// case, as their unshifted keysym), joined by "+": Ctrl+Alt+R is "CTRL+ALT+r".
namespace PortalTrigger {

// Empty for a key that has no such name here, or for more than one key in a row.
QString of(const QKeySequence& key);

} // namespace PortalTrigger
