/*
 * Stands in where no global key can be had: every take() logs the key and the reason given at
 * construction, and returns false.
 */
#include "platform/session/NoGlobalShortcut.h"

#include "platform/PlatformLog.h"

NoGlobalShortcut::NoGlobalShortcut(QString why)
    : m_why(std::move(why))
{
}

bool NoGlobalShortcut::take(const QKeySequence& key)
{
    qCInfo(lcPlatform).noquote() << "no shortcut" << key.toString(QKeySequence::PortableText)
                                 << "to start and stop recording:" << m_why;
    return false;
}
