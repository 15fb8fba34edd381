#include "platform/capture/ExcludedWindows.h"

#include <QSettings>

ExcludedWindows::ExcludedWindows(const QString& list)
{
    for (const QString& entry : list.split(QLatin1Char(',')))
        if (const QString trimmed = entry.trimmed(); !trimmed.isEmpty())
            m_entries.append(trimmed);
}

ExcludedWindows ExcludedWindows::fromSettings()
{
    const QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
    const QString key = QStringLiteral("privacy/exclude-windows");
    // QSettings splits an unquoted value with commas into a list: joined again, it is the text.
    const QVariant value = settings.value(key, QString::fromUtf8(kDefaultList));
    const QString text = value.typeId() == QMetaType::QStringList
        ? value.toStringList().join(QLatin1Char(','))
        : value.toString();
    return ExcludedWindows(text);
}

bool ExcludedWindows::matches(
    const QString& instance, const QString& className, const QString& title) const
{
    for (const QString& entry : m_entries) {
        if (entry.compare(instance, Qt::CaseInsensitive) == 0
            || entry.compare(className, Qt::CaseInsensitive) == 0
            || title.contains(entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
