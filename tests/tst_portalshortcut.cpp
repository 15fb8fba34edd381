// The key that starts and stops recording, on Wayland: bound through the desktop portal's
// GlobalShortcuts, a portal of the test's own on a session bus of its own, and pressed by the
// portal's Activated signal; and no key, said once in the log, wherever the desktop gives none.

#include "app/LaunchSettings.h"
#include "platform/session/GlobalShortcut.h"
#include "platform/session/PortalGlobalShortcut.h"
#include "platform/session/PortalTrigger.h"

#include "FakePortal.h"
#include "FakeShortcutsPortal.h"
#include "TemporaryHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace {

const QString kClient = QStringLiteral("shortcut-client");
const QString kImpostor = QStringLiteral("shortcut-impostor");

// The platform log's lines about the shortcut, while one of these lives.
class ShortcutLog {
public:
    ShortcutLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&ShortcutLog::keep);
    }
    ~ShortcutLog() { qInstallMessageHandler(m_previous); }
    ShortcutLog(const ShortcutLog&) = delete;
    ShortcutLog& operator=(const ShortcutLog&) = delete;

    static QStringList lines() { return s_lines; }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtInfoMsg && qstrcmp(context.category, "lumetra.platform") == 0
            && text.contains(QLatin1String("shortcut")))
            s_lines << text;
    }

    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

enum class Refusal {
    NoPortal, // nothing owns the portal's name
    NoInterface, // a portal without GlobalShortcuts
    NoVersion,
    CreateCallFails,
    SessionRefused,
    UserDeclines,
    NoKeyBound,
    ClosedLater, // bound, then the desktop closes the session
};

} // namespace

Q_DECLARE_METATYPE(Refusal)

class TestPortalShortcut : public QObject {
    Q_OBJECT

    // The settings are the test's own.
    const TemporaryHome m_home;
    PrivateSessionBus m_bus;

    QDBusConnection client() const { return QDBusConnection(kClient); }

    void writeSetting(const std::optional<QString>& keys)
    {
        QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
        QVERIFY(settings.fileName().startsWith(m_home.path()));
        if (keys)
            settings.setValue(QStringLiteral("shortcuts/toggle-recording"), *keys);
        else
            settings.remove(QStringLiteral("shortcuts/toggle-recording"));
    }

    // Until the portal has taken every message the client sent before: the bus keeps one
    // sender's messages in order.
    static void settle(const QDBusConnection& connection)
    {
        QDBusMessage ping
            = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        const QDBusPendingCall call = connection.asyncCall(ping);
        QTRY_VERIFY(call.isFinished());
    }

    // A shortcut bound to Ctrl+Alt+R by the portal.
    static void bindDefault(PortalGlobalShortcut& shortcut, const FakeShortcutsPortal& portal)
    {
        QVERIFY(shortcut.take(QKeySequence(QStringLiteral("Ctrl+Alt+R"))));
        QTRY_COMPARE(shortcut.state(), PortalGlobalShortcut::State::Bound);
        QCOMPARE(portal.bindings().size(), 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), "no dbus-daemon");
        QVERIFY(QDBusConnection::connectToBus(m_bus.address(), kClient).isConnected());
        QVERIFY(QDBusConnection::connectToBus(m_bus.address(), kImpostor).isConnected());
        // The session bus of the program (QDBusConnection::sessionBus()) is this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(kClient);
        QDBusConnection::disconnectFromBus(kImpostor);
    }

    // The key in the words of the portal's trigger: modifiers, then xkbcommon's keysym name.
    void triggerNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("Ctrl+Alt+R") << "Ctrl+Alt+R"
                                    << "CTRL+ALT+r";
        QTest::newRow("Ctrl+Shift+F9") << "Ctrl+Shift+F9"
                                       << "CTRL+SHIFT+F9";
        QTest::newRow("Meta+Print") << "Meta+Print"
                                    << "LOGO+Print";
        QTest::newRow("Alt+PgDown") << "Alt+PgDown"
                                    << "ALT+Page_Down";
        QTest::newRow("Ctrl+,") << "Ctrl+,"
                                << "CTRL+comma";
        QTest::newRow("Ctrl+7") << "Ctrl+7"
                                << "CTRL+7";
        QTest::newRow("Ctrl+[") << "Ctrl+["
                                << "CTRL+bracketleft";
        QTest::newRow("Alt+~") << "Alt+~"
                               << "ALT+asciitilde";
        QTest::newRow("Ctrl+Space") << "Ctrl+Space"
                                    << "CTRL+space";
        QTest::newRow("Ctrl+@") << "Ctrl+@"
                                << "CTRL+at";
        QTest::newRow("F35") << "F35"
                             << "F35";
        // No name here, or two keys in a row: no trigger.
        QTest::newRow("Ctrl+Tab") << "Ctrl+Tab" << QString();
        QTest::newRow("Ctrl+A, B") << "Ctrl+A, B" << QString();
    }
    void triggerNames()
    {
        QFETCH(QString, key);
        QFETCH(QString, trigger);
        const QKeySequence sequence(key, QKeySequence::PortableText);
        QVERIFY(!sequence.isEmpty());
        QCOMPARE(PortalTrigger::of(sequence), trigger);
    }

    // The key of the settings (Ctrl+Alt+R where none is set) is asked of the portal as the
    // preferred trigger of one shortcut in a session of the program's own; nothing is logged.
    void bindsTheConfiguredTrigger_data()
    {
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("not set") << std::optional<QString>() << "CTRL+ALT+r";
        QTest::newRow("Ctrl+Shift+F9")
            << std::optional<QString>(QStringLiteral("Ctrl+Shift+F9")) << "CTRL+SHIFT+F9";
        QTest::newRow("Meta+Alt+Home")
            << std::optional<QString>(QStringLiteral("Meta+Alt+Home")) << "ALT+LOGO+Home";
    }
    void bindsTheConfiguredTrigger()
    {
        QFETCH(std::optional<QString>, setting);
        QFETCH(QString, trigger);
        writeSetting(setting);
        FakeShortcutsPortal portal(m_bus.address());
        QVERIFY(portal.registered());
        const ShortcutLog log;

        auto shortcut = std::make_unique<PortalGlobalShortcut>(client());
        QVERIFY(shortcut->take(
            QKeySequence(LaunchSettings::toggleRecordingShortcut(), QKeySequence::PortableText)));
        QTRY_COMPARE(shortcut->state(), PortalGlobalShortcut::State::Bound);
        QCOMPARE(portal.calls(),
            QStringList({ QStringLiteral("CreateSession"), QStringLiteral("BindShortcuts") }));
        // The session is on the path its token names, and the one the shortcut is bound in.
        QVERIFY(!portal.sessionToken().isEmpty());
        QVERIFY(portal.session().endsWith(QLatin1Char('/') + portal.sessionToken()));
        const QList<FakeShortcutsPortal::Binding> bindings = portal.bindings();
        QCOMPARE(bindings.size(), 1);
        QCOMPARE(bindings[0].session, portal.session());
        QVERIFY(!bindings[0].id.isEmpty());
        QCOMPARE(
            bindings[0].properties.value(QStringLiteral("preferred_trigger")).toString(), trigger);
        QVERIFY(!bindings[0].properties.value(QStringLiteral("description")).toString().isEmpty());
        QCOMPARE(log.lines(), QStringList());

        // Given back at the program's end: the session is closed.
        shortcut.reset();
        QTRY_COMPARE(portal.calls().size(), 3);
        QCOMPARE(portal.calls().constLast(), QStringLiteral("Close"));
    }

    // On Wayland the program asks the portal on the session bus; elsewhere (but X11) it has none.
    void chosenForWayland()
    {
        FakeShortcutsPortal portal(m_bus.address());
        QVERIFY(portal.registered());
        const std::unique_ptr<GlobalShortcut> shortcut
            = GlobalShortcut::forPlatform(QStringLiteral("wayland"));
        auto* viaPortal = qobject_cast<PortalGlobalShortcut*>(shortcut.get());
        QVERIFY(viaPortal);
        QVERIFY(shortcut->take(QKeySequence(QStringLiteral("Ctrl+Alt+R"))));
        QTRY_COMPARE(viaPortal->state(), PortalGlobalShortcut::State::Bound);
        QCOMPARE(portal.bindings().size(), 1);
        QVERIFY(!qobject_cast<PortalGlobalShortcut*>(
            GlobalShortcut::forPlatform(QStringLiteral("offscreen")).get()));
    }

    // Each Activated of the program's shortcut in its session is one press; another shortcut,
    // another session, a release, or the same signal from another client of the bus is none.
    void activatedPressesOnce()
    {
        FakeShortcutsPortal portal(m_bus.address());
        QVERIFY(portal.registered());
        PortalGlobalShortcut shortcut(client());
        bindDefault(shortcut, portal);
        const QString id = portal.bindings()[0].id;
        const QString session = portal.session();
        QSignalSpy presses(&shortcut, &GlobalShortcut::pressed);
        // What main does with a press: recording starts, and the next press stops it.
        bool recording = false;
        connect(
            &shortcut, &GlobalShortcut::pressed, this, [&recording] { recording = !recording; });

        portal.send(QStringLiteral("Activated"), session, id);
        QTRY_COMPARE(presses.size(), 1);
        QVERIFY(recording);
        portal.send(QStringLiteral("Deactivated"), session, id);
        portal.send(QStringLiteral("Activated"), session, QStringLiteral("something-else"));
        portal.send(QStringLiteral("Activated"), session + QStringLiteral("x"), id);
        QDBusMessage forged = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
        forged << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1)
               << QVariantMap();
        QVERIFY(QDBusConnection(kImpostor).send(forged));
        // The forged signal is with the bus before the portal's next one.
        settle(QDBusConnection(kImpostor));
        portal.send(QStringLiteral("Activated"), session, id);
        QTRY_COMPARE(presses.size(), 2);
        QVERIFY(!recording);
        portal.send(QStringLiteral("Activated"), session, id);
        QTRY_COMPARE(presses.size(), 3);
        // Nothing more comes after the last.
        settle(client());
        QTest::qWait(50);
        QCOMPARE(presses.size(), 3);
        QVERIFY(recording);
    }

    // Wherever the desktop gives no key, there is none: one line in the log, no press, and the
    // program goes on.
    void noShortcutWhereTheDesktopGivesNone_data()
    {
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("says");
        const QStringList none;
        const QStringList create { QStringLiteral("CreateSession") };
        const QStringList bind { QStringLiteral("CreateSession"), QStringLiteral("BindShortcuts") };
        // A session the desktop gave and bound nothing in is closed again.
        const QStringList bindAndClose = bind + QStringList { QStringLiteral("Close") };
        QTest::newRow("no portal") << Refusal::NoPortal << none << "no GlobalShortcuts portal";
        QTest::newRow("no GlobalShortcuts")
            << Refusal::NoInterface << none << "no GlobalShortcuts portal";
        QTest::newRow("version 0") << Refusal::NoVersion << none << "has no version";
        QTest::newRow("CreateSession fails") << Refusal::CreateCallFails << create << "refused it";
        QTest::newRow("session refused")
            << Refusal::SessionRefused << create << "refused it a GlobalShortcuts session";
        QTest::newRow("user declines")
            << Refusal::UserDeclines << bindAndClose << "the user declined it";
        QTest::newRow("no key bound") << Refusal::NoKeyBound << bindAndClose << "bound no key";
        QTest::newRow("session closed later")
            << Refusal::ClosedLater << bind << "closed its GlobalShortcuts session";
    }
    void noShortcutWhereTheDesktopGivesNone()
    {
        QFETCH(Refusal, refusal);
        QFETCH(QStringList, calls);
        QFETCH(QString, says);
        FakeShortcutsPortal::Answers answers;
        answers.offersInterface = refusal != Refusal::NoInterface;
        answers.version = refusal == Refusal::NoVersion ? 0 : 1;
        answers.refuseCreateCall = refusal == Refusal::CreateCallFails;
        answers.createResponse = refusal == Refusal::SessionRefused ? 2 : 0;
        answers.bindResponse = refusal == Refusal::UserDeclines ? 1 : 0;
        answers.bindKeepsNone = refusal == Refusal::NoKeyBound;
        std::unique_ptr<FakeShortcutsPortal> portal;
        if (refusal != Refusal::NoPortal) {
            portal = std::make_unique<FakeShortcutsPortal>(m_bus.address(), answers);
            QVERIFY(portal->registered());
        }
        const ShortcutLog log;
        PortalGlobalShortcut shortcut(client());
        QSignalSpy presses(&shortcut, &GlobalShortcut::pressed);

        QVERIFY(shortcut.take(QKeySequence(QStringLiteral("Ctrl+Alt+R"))));
        if (refusal == Refusal::ClosedLater) {
            QTRY_COMPARE(shortcut.state(), PortalGlobalShortcut::State::Bound);
            portal->closeSession();
        }
        QTRY_COMPARE(shortcut.state(), PortalGlobalShortcut::State::None);
        // One line, and it says why.
        if (portal) {
            settle(client());
            QCOMPARE(portal->calls(), calls);
        }
        QTest::qWait(20);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines()[0].contains(says), qPrintable(log.lines()[0]));
        QVERIFY2(log.lines()[0].contains(QLatin1String("Ctrl+Alt+R")), qPrintable(log.lines()[0]));
        // A press the desktop sends for a session it gave no key, or took back, is none.
        if (portal && !portal->session().isEmpty()) {
            // The id asked for, where the portal got that far.
            const QString id = portal->bindings().isEmpty() ? QStringLiteral("toggle-recording")
                                                            : portal->bindings()[0].id;
            portal->send(QStringLiteral("Activated"), portal->session(), id);
            settle(client());
            QTest::qWait(20);
        }
        QCOMPARE(presses.size(), 0);
        QCOMPARE(log.lines().size(), 1);
    }

    // An empty setting turns the key off: the portal is not asked, and a key bound before is
    // given back.
    void emptySettingBindsNothing()
    {
        writeSetting(QString());
        const QString keys = LaunchSettings::toggleRecordingShortcut();
        QVERIFY(keys.isEmpty());
        FakeShortcutsPortal portal(m_bus.address());
        QVERIFY(portal.registered());
        const ShortcutLog log;
        PortalGlobalShortcut shortcut(client());
        QVERIFY(!shortcut.take(QKeySequence(keys, QKeySequence::PortableText)));
        settle(client());
        QCOMPARE(portal.calls(), QStringList());
        QCOMPARE(shortcut.state(), PortalGlobalShortcut::State::Idle);

        bindDefault(shortcut, portal);
        const QString session = portal.session();
        const QString id = portal.bindings()[0].id;
        QSignalSpy presses(&shortcut, &GlobalShortcut::pressed);
        QVERIFY(!shortcut.take(QKeySequence(keys, QKeySequence::PortableText)));
        QTRY_COMPARE(portal.calls().size(), 3);
        QCOMPARE(portal.calls().constLast(), QStringLiteral("Close"));
        portal.send(QStringLiteral("Activated"), session, id);
        settle(client());
        QTest::qWait(20);
        QCOMPARE(presses.size(), 0);
        QCOMPARE(shortcut.state(), PortalGlobalShortcut::State::Idle);
        QCOMPARE(log.lines(), QStringList());
    }
};

QTEST_MAIN(TestPortalShortcut)
#include "tst_portalshortcut.moc"
