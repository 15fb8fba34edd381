// The screen-cast portal handshake against a portal of the test's own on a private session bus,
// the grabber that opens a cast for each recording, the restore token's store and the check of
// the stream's buffers.

#include "app/AppState.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/TextSearch.h"
#include "platform/capture/CaptureBackend.h"
#include "platform/capture/portal/PipeWireStream.h"
#include "platform/capture/portal/PortalScreenCast.h"
#include "platform/capture/portal/PortalScreenGrabber.h"
#include "platform/capture/portal/RestoreTokenStore.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegConverter.h"
#include "platform/image/TurboJpegDecoder.h"
#include "platform/portal/PortalPaths.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReading.h"

#include "FakePortal.h"
#include "RecordingNotifier.h"

#include <QApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

#include <sys/stat.h>

// Each test builds its own FakePortal on the one private bus, so a portal never outlives its test.
// The token file, though, sits in a directory shared by all tests, so only init() keeps one test's
// token from reaching the next.
class TestPortal : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase. Every FakePortal registers at its address, and every cast and
    // grabber talks through its connection, so the program's real session bus is never touched.
    PrivateSessionBus m_bus;
    // Lives as long as the test object, so files written here stay between test functions unless
    // removed.
    QTemporaryDir m_dir;
    // The "state" directory is not created here. storesTheRestoreToken runs before any test makes
    // it, so its first save has to create the directory itself for QVERIFY(store.save(...)) to
    // pass.
    QString tokenFile() const
    {
        return m_dir.filePath(QStringLiteral("state/portal-restore-token"));
    }
    // Only the issued token differs from the fake's defaults. Tests that pass no Answers get the
    // fake's own token, which is "fake-token" as the later checks show.
    static FakePortal::Answers answersIssuing(const QString& token)
    {
        FakePortal::Answers answers;
        answers.issueToken = token;
        return answers;
    }

private slots:
    // Without a dbus-daemon the whole class stops at this check instead of timing out in every
    // test on calls that reach no bus.
    void initTestCase() { QVERIFY2(m_bus.start(), "no dbus-daemon"); }

    // Every test function starts with no stored token. A test that needs one saves it itself.
    void init() { QFile::remove(tokenFile()); }

    // The unique name loses its leading colon and every dot becomes an underscore, then the token
    // is appended as the last element. For example, ":1.42" with "t1" gives ".../1_42/t1". The
    // second row shows that dots past the first are replaced too (":1.1234.5" gives "1_1234_5").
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

    // The Qt platform plugin alone does not decide the backend. An "xcb" client gets Portal as
    // soon as WAYLAND_DISPLAY or the session type says Wayland, and gets X11 only when neither
    // does. "offscreen" gets None even with both Wayland hints set.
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
        // Compared as int because the expected value sits in an int column. The enum is not
        // registered as a data type.
        QCOMPARE(int(captureBackendFor(platform, waylandDisplay, sessionType)), backend);
    }

    // Shows how the store behaves across its whole life. A missing file loads as a null string, a
    // second save replaces the first token, and drop() leaves nothing to load.
    void storesTheRestoreToken()
    {
        const RestoreTokenStore store(tokenFile());
        QCOMPARE(store.load(), QString());
        QVERIFY(store.save(QStringLiteral("8b7ae3c2-6a9e-4d05-9e5e-3f3f0d5b2c11")));
        QCOMPARE(store.load(), QStringLiteral("8b7ae3c2-6a9e-4d05-9e5e-3f3f0d5b2c11"));
        // Only the user may read what lets this program capture the screen unasked.
        struct stat info { };
        QCOMPARE(::stat(QFile::encodeName(tokenFile()).constData(), &info), 0);
        // The 0777 mask keeps only the permission bits of st_mode and drops the file-type bits, so
        // the comparison with 0600 is exact.
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QVERIFY(store.save(QStringLiteral("another")));
        QCOMPARE(store.load(), QStringLiteral("another"));
        store.drop();
        QCOMPARE(store.load(), QString());
    }

    // Every row is file content that load() must report as no token. This holds even though the
    // file exists and is readable. The last row is 300 identical bytes, more than load accepts.
    void readsNoTokenFromWhatIsNone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray(" \n");
        QTest::newRow("spaces inside") << QByteArray("two words");
        // The literal is split so the hex escape ends after \x01. In one literal, "cd" would be
        // read as more hex digits of the escape. Split, the row is the 5 bytes a, b, 0x01, c, d.
        QTest::newRow("control bytes") << QByteArray("ab\x01"
                                                     "cd");
        QTest::newRow("too long") << QByteArray(300, 'a');
    }

    void readsNoTokenFromWhatIsNone()
    {
        QFETCH(QByteArray, content);
        // The file is written by hand, bypassing the store, so the bytes on disk are exactly the
        // row's. That means the directory has to be made here.
        QVERIFY(QDir().mkpath(QFileInfo(tokenFile()).absolutePath()));
        QFile file(tokenFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(RestoreTokenStore(tokenFile()).load(), QString());
    }

    // Runs a full start without a stored token, then a second start with the token the first one
    // kept. This shows what is offered, what is saved, and when the user may be asked.
    void handshakesAndKeepsTheNewestToken()
    {
        FakePortal portal(m_bus.address(), answersIssuing(QStringLiteral("token-1")));
        QVERIFY(portal.registered());
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        QSignalSpy mayAsk(&cast, &PortalScreenCast::mayAskUser);
        cast.start();
        QVERIFY(ready.wait(5000));
        // ready carries the PipeWire remote's file descriptor first and the node id second. The
        // test owns the descriptor and closes it, or each start would leak one.
        QCOMPARE(ready.first().at(1).toUInt(), FakePortal::kNode);
        ::close(ready.first().at(0).toInt());
        // The handshake's exact order. OpenPipeWireRemote comes only after Start has answered.
        QCOMPARE(portal.calls(),
            (QStringList { "CreateSession", "SelectSources", "Start", "OpenPipeWireRemote" }));
        const QVariantMap select = portal.selectOptions();
        QCOMPARE(select.value("types").toUInt(), 1u);
        QCOMPARE(select.value("persist_mode").toUInt(), 2u);
        QCOMPARE(select.value("cursor_mode").toUInt(), 1u); // hidden, as offered
        // With no token stored, none is offered. That is why mayAskUser fires exactly once below:
        // the portal may show its chooser.
        QVERIFY(!select.contains("restore_token"));
        QCOMPARE(mayAsk.count(), 1);
        // The token from Start's answer is in the file by the time ready is emitted.
        QCOMPARE(store.load(), QStringLiteral("token-1"));

        // The next start offers it, and keeps it when the portal gives it back.
        portal.clearCalls();
        // A new cast object on the same store, so the only link to the first run is the token
        // file.
        PortalScreenCast again(store, m_bus.connection());
        QSignalSpy readyAgain(&again, &PortalScreenCast::ready);
        QSignalSpy mayAskAgain(&again, &PortalScreenCast::mayAskUser);
        again.start();
        QVERIFY(readyAgain.wait(5000));
        ::close(readyAgain.first().at(0).toInt());
        QCOMPARE(
            portal.selectOptions().value("restore_token").toString(), QStringLiteral("token-1"));
        // An offered token means no question to the user, so mayAskUser stays silent.
        QCOMPARE(mayAskAgain.count(), 0);
        QCOMPARE(store.load(), QStringLiteral("token-1"));
    }

    // The KeepToken purpose stops after Start. It emits tokenKept, never ready, and closes the
    // session it made, leaving the cast neither running nor open.
    void keepsATokenAndClosesTheSession()
    {
        FakePortal portal(m_bus.address(), answersIssuing(QStringLiteral("token-1")));
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy kept(&cast, &PortalScreenCast::tokenKept);
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        cast.start(PortalScreenCast::Purpose::KeepToken);
        QVERIFY(kept.wait(5000));
        QCOMPARE(store.load(), QStringLiteral("token-1"));
        // No PipeWire remote: nothing is cast, and the session is closed again.
        QCOMPARE(portal.calls(), (QStringList { "CreateSession", "SelectSources", "Start" }));
        // Retried because the Close call reaches the portal after tokenKept has already been
        // emitted.
        QTRY_COMPARE(portal.closedSessions(), 1);
        QVERIFY(!cast.running());
        QVERIFY(!cast.open());
        QCOMPARE(ready.count(), 0);
    }

    // With a portal reporting version 3, a KeepToken start fails before any call at all. Not even
    // CreateSession is sent, so no session is left to close.
    void asksNothingOfAPortalWithoutTokens()
    {
        FakePortal::Answers answers;
        answers.version = 3;
        FakePortal portal(m_bus.address(), answers);
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy failed(&cast, &PortalScreenCast::failed);
        cast.start(PortalScreenCast::Purpose::KeepToken);
        QVERIFY(failed.wait(5000));
        QVERIFY(portal.calls().isEmpty());
    }

    // A stored token the portal refuses is dropped. SelectSources is then sent again without it,
    // which is why it appears twice in the calls. The user may be asked once, and the token issued
    // afterwards replaces the refused one in the file.
    void dropsARefusedTokenAndAsksAgain()
    {
        FakePortal::Answers answers = answersIssuing(QStringLiteral("fresh"));
        answers.refuseTokens = true;
        FakePortal portal(m_bus.address(), answers);
        const RestoreTokenStore store(tokenFile());
        QVERIFY(store.save(QStringLiteral("not-a-uuid")));
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        QSignalSpy mayAsk(&cast, &PortalScreenCast::mayAskUser);
        cast.start();
        QVERIFY(ready.wait(5000));
        ::close(ready.first().at(0).toInt());
        QCOMPARE(portal.calls(),
            (QStringList { "CreateSession", "SelectSources", "SelectSources", "Start",
                "OpenPipeWireRemote" }));
        QVERIFY(!portal.selectOptions().contains("restore_token"));
        QCOMPARE(mayAsk.count(), 1);
        QCOMPARE(store.load(), QStringLiteral("fresh"));
    }

    // The 300 ms delay on every portal answer gives another bus client time to send a Response
    // first. The cast must ignore it, because its sender is not the portal.
    void takesSignalsOnlyFromThePortal()
    {
        FakePortal::Answers answers;
        answers.responseDelayMs = 300;
        FakePortal portal(m_bus.address(), answers);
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
        QTRY_VERIFY(!portal.lastRequest().isEmpty());
        QDBusMessage response = QDBusMessage::createSignal(portal.lastRequest(),
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // Code 1 followed by an empty results map, the shape of a real Response. Accepted, it
        // would end the start as cancelled and emit failed.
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
        // Gives the forged Closed time to be delivered. Without the wait, the count of 0 would
        // hold even if the cast had accepted the signal.
        QTest::qWait(300);
        QCOMPARE(closed.count(), 0);
        // The portal's own Closed must still get through. This shows the cast is not simply deaf
        // to Closed.
        portal.closeSession();
        QVERIFY(closed.wait(5000));
        // Named connections stay in Qt's registry until disconnected. A later connectToBus with
        // the same name would otherwise get this one back.
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    // Start is answered with code 1 (cancelled). failed is emitted, ready is not, and the session
    // created before Start is closed.
    void failsWhenTheUserCancels()
    {
        FakePortal::Answers answers;
        answers.startResponse = 1;
        FakePortal portal(m_bus.address(), answers);
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy failed(&cast, &PortalScreenCast::failed);
        QSignalSpy ready(&cast, &PortalScreenCast::ready);
        cast.start();
        QVERIFY(failed.wait(5000));
        QCOMPARE(ready.count(), 0);
        QVERIFY(!cast.running());
        // The session it made is closed again.
        QTRY_COMPARE(portal.closedSessions(), 1);
    }

    // No FakePortal is registered on the bus in this test, so the failure comes from finding no
    // portal. The message text is checked.
    void failsWithoutAPortal()
    {
        const RestoreTokenStore store(tokenFile());
        PortalScreenCast cast(store, m_bus.connection());
        QSignalSpy failed(&cast, &PortalScreenCast::failed);
        cast.start();
        QVERIFY(failed.wait(5000));
        QVERIFY(failed.first().at(0).toString().contains(QStringLiteral("no ScreenCast portal")));
    }

    // After the portal closes the session, the same cast object can be started again. The restart
    // opens a new session from CreateSession rather than reusing the closed one.
    void reportsASessionThePortalCloses()
    {
        FakePortal portal(m_bus.address());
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
        portal.clearCalls();
        cast.start();
        // The spy now holds both emissions. The second start's descriptor is the last one, not the
        // first.
        QVERIFY(ready.wait(5000));
        ::close(ready.last().at(0).toInt());
        QCOMPARE(portal.calls().first(), QStringLiteral("CreateSession"));
    }

    // The grabber, as the recorder drives it. The fake portal's PipeWire remote leads nowhere, so
    // no frame ever comes: every grab returns nothing, and what counts is what the portal saw and
    // what the grab says of it.

    void asksAtLaunchOnlyWithoutAToken()
    {
        // No token is stored, so constructing the grabber alone starts a handshake at launch.
        // Nothing calls setRecording here.
        FakePortal portal(m_bus.address());
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        // The user answers once, the token is kept, and the session closed: nothing is shared
        // while the program is idle.
        QTRY_COMPARE(RestoreTokenStore(tokenFile()).load(), QStringLiteral("fake-token"));
        QTRY_COMPARE(portal.closedSessions(), 1);
        QCOMPARE(portal.calls(), (QStringList { "CreateSession", "SelectSources", "Start" }));
        QVERIFY(!portal.selectOptions().contains("restore_token"));

        // The next launch finds the token and asks nothing: the only session is the recording's,
        // offering the token.
        portal.clearCalls();
        // A second grabber stands for the next launch. With a token on disk it sends nothing until
        // recording starts.
        PortalScreenGrabber again(RestoreTokenStore(tokenFile()), m_bus.connection());
        again.setRecording(true);
        QCOMPARE(
            again.grabScreen(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height()).kind,
            ScreenCapture::Kind::Nothing);
        QTRY_COMPARE(portal.calls(),
            (QStringList { "CreateSession", "SelectSources", "Start", "OpenPipeWireRemote" }));
        QCOMPARE(
            portal.selectOptions().value("restore_token").toString(), QStringLiteral("fake-token"));
    }

    // The first pass offers the stored token-1 and the portal issues token-2, which is saved. The
    // second pass must offer token-2, so the newest token is always the one used next.
    void opensTheSessionOnlyWhileRecording()
    {
        FakePortal portal(m_bus.address(), answersIssuing(QStringLiteral("token-2")));
        const RestoreTokenStore store(tokenFile());
        QVERIFY(store.save(QStringLiteral("token-1")));
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        for (const QString& offered : { QStringLiteral("token-1"), QStringLiteral("token-2") }) {
            portal.clearCalls();
            const int closedBefore = portal.closedSessions();
            grabber.setRecording(true);
            QCOMPARE(
                grabber.grabScreen(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height())
                    .kind,
                ScreenCapture::Kind::Nothing);
            QTRY_COMPARE(portal.calls(),
                (QStringList { "CreateSession", "SelectSources", "Start", "OpenPipeWireRemote" }));
            QCOMPARE(portal.selectOptions().value("restore_token").toString(), offered);
            QVERIFY(!portal.session().isEmpty());
            // A second grab in the same recording opens no new session and closes none.
            // closedSessions is unchanged.
            QCOMPARE(
                grabber.grabScreen(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height())
                    .kind,
                ScreenCapture::Kind::Nothing);
            QCOMPARE(portal.closedSessions(), closedBefore);
            // Stopping the recording closes the session, and the fake then holds no session path.
            grabber.setRecording(false);
            QTRY_COMPARE(portal.closedSessions(), closedBefore + 1);
            QVERIFY(portal.session().isEmpty());
        }
        QCOMPARE(store.load(), QStringLiteral("token-2"));
    }

    // Every collaborator of the window except the grabber is either a no-op or backed by a
    // temporary home. Only the grabber's session reacts to the record and play buttons.
    void recorderHandlersOpenAndCloseTheSession()
    {
        FakePortal portal(m_bus.address());
        QVERIFY(RestoreTokenStore(tokenFile()).save(QStringLiteral("token-1")));
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        QTemporaryDir home;
        PathMapping paths(home.path());
        LocalFileSystem files(paths);
        LocalFileFinder finder(paths);
        TurboJpegConverter converter(files);
        TurboJpegDecoder decoder;
        SqliteFrameIndex index(files);
        RecordingNotifier notifier;
        NoEarlierRuns noEarlierRuns;
        NoKeptRuns noKeptRuns;
        NoTextReading noReading;
        NoTextSearch noSearch;
        AppState state;
        RecorderWindow window(state,
            { grabber, converter, files, finder, decoder, index, notifier, noEarlierRuns,
                noKeptRuns, noReading, noSearch });
        // Both buttons are looked up by object name.
        auto* record = window.findChild<QPushButton*>(QStringLiteral("按钮1"));
        auto* play = window.findChild<QPushButton*>(QStringLiteral("按钮2"));

        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY(portal.calls().contains(QStringLiteral("OpenPipeWireRemote")));
        QVERIFY(!portal.session().isEmpty());
        QTest::mouseClick(record, Qt::LeftButton); // stop
        QTRY_COMPARE(portal.closedSessions(), 1);
        // Recording again after a stop opens a new session. That makes two CreateSession calls in
        // total.
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY(!portal.session().isEmpty());
        QCOMPARE(portal.calls().count(QStringLiteral("CreateSession")), 2);

        // The player opens modally; while it is open the session is closed.
        int closedWhilePlaying = -1;
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        // The play click blocks inside the modal player's event loop, so the check has to run from
        // a timer. It waits for the player to appear and for the second session close, or for 5 s
        // to pass. It then records the count and closes the player so mouseClick can return.
        connect(&poll, &QTimer::timeout, [&] {
            QWidget* player = QApplication::activeModalWidget();
            if (!player || (portal.closedSessions() < 2 && clock.elapsed() < 5000))
                return;
            closedWhilePlaying = portal.closedSessions();
            player->close();
            poll.stop();
        });
        poll.start(10);
        QTest::mouseClick(play, Qt::LeftButton);
        // Two closes: the first from the stop, the second from the recording's session ending when
        // playback began.
        QCOMPARE(closedWhilePlaying, 2);
        QVERIFY(portal.session().isEmpty());
    }

    void aRecordingTakesOnTheQuestionAskedAtLaunch()
    {
        FakePortal::Answers answers;
        // The launch handshake is still waiting on the user when recording starts, so the
        // recording has to join that handshake.
        answers.responseDelayMs = 500; // the user takes a moment to answer
        FakePortal portal(m_bus.address(), answers);
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        // Waits until the launch handshake has begun, so setRecording meets a session already in
        // progress.
        QTRY_VERIFY(!portal.calls().isEmpty());
        grabber.setRecording(true);
        // The user has not answered yet: the grab does not wait for it.
        const ScreenCapture capture
            = grabber.grabScreen(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height());
        QCOMPARE(capture.kind, ScreenCapture::Kind::Nothing);
        // NotYet marks a cast still pending, as opposed to SourceGone, where the cast has ended or
        // failed.
        QCOMPARE(capture.problem, ScreenCapture::Problem::NotYet);
        QVERIFY(!portal.calls().contains(QStringLiteral("Start")));
        // Once answered, the same session goes on to cast for this recording.
        QTRY_VERIFY(portal.calls().contains(QStringLiteral("OpenPipeWireRemote")));
        // One CreateSession and no close in between show that the recording kept the launch
        // session instead of replacing it.
        QCOMPARE(portal.calls().count(QStringLiteral("CreateSession")), 1);
        QCOMPARE(portal.closedSessions(), 0);
        QCOMPARE(RestoreTokenStore(tokenFile()).load(), QStringLiteral("fake-token"));
        grabber.setRecording(false);
        QTRY_COMPARE(portal.closedSessions(), 1);
    }

    // A grab never waits for the cast: while it starts, or the desktop asks the user, there is
    // no picture yet; once it failed or ended, its source is gone.
    void neverWaitsForTheCast_data()
    {
        // Each row reaches Start by a different path: a stored token, no token, a version-3
        // portal, or a refused token followed by a second SelectSources. answerStart is false in
        // every row, so Start is never answered.
        QTest::addColumn<uint>("version");
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<bool>("refuseTokens");
        QTest::addColumn<bool>("answerStart");
        QTest::newRow("the cast never starts") << 4u << QStringLiteral("token-1") << false << false;
        QTest::newRow("no token stored") << 4u << QString() << false << false;
        QTest::newRow("a portal without tokens")
            << 3u << QStringLiteral("token-1") << false << false;
        QTest::newRow("a token refused") << 4u << QStringLiteral("not-a-uuid") << true << false;
    }

    void neverWaitsForTheCast()
    {
        QFETCH(uint, version);
        QFETCH(QString, storedToken);
        QFETCH(bool, refuseTokens);
        QFETCH(bool, answerStart);
        FakePortal::Answers answers;
        answers.version = version;
        answers.refuseTokens = refuseTokens;
        answers.answerStart = answerStart; // false: the chooser stays open
        FakePortal portal(m_bus.address(), answers);
        QVERIFY(RestoreTokenStore(tokenFile()).save(storedToken));
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        grabber.setRecording(true);
        // The portal never answers Start: a grab that waited for it would return only at the end
        // of its wait (a recording's first grab used to wait 2 s), with the window frozen.
        QTRY_VERIFY(portal.calls().contains(QStringLiteral("Start")));
        QElapsedTimer clock;
        clock.start();
        const ScreenCapture capture
            = grabber.grabScreen(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height());
        // The elapsed time is printed on failure so a slow grab shows by how much it missed.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(capture.kind, ScreenCapture::Kind::Nothing);
        QCOMPARE(capture.problem, ScreenCapture::Problem::NotYet);
        grabber.setRecording(false);
        // The session closes on stop even though Start was never answered.
        QTRY_VERIFY(portal.session().isEmpty());
    }

    // A cast the user refused ends the recording's source until the next start.
    void aCancelledCastIsASourceGone()
    {
        // Start is answered as cancelled. The failure arrives asynchronously, so the grab is
        // retried until its problem turns from NotYet to SourceGone.
        FakePortal::Answers answers;
        answers.startResponse = 1;
        FakePortal portal(m_bus.address(), answers);
        QVERIFY(RestoreTokenStore(tokenFile()).save(QStringLiteral("token-1")));
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        grabber.setRecording(true);
        QTRY_COMPARE(
            grabber.grabScreen(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height())
                .problem,
            ScreenCapture::Problem::SourceGone);
        grabber.setRecording(false);
    }

    // Rows use 4 by 3 pixels at 16 bytes a row, 48 bytes in all. Stride 0 falls back to 16. Padded
    // rows need 2*24+16 = 64 bytes, and the unpadded last row 2*20+16 = 56. An offset of 80 in a
    // 64-byte buffer becomes 16, and 16+48 fits. An offset of 32 gives 80, which does not.
    void checksTheBufferHoldsTheFrame_data()
    {
        QTest::addColumn<uint>("maxSize");
        QTest::addColumn<uint>("chunkOffset");
        QTest::addColumn<uint>("chunkSize");
        QTest::addColumn<int>("chunkStride");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<qulonglong>("offset");
        QTest::addColumn<qulonglong>("stride");
        // 4 x 3 pixels: rows of 16 bytes.
        QTest::newRow("packed") << 48u << 0u << 48u << 16 << 4 << 3 << true << 0ull << 16ull;
        QTest::newRow("no stride given")
            << 48u << 0u << 48u << 0 << 4 << 3 << true << 0ull << 16ull;
        QTest::newRow("padded rows") << 64u << 0u << 64u << 24 << 4 << 3 << true << 0ull << 24ull;
        QTest::newRow("offset") << 64u << 16u << 48u << 16 << 4 << 3 << true << 16ull << 16ull;
        QTest::newRow("offset past the size wraps")
            << 64u << 80u << 48u << 16 << 4 << 3 << true << 16ull << 16ull;
        QTest::newRow("last row unpadded")
            << 56u << 0u << 56u << 20 << 4 << 3 << true << 0ull << 20ull;
        QTest::newRow("maxsize 0") << 0u << 0u << 48u << 16 << 4 << 3 << false << 0ull << 0ull;
        QTest::newRow("empty chunk") << 48u << 0u << 0u << 16 << 4 << 3 << false << 0ull << 0ull;
        QTest::newRow("chunk short of the frame")
            << 48u << 0u << 32u << 16 << 4 << 3 << false << 0ull << 0ull;
        QTest::newRow("buffer short of the frame")
            << 32u << 0u << 48u << 16 << 4 << 3 << false << 0ull << 0ull;
        QTest::newRow("offset pushes it out")
            << 64u << 32u << 48u << 16 << 4 << 3 << false << 0ull << 0ull;
        QTest::newRow("rows narrower than the width")
            << 48u << 0u << 48u << 12 << 4 << 3 << false << 0ull << 0ull;
        QTest::newRow("negative stride")
            << 48u << 0u << 48u << -16 << 4 << 3 << false << 0ull << 0ull;
        QTest::newRow("no format yet") << 48u << 0u << 48u << 16 << 0 << 0 << false << 0ull << 0ull;
        // Sizes this large would overflow the arithmetic if it were done in 32 bits. The row must
        // still come out unusable.
        QTest::newRow("huge format") << 0xffffffffu << 0u << 0xffffffffu << 0x7fffffff << 0x1fffffff
                                     << 0x7fffffff << false << 0ull << 0ull;
    }

    void checksTheBufferHoldsTheFrame()
    {
        QFETCH(uint, maxSize);
        QFETCH(uint, chunkOffset);
        QFETCH(uint, chunkSize);
        QFETCH(int, chunkStride);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, usable);
        QFETCH(qulonglong, offset);
        QFETCH(qulonglong, stride);
        // A static function, so buffer layouts are checked without any PipeWire stream or portal.
        const auto layout = PipeWireStream::frameLayout(
            maxSize, chunkOffset, chunkSize, chunkStride, width, height);
        QCOMPARE(layout.has_value(), usable);
        // Offset and stride are read only for usable rows. Refused rows carry zeros that are never
        // compared.
        if (usable) {
            QCOMPARE(qulonglong(layout->offset), offset);
            QCOMPARE(qulonglong(layout->stride), stride);
        }
    }

    // A token is stored but no FakePortal is on the bus. The recording's cast fails, and the grab
    // reports SourceGone once that failure has arrived.
    void noPortalCapturesNothing()
    {
        QVERIFY(RestoreTokenStore(tokenFile()).save(QStringLiteral("token-1")));
        PortalScreenGrabber grabber(RestoreTokenStore(tokenFile()), m_bus.connection());
        grabber.setRecording(true);
        QTRY_COMPARE(
            grabber.grabScreen(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height())
                .problem,
            ScreenCapture::Problem::SourceGone);
        grabber.setRecording(false);
    }
};

QTEST_MAIN(TestPortal)
#include "tst_portal.moc"
