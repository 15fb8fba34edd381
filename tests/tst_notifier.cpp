// Desktop notifications through a notification service of the test's own on a private session
// bus: what a notification carries, how the next one replaces it, and that without a bus or a
// service nothing waits, nothing is shown and the cause is logged once. Whether a call waited is
// seen without a clock: the service answers from the test's own thread, or the bus daemon is held
// stopped, so no answer can have come while notify() ran.

#include "platform/notify/DesktopNotifier.h"

#include "FakeNotificationServer.h"
#include "FakePortal.h" // PrivateSessionBus

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>

#include <memory>
#include <utility>

#include <csignal>
#include <sys/types.h>

namespace {

// What the platform log said, one line a message.
QStringList platformLog;
QtMessageHandler defaultHandler = nullptr;

void catchPlatformLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "lumetra.platform")
        platformLog.append(message);
    else
        defaultHandler(type, context, message);
}

// The state letter of /proc/<pid>/stat: 'T' once a process has stopped.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && afterName + 2 < line.size() ? line.at(afterName + 2) : '?';
}

} // namespace

class TestNotifier : public QObject {
    Q_OBJECT

public:
    enum class Setup { NoService, RefusingService, NoBus };
    Q_ENUM(Setup)

private:
    PrivateSessionBus m_bus;
    pid_t m_daemonPid = 0;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), "no dbus-daemon");
        const QDBusReply<uint> daemonPid
            = m_bus.connection().interface()->servicePid(QStringLiteral("org.freedesktop.DBus"));
        QVERIFY2(daemonPid.isValid(), qPrintable(daemonPid.error().message()));
        m_daemonPid = pid_t(daemonPid.value());
        QLoggingCategory::setFilterRules(QStringLiteral("lumetra.platform.debug=true"));
        defaultHandler = qInstallMessageHandler(catchPlatformLog);
    }

    void cleanupTestCase() { qInstallMessageHandler(defaultHandler); }

    void init() { platformLog.clear(); }

    void carriesTheProgramsNameIconAndUrgency()
    {
        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.registered());
        DesktopNotifier notifier(m_bus.connection());

        const QString summary = QStringLiteral("录像已停止写入画面");
        const QString body = QStringLiteral("磁盘已满 <b>&</b> 100%");
        notifier.notify(summary, body);
        // The service answers from this thread: notify() came back before it could.
        QVERIFY(notifier.answerPending());
        QVERIFY(server.calls.isEmpty());

        QTRY_VERIFY(!notifier.answerPending());
        QCOMPARE(server.calls.size(), 1);
        const FakeNotificationServer::Call& call = server.calls.first();
        QCOMPARE(call.appName, QStringLiteral("Lumetra屏幕录像"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.appIcon, QStringLiteral("io.github.lumetra.lumetra"));
        QCOMPARE(call.summary, summary);
        QCOMPARE(call.body, body);
        QVERIFY(call.actions.isEmpty());
        QCOMPARE(call.expireTimeout, -1);
        QCOMPARE(call.hints.size(), 2);
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")),
            QVariant(QStringLiteral("io.github.lumetra.lumetra")));
        const QVariant urgency = call.hints.value(QStringLiteral("urgency"));
        QCOMPARE(urgency.metaType(), QMetaType::fromType<uchar>());
        QCOMPARE(urgency.value<uchar>(), uchar(1));
        QVERIFY2(platformLog.isEmpty(), qPrintable(platformLog.join('\n')));
    }

    void replacesTheNotificationBefore_data()
    {
        QTest::addColumn<QStringList>("summaries");
        QTest::addColumn<bool>("answerBetween");
        const QStringList twoStates { QStringLiteral("录像没有新的画面"),
            QStringLiteral("录像已恢复") };
        const QStringList threeStates { QStringLiteral("录像没有新的画面"),
            QStringLiteral("录像已恢复"), QStringLiteral("录像已停止写入画面") };
        QTest::newRow("recovery after the answer") << twoStates << true;
        QTest::newRow("recovery before the answer") << twoStates << false;
        QTest::newRow("three after each answer") << threeStates << true;
        QTest::newRow("three before any answer") << threeStates << false;
    }

    void replacesTheNotificationBefore()
    {
        QFETCH(QStringList, summaries);
        QFETCH(bool, answerBetween);
        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.registered());
        DesktopNotifier notifier(m_bus.connection());

        for (const QString& summary : summaries) {
            notifier.notify(summary, QStringLiteral("正文"));
            if (answerBetween)
                QTRY_VERIFY(!notifier.answerPending());
        }
        QTRY_VERIFY(!notifier.answerPending());

        // One notification on the desktop, which ends as the newest said.
        QVERIFY(!server.calls.isEmpty());
        QCOMPARE(server.calls.first().replacesId, 0u);
        QCOMPARE(server.calls.first().summary, summaries.first());
        QCOMPARE(server.calls.last().summary, summaries.last());
        const uint shownId = server.calls.first().answeredId;
        QVERIFY(shownId != 0);
        for (qsizetype i = 1; i < server.calls.size(); ++i) {
            QCOMPARE(server.calls[i].replacesId, shownId);
            QCOMPARE(server.calls[i].answeredId, shownId);
        }
        if (answerBetween)
            QCOMPARE(server.calls.size(), summaries.size());
        else
            QCOMPARE(server.calls.size(), 2);
    }

    void failsQuietly_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no service")
            << Setup::NoService << QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
        QTest::newRow("service refuses")
            << Setup::RefusingService
            << QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
        QTest::newRow("no bus") << Setup::NoBus << QStringLiteral("no session bus");
    }

    void failsQuietly()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, cause);
        std::unique_ptr<FakeNotificationServer> server;
        if (setup == Setup::RefusingService) {
            server = std::make_unique<FakeNotificationServer>(m_bus.address());
            QVERIFY(server->registered());
            server->refuseWith(cause);
        }
        DesktopNotifier notifier(setup == Setup::NoBus
                ? QDBusConnection(QStringLiteral("lumetra-no-such-bus"))
                : m_bus.connection());

        // The daemon held stopped while notify() runs: had it waited for the answer until the call
        // timed out, the cause logged would be the timeout rather than the one below.
        QCOMPARE(::kill(m_daemonPid, SIGSTOP), 0);
        auto resume = qScopeGuard([this] { ::kill(m_daemonPid, SIGCONT); });
        QTRY_COMPARE(processState(m_daemonPid), 'T');
        notifier.notify(QStringLiteral("录像没有新的画面"), QStringLiteral("正文"));
        // Sent, or without a bus not even that.
        QCOMPARE(notifier.answerPending(), setup != Setup::NoBus);
        QCOMPARE(::kill(m_daemonPid, SIGCONT), 0);
        resume.dismiss();
        QTRY_VERIFY(!notifier.answerPending());
        for (int i = 0; i < 3; ++i) {
            notifier.notify(QStringLiteral("录像已恢复"), QStringLiteral("正文"));
            QTRY_VERIFY(!notifier.answerPending());
        }

        QCOMPARE(platformLog.size(), 1);
        QVERIFY2(platformLog.first().contains(cause), qPrintable(platformLog.first()));
        if (server) {
            QCOMPARE(server->calls.size(), 4);
            for (const FakeNotificationServer::Call& call : std::as_const(server->calls))
                QCOMPARE(call.replacesId, 0u);
        }
    }

    void showsOnceAServiceComes()
    {
        DesktopNotifier notifier(m_bus.connection());
        notifier.notify(QStringLiteral("录像没有新的画面"), QStringLiteral("正文"));
        QTRY_VERIFY(!notifier.answerPending());

        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.registered());
        notifier.notify(QStringLiteral("录像已恢复"), QStringLiteral("正文"));
        QTRY_COMPARE(server.calls.size(), 1);
        QCOMPARE(server.calls.first().summary, QStringLiteral("录像已恢复"));
        QCOMPARE(server.calls.first().replacesId, 0u);
    }
};

QTEST_GUILESS_MAIN(TestNotifier)
#include "tst_notifier.moc"
