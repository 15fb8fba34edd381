#include "platform/capture/portal/PortalScreenCast.h"

#include "platform/PlatformLog.h"
#include "platform/portal/PortalNames.h"
#include "platform/portal/PortalPaths.h"
#include "platform/portal/PortalWatch.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr uint kSourceMonitor = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;
// Restore tokens came with version 4 of the interface.
constexpr uint kTokenVersion = 4;

QDBusMessage screenCastCall(const QString& method)
{
    return QDBusMessage::createMethodCall(
        PortalNames::kService, PortalNames::kPath, kScreenCast, method);
}

// The PipeWire node of the first stream in Start's results: a(ua{sv}).
bool firstStreamNode(const QVariant& streams, quint32& node)
{
    if (!streams.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    bool found = false;
    argument.beginArray();
    while (!argument.atEnd()) {
        quint32 id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (!found) {
            node = id;
            found = true;
        }
    }
    argument.endArray();
    return found;
}

} // namespace

PortalScreenCast::PortalScreenCast(
    const RestoreTokenStore& tokens, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_tokens(tokens)
    , m_bus(bus)
    , m_watch(new PortalWatch(std::move(bus), this))
{
    // Signals are taken only from the owner of the portal's name.
    m_watch->setSender(PortalNames::kService);
    connect(m_watch, &PortalWatch::response, this, &PortalScreenCast::onResponse);
    connect(m_watch, &PortalWatch::sessionClosed, this, &PortalScreenCast::onSessionClosed);
}

PortalScreenCast::~PortalScreenCast() { close(); }

QString PortalScreenCast::nextToken()
{
    return QStringLiteral("lumetra%1_%2").arg(::getpid()).arg(++m_serial);
}

void PortalScreenCast::start(Purpose purpose)
{
    m_purpose = purpose;
    if (running())
        return;
    close();
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no session bus"));
        return;
    }
    readProperties();
}

void PortalScreenCast::close()
{
    m_watch->unwatchRequest();
    m_watch->closeSession();
    m_step = Step::Idle;
}

void PortalScreenCast::fail(const QString& reason)
{
    qCDebug(lcPlatform) << "screen cast portal:" << reason;
    close();
    emit failed(reason);
}

void PortalScreenCast::readProperties()
{
    m_step = Step::Properties;
    QDBusMessage call = QDBusMessage::createMethodCall(PortalNames::kService, PortalNames::kPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << kScreenCast;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *w;
        if (m_step != Step::Properties)
            return;
        if (reply.isError()) {
            fail(QStringLiteral("no ScreenCast portal: ") + reply.error().message());
            return;
        }
        const QVariantMap properties = reply.value();
        m_version = properties.value(QStringLiteral("version")).toUInt();
        const uint sources = properties.value(QStringLiteral("AvailableSourceTypes")).toUInt();
        const uint cursors = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
        if ((sources & kSourceMonitor) == 0) {
            fail(QStringLiteral("the portal offers no monitor to cast"));
            return;
        }
        // Asking without a token to keep would ask for nothing: the user answers at the start of
        // the recording instead.
        if (m_purpose == Purpose::KeepToken && m_version < kTokenVersion) {
            fail(QStringLiteral("the portal keeps no restore tokens"));
            return;
        }
        // Without the pointer, as the X11 capture records the screen; with it where the portal
        // offers nothing else.
        m_cursorMode = (cursors & kCursorHidden) ? kCursorHidden
            : (cursors & kCursorEmbedded)        ? kCursorEmbedded
                                                 : 0;
        createSession();
    });
}

void PortalScreenCast::callWithRequest(const QString& method, QList<QVariant> arguments,
    QVariantMap options,
    void (PortalScreenCast::*onRefused)(const QString& errorName, const QString& message))
{
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    // Subscribed before the call, so that a fast Response is not missed.
    m_watch->watchRequest(PortalPaths::requestPath(m_bus.baseService(), token));
    QDBusMessage call = screenCastCall(method);
    arguments << options;
    call.setArguments(arguments);
    const Step step = m_step;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, step, onRefused](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (m_step != step)
                return;
            if (reply.isError()) {
                (this->*onRefused)(reply.error().name(), reply.error().message());
                return;
            }
            // Older portals answer on a path of their own making.
            if (reply.value().path() != m_watch->requestPath())
                m_watch->watchRequest(reply.value().path());
        });
}

void PortalScreenCast::onCallRefused(const QString& errorName, const QString& message)
{
    fail(errorName + QStringLiteral(": ") + message);
}

void PortalScreenCast::onSelectRefused(const QString& errorName, const QString& message)
{
    // A token the portal cannot read fails the call at once (InvalidArgument: "Restore token is
    // not a valid UUID string"): forget it and ask again without.
    if (m_offeredToken) {
        qCDebug(lcPlatform) << "the portal refused the restore token:" << errorName << message;
        m_tokens.drop();
        selectSources(false);
        return;
    }
    onCallRefused(errorName, message);
}

void PortalScreenCast::createSession()
{
    m_step = Step::CreateSession;
    QVariantMap options;
    const QString token = nextToken();
    options.insert(QStringLiteral("session_handle_token"), token);
    // The session's path is known before the portal answers: a recording stopped meanwhile
    // closes the session all the same (the portal takes the calls of one caller in order).
    m_watch->watchSession(PortalPaths::sessionPath(m_bus.baseService(), token));
    callWithRequest(QStringLiteral("CreateSession"), {}, options, &PortalScreenCast::onCallRefused);
}

void PortalScreenCast::selectSources(bool offerToken)
{
    m_step = Step::SelectSources;
    QVariantMap options;
    options.insert(QStringLiteral("types"), kSourceMonitor);
    options.insert(QStringLiteral("multiple"), false);
    if (m_cursorMode != 0)
        options.insert(QStringLiteral("cursor_mode"), m_cursorMode);
    m_offeredToken = false;
    if (m_version >= kTokenVersion) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        const QString token = offerToken ? m_tokens.load() : QString();
        if (!token.isEmpty()) {
            options.insert(QStringLiteral("restore_token"), token);
            m_offeredToken = true;
            qCDebug(lcPlatform) << "offering the stored restore token";
        }
    }
    callWithRequest(QStringLiteral("SelectSources"),
        { QVariant::fromValue(QDBusObjectPath(m_watch->sessionPath())) }, options,
        &PortalScreenCast::onSelectRefused);
    if (!m_offeredToken)
        emit mayAskUser();
}

void PortalScreenCast::startCast()
{
    m_step = Step::Start;
    callWithRequest(QStringLiteral("Start"),
        { QVariant::fromValue(QDBusObjectPath(m_watch->sessionPath())), QString() }, {},
        &PortalScreenCast::onCallRefused);
}

void PortalScreenCast::openRemote()
{
    m_step = Step::OpenRemote;
    QDBusMessage call = screenCastCall(QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(m_watch->sessionPath())) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (m_step != Step::OpenRemote)
            return;
        if (reply.isError() || !reply.value().isValid()) {
            fail(QStringLiteral("no PipeWire remote: ") + reply.error().message());
            return;
        }
        // The reply keeps its descriptor; PipeWire gets a copy of its own.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            fail(QStringLiteral("cannot duplicate the PipeWire remote"));
            return;
        }
        m_step = Step::Open;
        emit ready(fd, m_node);
    });
}

void PortalScreenCast::onResponse(uint response, const QVariantMap& results)
{
    m_watch->unwatchRequest();
    if (response != 0) {
        fail(response == 1 ? QStringLiteral("the user cancelled")
                           : QStringLiteral("the portal ended the request"));
        return;
    }
    switch (m_step) {
    case Step::CreateSession:
        // Sent as a string, used as an object path.
        m_watch->watchSession(results.value(QStringLiteral("session_handle")).toString());
        if (m_watch->sessionPath().isEmpty()) {
            fail(QStringLiteral("no session"));
            return;
        }
        selectSources(true);
        break;
    case Step::SelectSources:
        startCast();
        break;
    case Step::Start: {
        if (!firstStreamNode(results.value(QStringLiteral("streams")), m_node)) {
            fail(QStringLiteral("the cast has no stream"));
            return;
        }
        const QString token = results.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty() && token != m_tokens.load())
            m_tokens.save(token);
        if (m_purpose == Purpose::KeepToken) {
            close();
            emit tokenKept();
            return;
        }
        openRemote();
        break;
    }
    default:
        break;
    }
}

void PortalScreenCast::onSessionClosed()
{
    qCDebug(lcPlatform) << "the portal closed the screen-cast session";
    m_watch->unwatchRequest();
    m_step = Step::Idle;
    emit closed();
}
