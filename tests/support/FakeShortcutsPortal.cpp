#include "FakeShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QPair>

#include <atomic>

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

using Shortcut = QPair<QString, QVariantMap>;
using Shortcuts = QList<Shortcut>;

// ":1.42" → "1_42", as the portal names a caller's requests and sessions.
QString senderPart(QString uniqueName)
{
    uniqueName.remove(0, 1);
    uniqueName.replace(QLatin1Char('.'), QLatin1Char('_'));
    return uniqueName;
}

} // namespace

FakeShortcutsPortal::FakeShortcutsPortal(const QString& busAddress)
    : FakeShortcutsPortal(busAddress, Answers())
{
}

FakeShortcutsPortal::FakeShortcutsPortal(const QString& busAddress, const Answers& answers)
    : m_connectionName([] {
        static std::atomic<int> serial { 0 };
        return QStringLiteral("fake-shortcuts-portal-%1").arg(++serial);
    }())
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
    , m_answers(answers)
{
    // The list's element too: the list is marshalled with the element's signature.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<Shortcuts>();
    m_registered = m_bus.isConnected()
        && m_bus.registerVirtualObject(kRoot, this, QDBusConnection::SubPath)
        && m_bus.registerService(kService);
}

FakeShortcutsPortal::~FakeShortcutsPortal()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QStringList FakeShortcutsPortal::calls() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

QList<FakeShortcutsPortal::Binding> FakeShortcutsPortal::bindings() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bindings;
}

QString FakeShortcutsPortal::session() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_session;
}

QString FakeShortcutsPortal::sessionToken() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionToken;
}

void FakeShortcutsPortal::send(const QString& signal, const QString& session, const QString& id)
{
    QDBusMessage message = QDBusMessage::createSignal(kRoot, kInterface, signal);
    message << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234)
            << QVariantMap();
    m_bus.send(message);
}

void FakeShortcutsPortal::closeSession()
{
    const QString session = this->session();
    QDBusMessage signal = QDBusMessage::createSignal(
        session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap();
    m_bus.send(signal);
}

QString FakeShortcutsPortal::introspect(const QString&) const { return {}; }

void FakeShortcutsPortal::respond(const QDBusMessage& call, const QDBusConnection& connection,
    uint response, const QVariantMap& results)
{
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().constLast());
    const QString request = kRoot + QStringLiteral("/request/") + senderPart(call.service())
        + QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage signal = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    connection.send(signal);
}

bool FakeShortcutsPortal::handleMessage(
    const QDBusMessage& message, const QDBusConnection& connection)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const Answers answers = m_answers;
    const QList<QVariant> arguments = message.arguments();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        lock.unlock();
        if (!answers.offersInterface || arguments.value(0).toString() != kInterface) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                    QStringLiteral("No such interface")));
        } else {
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(answers.version))));
        }
        return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
        && message.member() == QLatin1String("Close")) {
        m_calls << QStringLiteral("Close");
        lock.unlock();
        connection.send(message.createReply());
        return true;
    }
    if (message.interface() != kInterface || !answers.offersInterface)
        return false;
    m_calls << message.member();
    if (message.member() == QLatin1String("CreateSession")) {
        if (answers.refuseCreateCall) {
            lock.unlock();
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                    QStringLiteral("Global shortcuts are not allowed")));
            return true;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(0));
        m_sessionToken = options.value(QStringLiteral("session_handle_token")).toString();
        m_session = kRoot + QStringLiteral("/session/") + senderPart(message.service())
            + QLatin1Char('/') + m_sessionToken;
        const QString session = m_session;
        lock.unlock();
        respond(message, connection, answers.createResponse,
            answers.createResponse == 0
                ? QVariantMap { { QStringLiteral("session_handle"), session } }
                : QVariantMap());
        return true;
    }
    if (message.member() == QLatin1String("BindShortcuts")) {
        const QString session = qdbus_cast<QDBusObjectPath>(arguments.value(0)).path();
        const Shortcuts asked = qdbus_cast<Shortcuts>(arguments.value(1));
        Shortcuts bound;
        for (const auto& [id, properties] : asked) {
            m_bindings.append({ session, id, properties });
            QVariantMap described { { QStringLiteral("description"),
                properties.value(QStringLiteral("description")) } };
            described.insert(QStringLiteral("trigger_description"),
                properties.value(QStringLiteral("preferred_trigger")));
            if (!answers.bindKeepsNone)
                bound.append({ id, described });
        }
        lock.unlock();
        respond(message, connection, answers.bindResponse,
            answers.bindResponse == 0
                ? QVariantMap { { QStringLiteral("shortcuts"), QVariant::fromValue(bound) } }
                : QVariantMap());
        return true;
    }
    return false;
}
