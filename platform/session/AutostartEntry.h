#pragma once

#include <QByteArray>
#include <QString>

// The program's entry in the desktop's autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart), which starts it at login: there only when the user asks for it
// (lumetra --autostart on, or the tray's "登录时启动").
namespace AutostartEntry {

// $XDG_CONFIG_HOME/autostart/lumetra.desktop, or ~/.config/autostart/lumetra.desktop.
QString path();

// What the entry holds: the program started as from the menu.
QByteArray contents();

// Whether the entry is there. Only reads.
bool present();

// Writes the entry (whole or not at all, mode 0600, in a folder made 0700 where missing, a
// symbolic link in the entry's place replaced, not followed) or removes it; an entry already as
// wanted is success. False, with the cause in the platform log, when that failed.
bool set(bool wanted);

// Why the last set() failed, for a message: empty after a success.
QString lastError();

} // namespace AutostartEntry
