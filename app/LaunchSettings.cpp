/*
 * Reads the two launch settings from the per-user QSettings store named lumetra/lumetra. Each
 * function builds its own QSettings, so each call reads the value as it stands at that moment.
 */
#include "app/LaunchSettings.h"

#include <QSettings>

namespace LaunchSettings {

bool startRecording()
{
    // A missing key gives an empty string and so means off, as does any value other than the four
    // spellings below. Case and surrounding spaces are ignored: " TRUE " is on, "2" is off.
    const QString value = QSettings(QStringLiteral("lumetra"), QStringLiteral("lumetra"))
                              .value(QStringLiteral("recording/start-recording"))
                              .toString()
                              .trimmed()
                              .toLower();
    return value == QLatin1String("true") || value == QLatin1String("1")
        || value == QLatin1String("yes") || value == QLatin1String("on");
}

QString toggleRecordingShortcut()
{
    const QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
    const QString key = QStringLiteral("shortcuts/toggle-recording");
    // A key written empty turns the shortcut off; a missing one keeps the default.
    if (!settings.contains(key))
        return kDefaultToggleShortcut;
    // Trimmed, so a value of spaces alone also turns the shortcut off.
    return settings.value(key).toString().trimmed();
}

} // namespace LaunchSettings
