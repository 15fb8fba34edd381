#pragma once

#include <QString>

// What ~/.config/lumetra/lumetra.conf says of the program's start:
//   [recording] start-recording=true   records from the launch on, as a click on 按钮1 (off unless
//                                       it says true);
//   [shortcuts] toggle-recording=…     the key that starts and stops recording from anywhere
//                                       (Ctrl+Alt+R unless set; empty: none).
namespace LaunchSettings {

inline const QString kDefaultToggleShortcut = QStringLiteral("Ctrl+Alt+R");

bool startRecording();
QString toggleRecordingShortcut();

} // namespace LaunchSettings
