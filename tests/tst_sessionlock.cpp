// The session's lock as the desktop tells it over D-Bus: logind and the screen savers, each a
// service of the test's own on a bus of its own (one stands for the system bus).

#include "platform/session/DBusSessionLock.h"
#include "platform/session/PauseWhenLocked.h"

#include "FakeLogind.h"
#include "FakePortal.h"
#include "FakeScreenSaver.h"
#include "TemporaryHome.h"

#include <QDBusConnection>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Checks how DBusSessionLock learns whether the session is locked, and how a setting turns pausing
// off. Each D-Bus test starts two private daemons, one standing for the system bus and one for the
// session bus, and registers fake logind and screen saver services on them. It then builds the
// lock on the watcher's own connections and waits, with the event loop running, until the lock
// stops asking. After that it checks answered(), isLocked(), the calls each fake received and the
// lockedChanged signals. The Source value names which fake, if any, reports the session locked at
// the start.
enum class Source { None, Logind, Freedesktop, Gnome };

// The watcher's own connections to the test's buses, as the system's and the session's.
struct Buses {
    // The daemons are declared before the connections, so the connections are destroyed first and
    // the daemons after them.
    PrivateSessionBus system;
    PrivateSessionBus session;
    // Built with an empty name, these stay disconnected until start() replaces them.
    QDBusConnection systemConnection { QString() };
    QDBusConnection sessionConnection { QString() };

    bool start()
    {
        // Both daemons must run before either connection is made; returning false here leaves both
        // connections disconnected.
        if (!system.start() || !session.start())
            return false;
        // The names are fixed, so one test's Buses must be destroyed before the next test connects
        // under the same names.
        systemConnection = QDBusConnection::connectToBus(system.address(), "watcher-system");
        sessionConnection = QDBusConnection::connectToBus(session.address(), "watcher-session");
        return systemConnection.isConnected() && sessionConnection.isConnected();
    }
    ~Buses()
    {
        // connectToBus hands back an existing connection of the same name, so both are dropped
        // here and the next Buses connects to its own daemons afresh.
        QDBusConnection::disconnectFromBus("watcher-system");
        QDBusConnection::disconnectFromBus("watcher-session");
    }
};

} // namespace

class TestSessionLock : public QObject {
    Q_OBJECT

    // The settings are the test's own.
    const TemporaryHome m_home;

private slots:
    // [privacy] pause-when-locked: on unless turned off; off, the session is never locked.
    void pausingIsASetting_data()
    {
        QTest::addColumn<QString>("value"); // null: not set
        QTest::addColumn<bool>("pauses");
        // Pausing is on when nothing is set; every written value here other than "true" turns it
        // off, and " Off " shows that the spaces and capitals are part of the value.
        QTest::newRow("not set") << QString() << true;
        QTest::newRow("true") << QStringLiteral("true") << true;
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow(" Off ") << QStringLiteral(" Off ") << false;
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("no") << QStringLiteral("no") << false;
    }
    void pausingIsASetting()
    {
        QFETCH(QString, value);
        QFETCH(bool, pauses);
        {
            // The block's end destroys the QSettings, which writes the change before
            // pauseWhenLockedEnabled() reads it.
            QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
            // The settings file must lie in the temporary home, not the user's.
            QVERIFY(settings.fileName().startsWith(m_home.path()));
            if (value.isNull())
                settings.remove(QStringLiteral("privacy/pause-when-locked"));
            else
                settings.setValue(QStringLiteral("privacy/pause-when-locked"), value);
        }
        QCOMPARE(pauseWhenLockedEnabled(), pauses);
        if (!pauses) {
            // With pausing off, the lock made is not the D-Bus one and reports unlocked.
            const std::unique_ptr<SessionLock> lock = createSessionLock();
            QVERIFY(!qobject_cast<DBusSessionLock*>(lock.get()));
            QVERIFY(!lock->isLocked());
        }
    }

    // Asked at the start: any service that says the session is locked is enough.
    void asksAtTheStart_data()
    {
        QTest::addColumn<Source>("lockedBy");
        QTest::newRow("none") << Source::None;
        QTest::newRow("logind LockedHint") << Source::Logind;
        QTest::newRow("org.freedesktop.ScreenSaver") << Source::Freedesktop;
        QTest::newRow("org.gnome.ScreenSaver") << Source::Gnome;
    }
    void asksAtTheStart()
    {
        QFETCH(Source, lockedBy);
        Buses buses;
        QVERIFY2(buses.start(), "no dbus-daemon");
        // Only the fake named by lockedBy starts locked; logind is told its session is "c7", the
        // id the lock asks for.
        FakeLogind logind(buses.system.address(), QStringLiteral("c7"), lockedBy == Source::Logind);
        FakeScreenSaver freedesktop(buses.session.address(), FakeScreenSaver::Flavour::Freedesktop,
            lockedBy == Source::Freedesktop);
        FakeScreenSaver gnome(
            buses.session.address(), FakeScreenSaver::Flavour::Gnome, lockedBy == Source::Gnome);
        QVERIFY(logind.registered() && freedesktop.registered() && gnome.registered());

        const DBusSessionLock lock(
            buses.systemConnection, buses.sessionConnection, QStringLiteral("c7"));
        // QTRY_VERIFY runs the event loop while it waits, so the services' replies reach the lock.
        QTRY_VERIFY(!lock.asking());
        QVERIFY(lock.answered());
        QCOMPARE(lock.isLocked(), lockedBy != Source::None);
        // logind is asked exactly once, for session c7.
        QCOMPARE(logind.calls, QStringList { QStringLiteral("GetSession c7") });
        // The freedesktop screen saver is only required to have been asked at least once; the
        // GNOME one exactly once.
        QVERIFY(freedesktop.getActiveCalls() >= 1);
        QCOMPARE(gnome.getActiveCalls(), 1);
    }

    // Every way a desktop says it locks and unlocks is followed, once each.
    void followsLockAndUnlock_data()
    {
        using Say = std::function<void(FakeLogind&, FakeScreenSaver&, FakeScreenSaver&, bool)>;
        QTest::addColumn<Say>("say");
        QTest::newRow("logind LockedHint")
            << Say([](FakeLogind& logind, FakeScreenSaver&, FakeScreenSaver&, bool locked) {
                   logind.setLockedHint(locked);
               });
        QTest::newRow("logind LockedHint invalidated")
            << Say([](FakeLogind& logind, FakeScreenSaver&, FakeScreenSaver&, bool locked) {
                   logind.setLockedHint(locked, true);
               });
        QTest::newRow("logind Lock and Unlock")
            << Say([](FakeLogind& logind, FakeScreenSaver&, FakeScreenSaver&, bool locked) {
                   locked ? logind.sendLock() : logind.sendUnlock();
               });
        QTest::newRow("/org/freedesktop/ScreenSaver")
            << Say([](FakeLogind&, FakeScreenSaver& freedesktop, FakeScreenSaver&, bool locked) {
                   freedesktop.setActive(locked, QStringLiteral("/org/freedesktop/ScreenSaver"));
               });
        QTest::newRow("/ScreenSaver")
            << Say([](FakeLogind&, FakeScreenSaver& freedesktop, FakeScreenSaver&, bool locked) {
                   freedesktop.setActive(locked, QStringLiteral("/ScreenSaver"));
               });
        QTest::newRow("org.gnome.ScreenSaver")
            << Say([](FakeLogind&, FakeScreenSaver&, FakeScreenSaver& gnome, bool locked) {
                   gnome.setActive(locked);
               });
    }
    void followsLockAndUnlock()
    {
        using Say = std::function<void(FakeLogind&, FakeScreenSaver&, FakeScreenSaver&, bool)>;
        QFETCH(Say, say);
        Buses buses;
        QVERIFY2(buses.start(), "no dbus-daemon");
        // Nothing starts locked here.
        FakeLogind logind(buses.system.address(), QStringLiteral("c7"));
        FakeScreenSaver freedesktop(buses.session.address(), FakeScreenSaver::Flavour::Freedesktop);
        FakeScreenSaver gnome(buses.session.address(), FakeScreenSaver::Flavour::Gnome);
        QVERIFY(logind.registered() && freedesktop.registered() && gnome.registered());
        // No session id: the session of this process.
        const DBusSessionLock lock(buses.systemConnection, buses.sessionConnection, QString());
        QTRY_VERIFY(!lock.asking());
        // Without an id, the lock asks logind once for the session of its process.
        QCOMPARE(logind.calls, QStringList { QStringLiteral("GetSessionByPID") });
        QVERIFY(!lock.isLocked());
        // The spy is made after the first answers, so it counts only the changes that say()
        // causes.
        QSignalSpy changes(&lock, &SessionLock::lockedChanged);

        // Each row's say() is told to lock and then to unlock, and each must give exactly one
        // lockedChanged with the new state.
        say(logind, freedesktop, gnome, true);
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].toBool(), true);
        QVERIFY(lock.isLocked());
        say(logind, freedesktop, gnome, false);
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(changes[1][0].toBool(), false);
        QVERIFY(!lock.isLocked());
        // Nothing more comes of it.
        QTest::qWait(100);
        QCOMPARE(changes.size(), 2);
    }

    // No bus at all, or buses without any of the services (and a session logind does not know):
    // never locked, and nothing waits.
    void withoutServicesTheSessionIsNeverLocked()
    {
        {
            // Connections under a name that was never connected: nothing is asked, so asking() is
            // already false with no waiting.
            const DBusSessionLock lock(QDBusConnection(QStringLiteral("no-such-connection")),
                QDBusConnection(QStringLiteral("no-such-connection")), QStringLiteral("c7"));
            QVERIFY(!lock.asking());
            QVERIFY(!lock.answered());
            QVERIFY(!lock.isLocked());
        }
        Buses buses;
        QVERIFY2(buses.start(), "no dbus-daemon");
        {
            // The daemons run, but no service is registered on them: the asking ends with no
            // answer.
            const DBusSessionLock lock(
                buses.systemConnection, buses.sessionConnection, QStringLiteral("c7"));
            QTRY_VERIFY(!lock.asking());
            QVERIFY(!lock.answered());
            QVERIFY(!lock.isLocked());
        }
        // logind knows only c7 and starts locked; the lock asks for c8, finds no session, and
        // stays unlocked.
        FakeLogind logind(buses.system.address(), QStringLiteral("c7"), true);
        QVERIFY(logind.registered());
        const DBusSessionLock lock(
            buses.systemConnection, buses.sessionConnection, QStringLiteral("c8"));
        QTRY_VERIFY(!lock.asking());
        QCOMPARE(logind.calls, QStringList { QStringLiteral("GetSession c8") });
        QVERIFY(!lock.answered());
        QVERIFY(!lock.isLocked());
        // A screen saver that comes later is heard.
        QSignalSpy changes(&lock, &SessionLock::lockedChanged);
        // The screen saver is registered after the lock has stopped asking.
        FakeScreenSaver freedesktop(buses.session.address(), FakeScreenSaver::Flavour::Freedesktop);
        QVERIFY(freedesktop.registered());
        freedesktop.setActive(true);
        QTRY_VERIFY(lock.isLocked());
        // Exactly one change comes of it.
        QCOMPARE(changes.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSessionLock)
#include "tst_sessionlock.moc"
