// The screen-cast portal handshake against a portal of the test's own on a private session bus,
// and the restore token's store.

#include "platform/capture/CaptureBackend.h"
#include "platform/capture/portal/PortalPaths.h"
#include "platform/capture/portal/PortalScreenCast.h"
#include "platform/capture/portal/PortalScreenGrabber.h"
#include "platform/capture/portal/RestoreTokenStore.h"

#include "FakePortal.h"

#include <QDBusMessage>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestPortal : public QObject {
    Q_OBJECT

private:
    PrivateSessionBus m_bus;
    QTemporaryDir m_dir;
    QString tokenFile() const
    {
        return m_dir.filePath(QStringLiteral("state/portal-restore-token"));
    }

private slots:
    void initTestCase() { QVERIFY2(m_bus.start(), "no dbus-daemon"); }

    void init() { QFile::remove(tokenFile()); }

    void computesRequestPaths_data()
    {
        QTest::addColumn<QString>("uniqueName");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("session");
        QTest::newRow("plain") << ":1.42"
                               << "t1"
                               << "/org/freedesktop/portal/desktop/request/1_42/t1"
                               << "/org/freedesktop/portal/desktop/session/1_42/t1";
        QTest::newRow("long name")
            << ":1.1234.5"
            << "lumetra99_3"
            << "/org/freedesktop/portal/desktop/request/1_1234_5/lumetra99_3"
            << "/org/freedesktop/portal/desktop/session/1_1234_5/lumetra99_3";
    }

    void computesRequestPaths()
    {
        QFETCH(QString, uniqueName);
        QFETCH(QString, token);
        QFETCH(QString, request);
        QFETCH(QString, session);
        QCOMPARE(PortalPaths::requestPath(uniqueName, token), request);
        QCOMPARE(PortalPaths::sessionPath(uniqueName, token), session);
    }

    void picksTheCaptureOfTheSession_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<int>("backend");
        QTest::newRow("X11 session") << "xcb"
                                     << ""
                                     << "x11" << int(CaptureBackend::X11);
        QTest::newRow("X11, no session type") << "xcb"
                                              << ""
                                              << "" << int(CaptureBackend::X11);
        QTest::newRow("native Wayland client") << "wayland"
                                               << "wayland-0"
                                               << "wayland" << int(CaptureBackend::Portal);
        QTest::newRow("Wayland with EGL") << "wayland-egl"
                                          << "wayland-0"
                                          << "" << int(CaptureBackend::Portal);
        QTest::newRow("X11 client on XWayland") << "xcb"
                                                << "wayland-0"
                                                << "wayland" << int(CaptureBackend::Portal);
        QTest::newRow("XWayland, session type only") << "xcb"
                                                     << ""
                                                     << "wayland" << int(CaptureBackend::Portal);
        QTest::newRow("offscreen") << "offscreen"
                                   << "wayland-0"
                                   << "wayland" << int(CaptureBackend::None);
    }

    void picksTheCaptureOfTheSession()
    {
        QFETCH(QString, platform);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, sessionType);
        QFETCH(int, backend);
        QCOMPARE(int(captureBackendFor(platform, waylandDisplay, sessionType)), backend);
    }

    void storesTheRestoreToken()
    {
        const RestoreTokenStore store(tokenFile());
        QCOMPARE(store.load(), QString());
        QVERIFY(store.save(QStringLiteral("8b7ae3c2-6a9e-4d05-9e5e-3f3f0d5b2c11")));
        QCOMPARE(store.load(), QStringLiteral("8b7ae3c2-6a9e-4d05-9e5e-3f3f0d5b2c11"));
        // Only the user may read what lets this program capture the screen unasked.
        struct stat info { };
        QCOMPARE(::stat(QFile::encodeName(tokenFile()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QVERIFY(store.save(QStringLiteral("another")));
        QCOMPARE(store.load(), QStringLiteral("another"));
        store.drop();
        QCOMPARE(store.load(), QString());
    }

    void readsNoTokenFromWhatIsNone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray(" \n");
        QTest::newRow("spaces inside") << QByteArray("two words");
        QTest::newRow("control bytes") << QByteArray("ab\x01"
                                                     "cd");
        QTest::newRow("too long") << QByteArray(300, 'a');
    }

    void readsNoTokenFromWhatIsNone()
    {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(QFileInfo(tokenFile()).absolutePath()));
        QFile file(tokenFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(RestoreTokenStore(tokenFile()).load(), QString());
    }

    void handshakesAndKeepsTheNewestToken()
    {
        FakePortal portal(m_bus.connection());
        QVERIFY(portal.registered());
        portal.issueToken = QStringLiteral("token-1");
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        cast.start();
        QVERIFY(ready.wait(5000));
        QCOMPARE(ready.first().at(1).toUInt(), FakePortal::kNode);
        ::close(ready.first().at(0).toInt());
        QCOMPARE(portal.calls,
            (QStringList { "CreateSession", "SelectSources", "Start", "OpenPipeWireRemote" }));
        const QVariantMap select = portal.selectOptions;
        QCOMPARE(select.value("types").toUInt(), 1u);
        QCOMPARE(select.value("persist_mode").toUInt(), 2u);
        QCOMPARE(select.value("cursor_mode").toUInt(), 1u); // hidden, as offered
        QVERIFY(!select.contains("restore_token"));
        QCOMPARE(store.load(), QStringLiteral("token-1"));

        // The next start offers it, and keeps it when the portal gives it back.
        portal.calls.clear();
        portal.issueToken = QStringLiteral("token-1");
        PortalScreenCast again(store, m_bus.connection());
        QSignalSpy readyAgain(&again, &PortalScreenCast::ready);
        again.start();
        QVERIFY(readyAgain.wait(5000));
        ::close(readyAgain.first().at(0).toInt());
        QCOMPARE(portal.selectOptions.value("restore_token").toString(), QStringLiteral("token-1"));
        QCOMPARE(store.load(), QStringLiteral("token-1"));
    }

    void dropsARefusedTokenAndAsksAgain()
    {
        FakePortal portal(m_bus.connection());
        portal.refuseTokens = true;
        portal.issueToken = QStringLiteral("fresh");
        const RestoreTokenStore store(tokenFile());
        QVERIFY(store.save(QStringLiteral("not-a-uuid")));
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        cast.start();
        QVERIFY(ready.wait(5000));
        ::close(ready.first().at(0).toInt());
        QCOMPARE(portal.calls,
            (QStringList { "CreateSession", "SelectSources", "SelectSources", "Start",
                "OpenPipeWireRemote" }));
        QVERIFY(!portal.selectOptions.contains("restore_token"));
        QCOMPARE(store.load(), QStringLiteral("fresh"));
    }

    void takesSignalsOnlyFromThePortal()
    {
        FakePortal portal(m_bus.connection());
        portal.responseDelayMs = 300;
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        QSignalSpy failed(&cast, &PortalScreenCast::failed);
        QSignalSpy closed(&cast, &PortalScreenCast::closed);
        QDBusConnection stranger
            = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("stranger"));
        QVERIFY(stranger.isConnected());
        cast.start();
        // Another client of the bus answers the first request before the portal does: cancelled.
        QTRY_VERIFY(!portal.lastRequest.isEmpty());
        QDBusMessage response = QDBusMessage::createSignal(portal.lastRequest,
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << 1u << QVariantMap();
        QVERIFY(stranger.send(response));
        QVERIFY(ready.wait(5000));
        ::close(ready.first().at(0).toInt());
        QCOMPARE(failed.count(), 0);
        // Nor can it close the session.
        QDBusMessage close = QDBusMessage::createSignal(portal.session(),
            QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        close << QVariantMap();
        QVERIFY(stranger.send(close));
        QTest::qWait(300);
        QCOMPARE(closed.count(), 0);
        portal.closeSession();
        QVERIFY(closed.wait(5000));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    void failsWhenTheUserCancels()
    {
        FakePortal portal(m_bus.connection());
        portal.startResponse = 1;
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy failed(&cast, &PortalScreenCast::failed);
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        cast.start();
        QVERIFY(failed.wait(5000));
        QCOMPARE(ready.count(), 0);
        QVERIFY(!cast.running());
        // The session it made is closed again.
        QTRY_COMPARE(portal.closedSessions, 1);
    }

    void failsWithoutAPortal()
    {
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy failed(&cast, &PortalScreenCast::failed);
        cast.start();
        QVERIFY(failed.wait(5000));
        QVERIFY(failed.first().at(0).toString().contains(QStringLiteral("no ScreenCast portal")));
    }

    void aCastWithoutFramesCapturesNothing()
    {
        // The fake portal's remote leads to no PipeWire: the cast is set up, no frame ever comes.
        FakePortal portal(m_bus.connection());
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        QTRY_COMPARE(portal.calls.size(), 4);
        QTest::qWait(100);
        grabber.setRecording(true);
        QVERIFY(grabber.grabScreen(1250, 960).isEmpty());
        grabber.setRecording(false);
        QVERIFY(grabber.grabScreen(1250, 960).isEmpty());
    }

    void noPortalCapturesNothing()
    {
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        QTest::qWait(200);
        grabber.setRecording(true);
        QVERIFY(grabber.grabScreen(1250, 960).isEmpty());
    }

    void reportsASessionThePortalCloses()
    {
        FakePortal portal(m_bus.connection());
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        QSignalSpy closed(&cast, &PortalScreenCast::closed);
        cast.start();
        QVERIFY(ready.wait(5000));
        ::close(ready.first().at(0).toInt());
        portal.closeSession();
        QVERIFY(closed.wait(5000));
        // And a new start sets everything up again.
        portal.calls.clear();
        cast.start();
        QVERIFY(ready.wait(5000));
        ::close(ready.last().at(0).toInt());
        QCOMPARE(portal.calls.first(), QStringLiteral("CreateSession"));
    }
};

QTEST_GUILESS_MAIN(TestPortal)
#include "tst_portal.moc"
