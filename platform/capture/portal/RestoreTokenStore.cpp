#include "platform/capture/portal/RestoreTokenStore.h"

#include "platform/PlatformLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace {

// Tokens are short printable texts (UUIDs from the portals seen so far).
constexpr qsizetype kMaxTokenLength = 256;

bool plausible(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > kMaxTokenLength)
        return false;
    for (const char ch : token)
        if (ch < 0x21 || ch > 0x7e)
            return false;
    return true;
}

} // namespace

RestoreTokenStore::RestoreTokenStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString RestoreTokenStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/portal-restore-token");
}

QString RestoreTokenStore::load() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray token = file.read(kMaxTokenLength + 2).trimmed();
    if (!plausible(token)) {
        qCDebug(lcPlatform) << "ignoring the stored restore token: it is no token";
        return {};
    }
    return QString::fromLatin1(token);
}

bool RestoreTokenStore::save(const QString& token) const
{
    if (token.isEmpty()) {
        drop();
        return true;
    }
    if (!plausible(token.toLatin1()) || !QDir().mkpath(QFileInfo(m_filePath).absolutePath()))
        return false;
    // Written whole or not at all; readable by the user only, as it lets this program capture the
    // screen without asking.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(token.toLatin1() + '\n');
    return file.commit();
}

void RestoreTokenStore::drop() const { QFile::remove(m_filePath); }
