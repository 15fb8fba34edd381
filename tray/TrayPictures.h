#pragma once

#include <QIcon>

// The tray's three pictures, drawn here at the sizes panels ask for, so that they need no icon
// theme and no file: a red dot while recording, the dot grey behind a padlock while a locked
// screen pauses recording, a grey ring while idle.
namespace TrayPictures {

QIcon recording();
QIcon pausedByLock();
QIcon idle();

} // namespace TrayPictures
