/*
 * Reading stays on unless [search] read-text, trimmed and lowercased, is false, 0, no or off; a
 * missing or empty value leaves it on.
 */
#include "text/ReadTextSetting.h"

#include <QSettings>

bool readTextEnabled()
{
    const QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
    const QString value
        = settings.value(QStringLiteral("search/read-text")).toString().trimmed().toLower();
    return value != QLatin1String("false") && value != QLatin1String("0")
        && value != QLatin1String("no") && value != QLatin1String("off");
}
