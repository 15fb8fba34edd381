#include "platform/session/PortalGlobalShortcut.h"

#include "platform/PlatformLog.h"
#include "platform/portal/PortalNames.h"
#include "platform/portal/PortalPaths.h"
#include "platform/portal/PortalWatch.h"
#include "platform/session/PortalTrigger.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>
#include <QPair>

#include <unistd.h>
#include <utility>

namespace {

using PortalNames::kPath;
using PortalNames::kService;
const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The shortcut's id in the program's session, and what the desktop shows of it (the tray's item).
const QString kShortcutId = QStringLiteral("toggle-recording");
const QString kDescription = QStringLiteral("开始录像/停止录像");

// BindShortcuts' shortcuts, in and out: a(sa{sv}), an id and its properties.
using Shortcut = QPair<QString, QVariantMap>;
using Shortcuts = QList<Shortcut>;

// The Request's response codes besides 0 (success).
constexpr uint kUserCancelled = 1;

QDBusMessage globalShortcutsCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kGlobalShortcuts, method);
}

} // namespace

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QObject* parent)
    : m_bus(bus)
    , m_watch(new PortalWatch(std::move(bus), this))
{
    setParent(parent);
    connect(m_watch, &PortalWatch::response, this, &PortalGlobalShortcut::onResponse);
    connect(m_watch, &PortalWatch::sessionClosed, this, &PortalGlobalShortcut::onSessionClosed);
    // The list's element too: the list is marshalled with the element's signature.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<Shortcuts>();
}

PortalGlobalShortcut::~PortalGlobalShortcut() { release(); }

QString PortalGlobalShortcut::nextToken()
{
    return QStringLiteral("lumetra%1_shortcut%2").arg(::getpid()).arg(++m_serial);
}

bool PortalGlobalShortcut::take(const QKeySequence& key)
{
    release();
    ++m_attempt;
    m_state = State::Idle;
    if (key.isEmpty())
        return false;
    m_keyText = key.toString(QKeySequence::PortableText);
    m_trigger = PortalTrigger::of(key);
    if (m_trigger.isEmpty()) {
        none(QStringLiteral("the desktop's portal has no name for that key"));
        return false;
    }
    if (!m_bus.isConnected()) {
        none(QStringLiteral("no session bus, so no GlobalShortcuts portal"));
        return false;
    }
    m_state = State::Asking;
    readVersion();
    return true;
}

void PortalGlobalShortcut::none(const QString& why)
{
    qCInfo(lcPlatform).noquote() << "no shortcut" << m_keyText
                                 << "to start and stop recording:" << why;
    release();
    m_state = State::None;
}

void PortalGlobalShortcut::release()
{
    m_watch->unwatchRequest();
    m_watch->closeSession();
    m_bus.disconnect(m_portal, kPath, kGlobalShortcuts, QStringLiteral("Activated"), this,
        SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_portal.clear();
    m_step = Step::Idle;
}

void PortalGlobalShortcut::readVersion()
{
    m_step = Step::Version;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kGlobalShortcuts << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, attempt = m_attempt](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *w;
            if (attempt != m_attempt || m_step != Step::Version)
                return;
            if (reply.isError()) {
                none(QStringLiteral("the desktop offers no GlobalShortcuts portal (%1)")
                         .arg(reply.error().message()));
                return;
            }
            if (reply.value().variant().toUInt() < 1) {
                none(QStringLiteral("the desktop's GlobalShortcuts portal has no version"));
                return;
            }
            // Signals are taken only from the process that answered: another client of the
            // session bus could otherwise answer a request in the portal's place, or press the
            // key. Its unique name also spares Qt asking the bus who owns the portal's name, a
            // call that waits.
            m_portal = w->reply().service();
            m_watch->setSender(m_portal);
            createSession();
        });
}

void PortalGlobalShortcut::callWithRequest(
    const QString& method, QList<QVariant> arguments, QVariantMap options)
{
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    // Subscribed before the call, so that a fast Response is not missed.
    m_watch->watchRequest(PortalPaths::requestPath(m_bus.baseService(), token));
    QDBusMessage call = globalShortcutsCall(method);
    arguments << options;
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, step = m_step, attempt = m_attempt](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (attempt != m_attempt || m_step != step)
                return;
            if (reply.isError()) {
                // A session refused is none to close.
                if (m_step == Step::CreateSession)
                    m_watch->unwatchSession();
                none(QStringLiteral("the desktop's GlobalShortcuts portal refused it (%1: %2)")
                         .arg(reply.error().name(), reply.error().message()));
                return;
            }
            // Older portals answer on a path of their own making.
            if (reply.value().path() != m_watch->requestPath())
                m_watch->watchRequest(reply.value().path());
        });
}

void PortalGlobalShortcut::createSession()
{
    m_step = Step::CreateSession;
    const QString token = nextToken();
    // The session's path is known before the portal answers: a key given back meanwhile closes
    // the session all the same (the portal takes the calls of one caller in order).
    m_watch->watchSession(PortalPaths::sessionPath(m_bus.baseService(), token));
    callWithRequest(
        QStringLiteral("CreateSession"), {}, { { QStringLiteral("session_handle_token"), token } });
}

void PortalGlobalShortcut::bind()
{
    m_step = Step::Bind;
    // Listened to before the binding, so that the bus routes every press the portal sends once it
    // has bound the key.
    m_bus.connect(m_portal, kPath, kGlobalShortcuts, QStringLiteral("Activated"), this,
        SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), kDescription);
    properties.insert(QStringLiteral("preferred_trigger"), m_trigger);
    const Shortcuts shortcuts { { kShortcutId, properties } };
    callWithRequest(QStringLiteral("BindShortcuts"),
        { QVariant::fromValue(QDBusObjectPath(m_watch->sessionPath())),
            QVariant::fromValue(shortcuts), QString() },
        {});
}

void PortalGlobalShortcut::onResponse(uint response, const QVariantMap& results)
{
    m_watch->unwatchRequest();
    switch (m_step) {
    case Step::CreateSession:
        if (response != 0) {
            m_watch->unwatchSession();
            none(QStringLiteral("the desktop refused it a GlobalShortcuts session"));
            return;
        }
        // Sent as a string, used as an object path.
        m_watch->watchSession(results.value(QStringLiteral("session_handle")).toString());
        if (m_watch->sessionPath().isEmpty()) {
            none(QStringLiteral("the desktop's GlobalShortcuts portal gave no session"));
            return;
        }
        bind();
        break;
    case Step::Bind: {
        if (response != 0) {
            none(response == kUserCancelled
                    ? QStringLiteral("the user declined it")
                    : QStringLiteral("the desktop's GlobalShortcuts portal ended the request"));
            return;
        }
        // The shortcuts bound are those the user kept, which may be none.
        const Shortcuts bound = qdbus_cast<Shortcuts>(results.value(QStringLiteral("shortcuts")));
        for (const auto& [id, properties] : bound) {
            if (id != kShortcutId)
                continue;
            m_step = Step::Bound;
            m_state = State::Bound;
            qCDebug(lcPlatform).noquote()
                << "shortcut to start and stop recording bound by the desktop's portal:"
                << properties.value(QStringLiteral("trigger_description")).toString();
            return;
        }
        none(QStringLiteral("the desktop bound no key to it"));
        break;
    }
    default:
        break;
    }
}

void PortalGlobalShortcut::onSessionClosed()
{
    // The portal has closed it, and it is no longer watched: nothing to close on our side.
    if (m_state == State::Bound) {
        qCInfo(lcPlatform).noquote()
            << "the shortcut" << m_keyText << "to start and stop recording is gone: the desktop"
            << "closed its GlobalShortcuts session";
        release();
        m_state = State::None;
        return;
    }
    none(QStringLiteral("the desktop closed its GlobalShortcuts session"));
}

void PortalGlobalShortcut::onActivated(const QDBusObjectPath& session, const QString& shortcutId,
    qulonglong /*timestampMs*/, const QVariantMap& /*options*/)
{
    // The portal says this to every session of the program's; another of them, or another
    // shortcut, is not this key.
    if (m_step != Step::Bound || session.path() != m_watch->sessionPath()
        || shortcutId != kShortcutId)
        return;
    emit pressed();
}
