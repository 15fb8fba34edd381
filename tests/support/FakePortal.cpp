#include "FakePortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");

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

// Shared by the test's thread and the portal's, under the mutex.
struct FakePortal::State {
    mutable std::mutex mutex;
    Answers answers;
    QStringList calls;
    QVariantMap selectOptions;
    int closedSessions = 0;
    QString lastRequest;
    QString session;
    int serial = 0;
};

// Lives on the portal's thread, which times its answers.
class FakePortal::Responder : public QDBusVirtualObject {
public:
    explicit Responder(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    QString introspect(const QString& /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respond(const QDBusMessage& call, const QDBusConnection& connection,
        const QString& handleToken, uint response, const QVariantMap& results, bool answer);

    std::shared_ptr<State> m_state;
};

void FakePortal::Responder::respond(const QDBusMessage& call, const QDBusConnection& connection,
    const QString& handleToken, uint response, const QVariantMap& results, bool answer)
{
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request
        = kRoot + QStringLiteral("/request/") + sender + QLatin1Char('/') + handleToken;
    int delayMs = 0;
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->lastRequest = request;
        delayMs = m_state->answers.responseDelayMs;
    }
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    if (!answer)
        return;
    // The answer comes later, as the signal of the request object.
    QDBusMessage signal = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    // Timed on the portal's own thread: Qt may deliver the call on its D-Bus thread.
    QMetaObject::invokeMethod(
        this,
        [this, delayMs, connection, signal] {
            QTimer::singleShot(
                delayMs, this, [connection, signal] { QDBusConnection(connection).send(signal); });
        },
        Qt::QueuedConnection);
}

bool FakePortal::Responder::handleMessage(
    const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const Answers answers = m_state->answers;
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        lock.unlock();
        QVariantMap properties;
        properties.insert(QStringLiteral("version"), answers.version);
        properties.insert(QStringLiteral("AvailableSourceTypes"), 7u);
        properties.insert(QStringLiteral("AvailableCursorModes"), 7u);
        connection.send(message.createReply(QVariant::fromValue(properties)));
        return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
        && member == QLatin1String("Close")) {
        ++m_state->closedSessions;
        m_state->session.clear();
        lock.unlock();
        connection.send(message.createReply());
        return true;
    }
    if (message.interface() != QLatin1String("org.freedesktop.portal.ScreenCast"))
        return false;
    m_state->calls << member;
    const QVariantMap options
        = arguments.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(arguments.last());
    const QString handleToken = options.value(QStringLiteral("handle_token")).toString();
    if (member == QLatin1String("CreateSession")) {
        m_state->session
            = kRoot + QStringLiteral("/session/s") + QString::number(++m_state->serial);
        const QString session = m_state->session;
        lock.unlock();
        respond(message, connection, handleToken, 0,
            { { QStringLiteral("session_handle"), session } }, true);
    } else if (member == QLatin1String("SelectSources")) {
        m_state->selectOptions = options;
        lock.unlock();
        if (answers.refuseTokens && options.contains(QStringLiteral("restore_token"))) {
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                QStringLiteral("Restore token is not a valid UUID string")));
            return true;
        }
        respond(message, connection, handleToken, 0, {}, true);
    } else if (member == QLatin1String("Start")) {
        lock.unlock();
        CastStream stream;
        stream.node = kNode;
        QVariantMap results;
        results.insert(
            QStringLiteral("streams"), QVariant::fromValue(QList<CastStream> { stream }));
        if (answers.version >= 4)
            results.insert(QStringLiteral("restore_token"), answers.issueToken);
        respond(message, connection, handleToken, answers.startResponse,
            answers.startResponse == 0 ? results : QVariantMap(), answers.answerStart);
    } else if (member == QLatin1String("OpenPipeWireRemote")) {
        lock.unlock();
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
        ::close(fd);
    } else {
        return false;
    }
    return true;
}

FakePortal::FakePortal(const QString& busAddress)
    : FakePortal(busAddress, Answers())
{
}

FakePortal::FakePortal(const QString& busAddress, const Answers& answers)
    : m_connectionName([] {
        static std::atomic<int> serial { 0 };
        return QStringLiteral("fake-portal-%1").arg(++serial);
    }())
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
    , m_state(std::make_shared<State>())
    , m_responder(std::make_unique<Responder>(m_state))
{
    qDBusRegisterMetaType<CastStream>();
    qDBusRegisterMetaType<QList<CastStream>>();
    m_state->answers = answers;
    // Registered before the move, so that what Qt attaches to the object moves along with it.
    m_registered = m_bus.isConnected()
        && m_bus.registerVirtualObject(kRoot, m_responder.get(), QDBusConnection::SubPath);
    m_responder->moveToThread(&m_thread);
    m_thread.start();
    m_registered = m_registered && m_bus.registerService(kService);
}

FakePortal::~FakePortal()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    m_thread.quit();
    m_thread.wait();
    m_responder.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakePortal::setAnswers(const Answers& answers)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answers = answers;
}

void FakePortal::closeSession()
{
    QString session;
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        session = m_state->session;
        m_state->session.clear();
    }
    if (session.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap();
    m_bus.send(signal);
}

QStringList FakePortal::calls() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
}

void FakePortal::clearCalls()
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->calls.clear();
}

QVariantMap FakePortal::selectOptions() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->selectOptions;
}

int FakePortal::closedSessions() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->closedSessions;
}

QString FakePortal::lastRequest() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->lastRequest;
}

QString FakePortal::session() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->session;
}
