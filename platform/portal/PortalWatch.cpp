#include "platform/portal/PortalWatch.h"

#include "platform/portal/PortalNames.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

#include <utility>

PortalWatch::PortalWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

PortalWatch::~PortalWatch()
{
    unwatchRequest();
    unwatchSession();
}

void PortalWatch::watchRequest(const QString& path)
{
    unwatchRequest();
    m_requestPath = path;
    m_requestSender = m_sender;
    m_bus.connect(m_requestSender, m_requestPath, PortalNames::kRequest, QStringLiteral("Response"),
        this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalWatch::unwatchRequest()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(m_requestSender, m_requestPath, PortalNames::kRequest,
        QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

void PortalWatch::watchSession(const QString& path)
{
    unwatchSession();
    m_sessionPath = path;
    m_sessionSender = m_sender;
    if (!m_sessionPath.isEmpty())
        m_bus.connect(m_sessionSender, m_sessionPath, PortalNames::kSession,
            QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
}

void PortalWatch::unwatchSession()
{
    if (m_sessionPath.isEmpty())
        return;
    m_bus.disconnect(m_sessionSender, m_sessionPath, PortalNames::kSession,
        QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
    m_sessionPath.clear();
}

void PortalWatch::closeSession()
{
    if (m_sessionPath.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(
        PortalNames::kService, m_sessionPath, PortalNames::kSession, QStringLiteral("Close")));
    unwatchSession();
}

void PortalWatch::onResponse(uint response, const QVariantMap& results)
{
    emit this->response(response, results);
}

void PortalWatch::onClosed(const QVariantMap& /*details*/)
{
    // The portal has closed it: nothing to close on our side.
    unwatchSession();
    emit sessionClosed();
}
