#include "platform/notify/DesktopNotifier.h"

#include "platform/PlatformLog.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("Lumetra屏幕录像");
// The icon's name and the desktop file's name, as installed by packaging/.
const QString kDesktopEntry = QStringLiteral("io.github.lumetra.lumetra");
constexpr uchar kUrgencyNormal = 1;
// The service's own choice of how long a notification stays.
constexpr qint32 kServerTimeout = -1;

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    if (!m_bus.isConnected()) {
        const QString error = m_bus.lastError().message();
        logOnce(QStringLiteral("no bus"),
            QStringLiteral("no session bus") + (error.isEmpty() ? QString() : ": " + error));
        return;
    }
    if (m_answerPending) {
        m_next = Message { summary, body };
        return;
    }
    send({ summary, body });
}

void DesktopNotifier::send(const Message& message)
{
    const QVariantMap hints {
        { QStringLiteral("desktop-entry"), kDesktopEntry },
        { QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal) },
    };
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << kAppName << m_shownId << kDesktopEntry << message.summary << message.body
         << QStringList() << hints << kServerTimeout;
    // A call that fails at once finishes on the next turn of the event loop, as any other.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), &m_calls);
    m_answerPending = true;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
        [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            onAnswer(*finished);
        });
}

void DesktopNotifier::onAnswer(const QDBusPendingCall& call)
{
    m_answerPending = false;
    const QDBusPendingReply<uint> reply = call;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        logOnce(error.name(), error.name() + ": " + error.message());
    } else {
        m_shownId = reply.value();
    }
    if (m_next) {
        const Message next = *std::exchange(m_next, std::nullopt);
        notify(next.summary, next.body);
    }
}

void DesktopNotifier::logOnce(const QString& kind, const QString& reason)
{
    if (m_loggedFailures.contains(kind))
        return;
    m_loggedFailures.insert(kind);
    qCDebug(lcPlatform).noquote() << "desktop notification not shown:" << reason;
}
