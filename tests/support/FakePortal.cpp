#include "FakePortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/portal/desktop");

// One stream of Start's results: (u a{sv}).
struct CastStream {
    quint32 node = 0;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const CastStream& stream)
{
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, CastStream& stream)
{
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(CastStream)

PrivateSessionBus::~PrivateSessionBus()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("lumetra-test-bus"));
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

bool PrivateSessionBus::start()
{
    // No service directories: nothing on this bus starts on demand, not even a real portal.
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<busconfig><type>session</type><listen>unix:path=" + QFile::encodeName(socket)
        + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\""
          " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
          "own=\"*\"/></policy></busconfig>");
    file.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config });
    if (!m_daemon.waitForStarted(5000))
        return false;
    m_address = QStringLiteral("unix:path=") + socket;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        if (QFile::exists(socket)) {
            const QDBusConnection bus
                = QDBusConnection::connectToBus(m_address, QStringLiteral("lumetra-test-bus"));
            if (bus.isConnected())
                return true;
            QDBusConnection::disconnectFromBus(QStringLiteral("lumetra-test-bus"));
        }
        ::usleep(20000);
    }
    return false;
}

QDBusConnection PrivateSessionBus::connection() const
{
    return QDBusConnection(QStringLiteral("lumetra-test-bus"));
}

FakePortal::FakePortal(QDBusConnection bus)
    : m_bus(bus)
{
    qDBusRegisterMetaType<CastStream>();
    qDBusRegisterMetaType<QList<CastStream>>();
    m_registered = m_bus.registerVirtualObject(kRoot, this, QDBusConnection::SubPath)
        && m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

FakePortal::~FakePortal()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    m_bus.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
}

QString FakePortal::introspect(const QString& /*path*/) const { return {}; }

void FakePortal::respond(const QDBusMessage& call, const QDBusConnection& connection,
    const QString& handleToken, uint response, const QVariantMap& results)
{
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request
        = kRoot + QStringLiteral("/request/") + sender + QLatin1Char('/') + handleToken;
    lastRequest = request;
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    // The answer comes later, as the signal of the request object.
    QDBusMessage signal = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    QTimer::singleShot(
        responseDelayMs, this, [connection, signal] { QDBusConnection(connection).send(signal); });
}

bool FakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        QVariantMap properties;
        properties.insert(QStringLiteral("version"), 4u);
        properties.insert(QStringLiteral("AvailableSourceTypes"), 7u);
        properties.insert(QStringLiteral("AvailableCursorModes"), 7u);
        connection.send(message.createReply(QVariant::fromValue(properties)));
        return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
        && member == QLatin1String("Close")) {
        ++closedSessions;
        m_session.clear();
        connection.send(message.createReply());
        return true;
    }
    if (message.interface() != QLatin1String("org.freedesktop.portal.ScreenCast"))
        return false;
    calls << member;
    const QVariantMap options
        = arguments.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(arguments.last());
    const QString handleToken = options.value(QStringLiteral("handle_token")).toString();
    if (member == QLatin1String("CreateSession")) {
        m_session = kRoot + QStringLiteral("/session/s") + QString::number(++m_serial);
        respond(message, connection, handleToken, 0,
            { { QStringLiteral("session_handle"), m_session } });
    } else if (member == QLatin1String("SelectSources")) {
        selectOptions = options;
        if (refuseTokens && options.contains(QStringLiteral("restore_token"))) {
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                QStringLiteral("Restore token is not a valid UUID string")));
            return true;
        }
        respond(message, connection, handleToken, 0, {});
    } else if (member == QLatin1String("Start")) {
        CastStream stream;
        stream.node = kNode;
        QVariantMap results;
        results.insert(
            QStringLiteral("streams"), QVariant::fromValue(QList<CastStream> { stream }));
        results.insert(QStringLiteral("restore_token"), issueToken);
        respond(message, connection, handleToken, startResponse,
            startResponse == 0 ? results : QVariantMap());
    } else if (member == QLatin1String("OpenPipeWireRemote")) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
        ::close(fd);
    } else {
        return false;
    }
    return true;
}

void FakePortal::closeSession()
{
    if (m_session.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap();
    m_bus.send(signal);
    m_session.clear();
}
