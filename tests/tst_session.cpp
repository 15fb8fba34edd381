// One program per folder (SingleInstance over a lock the test fakes, on real local sockets) and
// the signals that end the program (QuitSignals, with real signals).

#include "platform/session/QuitSignals.h"
#include "platform/session/SingleInstance.h"

#include "Fakes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kAnswerWait(500);

// What is at the socket's name before a later start looks for the holder.
enum class AtTheSocket {
    Holder, // the lock's holder, listening
    HolderAfterAKill, // the same, where a killed holder left its socket before
    Nothing,
    LeftByAKill, // a socket that no one listens on any more
    HangingHolder, // a socket listened on, but never answered
};

// A socket bound to path, listening or not; closed (its name left behind) when the object goes.
class RawSocket {
public:
    RawSocket(const QString& path, bool listening)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()) + 1);
        m_bound = m_fd >= 0
            && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && (!listening || ::listen(m_fd, 4) == 0);
    }
    ~RawSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    bool bound() const { return m_bound; }

private:
    int m_fd;
    bool m_bound = false;
};

int modeOf(const QString& path)
{
    struct stat info { };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 07777);
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_sockets; // 0700, as a runtime folder is
    QString socketPath() const { return m_sockets.filePath(QStringLiteral("lumetra-test")); }

    // A later start's claim, on a thread of its own while this one's event loop runs (where the
    // holder answers), and how long it took.
    struct LaterStart {
        SingleInstance::Claim claim = SingleInstance::Claim::Ours;
        qint64 elapsedMs = 0;
    };
    LaterStart claimLater()
    {
        std::atomic<bool> done { false };
        LaterStart later;
        std::thread thread([&] {
            FakeInstanceLock lock(InstanceLock::Outcome::Held, socketPath());
            SingleInstance instance(lock, kAnswerWait);
            QElapsedTimer clock;
            clock.start();
            later.claim = instance.claim();
            later.elapsedMs = clock.elapsed();
            done = true;
        });
        // It ends by itself, after the wait it is given at the most.
        while (!done)
            QTest::qWait(5);
        thread.join();
        return later;
    }

private slots:
    void laterStartReachesTheHolder_data()
    {
        QTest::addColumn<AtTheSocket>("atTheSocket");
        QTest::addColumn<SingleInstance::Claim>("expected");
        QTest::newRow("holder") << AtTheSocket::Holder << SingleInstance::Claim::HandedOver;
        QTest::newRow("holder after a kill")
            << AtTheSocket::HolderAfterAKill << SingleInstance::Claim::HandedOver;
        QTest::newRow("no one") << AtTheSocket::Nothing << SingleInstance::Claim::Unanswered;
        QTest::newRow("left by a kill")
            << AtTheSocket::LeftByAKill << SingleInstance::Claim::Unanswered;
        QTest::newRow("hanging holder")
            << AtTheSocket::HangingHolder << SingleInstance::Claim::Unanswered;
    }
    void laterStartReachesTheHolder()
    {
        QFETCH(AtTheSocket, atTheSocket);
        QFETCH(SingleInstance::Claim, expected);
        const QString path = socketPath();
        FakeInstanceLock ours(InstanceLock::Outcome::Taken, path);
        SingleInstance holder(ours, kAnswerWait);
        QVERIFY(!QFile::exists(path));
        QSignalSpy front(&holder, &SingleInstance::frontWanted);
        std::optional<RawSocket> raw;
        if (atTheSocket == AtTheSocket::LeftByAKill || atTheSocket == AtTheSocket::HolderAfterAKill)
            raw.emplace(path, false);
        if (atTheSocket == AtTheSocket::HangingHolder)
            raw.emplace(path, true);
        QVERIFY(!raw || raw->bound());
        if (atTheSocket == AtTheSocket::Holder || atTheSocket == AtTheSocket::HolderAfterAKill)
            QCOMPARE(holder.claim(), SingleInstance::Claim::Ours);

        const LaterStart later = claimLater();
        QCOMPARE(later.claim, expected);
        QCOMPARE(front.size(), expected == SingleInstance::Claim::HandedOver ? 1 : 0);
        // It waits for an answer as long as it is told, and no longer.
        if (expected == SingleInstance::Claim::Unanswered)
            QVERIFY2(later.elapsedMs >= kAnswerWait.count() - 60
                    && later.elapsedMs < kAnswerWait.count() + 1000,
                qPrintable(QString::number(later.elapsedMs)));
        if (atTheSocket == AtTheSocket::Holder || atTheSocket == AtTheSocket::HolderAfterAKill)
            QCOMPARE(modeOf(path) & 077, 0);
        raw.reset();
        QFile::remove(path);
    }

    // Where no lock can be had, the program runs as before there was one, and listens nowhere.
    void runsWithoutALockWhereThereIsNone()
    {
        FakeInstanceLock none(InstanceLock::Outcome::Unavailable, socketPath());
        SingleInstance instance(none);
        QCOMPARE(instance.claim(), SingleInstance::Claim::Ours);
        QCOMPARE(none.takes, 1);
        QVERIFY(!QFile::exists(socketPath()));
    }

    // The holder answers its own message alone, and hands on the token with which the desktop
    // lets a window take the focus (Wayland's activation).
    void answersOnlyALaterStart_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("front") << QByteArray("front\n") << true << QByteArray("before");
        QTest::newRow("with a token")
            << QByteArray("front T0k3n_1\n") << true << QByteArray("T0k3n_1");
        QTest::newRow("with a bad token")
            << QByteArray("front bad\x01token\n") << true << QByteArray("before");
        QTest::newRow("another word") << QByteArray("hello\n") << false << QByteArray("before");
        QTest::newRow("too many words")
            << QByteArray("front a b\n") << false << QByteArray("before");
        QTest::newRow("no end of line") << QByteArray(2000, 'f') << false << QByteArray("before");
    }
    void answersOnlyALaterStart()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, answered);
        QFETCH(QByteArray, token);
        qputenv("XDG_ACTIVATION_TOKEN", "before");
        FakeInstanceLock ours(InstanceLock::Outcome::Taken, socketPath());
        SingleInstance holder(ours);
        QCOMPARE(holder.claim(), SingleInstance::Claim::Ours);
        QSignalSpy front(&holder, &SingleInstance::frontWanted);

        QLocalSocket client;
        client.connectToServer(socketPath());
        QVERIFY(client.waitForConnected(2000));
        client.write(message);
        QByteArray answer;
        connect(&client, &QLocalSocket::readyRead, [&] { answer += client.readAll(); });
        // Either way the holder ends the connection.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);
        answer += client.readAll();
        QCOMPARE(answer, answered ? QByteArray("ok\n") : QByteArray());
        QCOMPARE(front.size(), answered ? 1 : 0);
        QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), token);
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }

    // lumetra --forget beside the holder: the holder's forgetting runs on its own thread with the
    // duration asked, and its outcome comes back; without a forgetting it refuses, and where no
    // one holds the socket no answer comes.
    void forgetsAtAnotherProcesssWord_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("forgetting"); // -1: none; else 0 fails, 1 succeeds
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("done") << true << 1 << std::optional<bool>(true);
        QTest::newRow("failed") << true << 0 << std::optional<bool>(false);
        QTest::newRow("no forgetting") << true << -1 << std::optional<bool>(false);
        QTest::newRow("no holder") << false << 1 << std::optional<bool>();
    }
    void forgetsAtAnotherProcesssWord()
    {
        QFETCH(bool, listening);
        QFETCH(int, forgetting);
        QFETCH(std::optional<bool>, expected);
        FakeInstanceLock ours(InstanceLock::Outcome::Taken, socketPath());
        SingleInstance holder(ours);
        QList<qint64> asked;
        bool onHoldersThread = true;
        if (forgetting >= 0)
            holder.setForgetting([&](qint64 durationMs) {
                asked.append(durationMs);
                onHoldersThread = onHoldersThread && QThread::currentThread() == thread();
                return forgetting == 1;
            });
        if (listening)
            QCOMPARE(holder.claim(), SingleInstance::Claim::Ours);

        std::atomic<bool> done { false };
        std::optional<bool> answer;
        std::thread asker([&] {
            FakeInstanceLock theirs(InstanceLock::Outcome::Held, socketPath());
            answer = SingleInstance::askToForget(theirs, 15 * 60'000, kAnswerWait);
            done = true;
        });
        while (!done)
            QTest::qWait(5);
        asker.join();
        QCOMPARE(answer, expected);
        QCOMPARE(
            asked, listening && forgetting >= 0 ? QList<qint64> { 15 * 60'000 } : QList<qint64>());
        QVERIFY(onHoldersThread);
    }

    void turnsSignalsIntoEvents_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void turnsSignalsIntoEvents()
    {
        QFETCH(int, signalNumber);
        const auto defaultAction = [signalNumber] {
            struct sigaction action { };
            ::sigaction(signalNumber, nullptr, &action);
            return action.sa_handler == SIG_DFL;
        };
        {
            QuitSignals quit;
            QVERIFY(!defaultAction());
            QSignalSpy received(&quit, &QuitSignals::received);
            QCOMPARE(::raise(signalNumber), 0);
            QVERIFY(received.wait(5000));
            QCOMPARE(received.size(), 1);
            QCOMPARE(received.front().front().toInt(), signalNumber);
            // Twice: the program goes on until its event loop acts on it.
            QCOMPARE(::raise(signalNumber), 0);
            QVERIFY(received.wait(5000));
            QCOMPARE(received.size(), 2);
            quit.restoreDefaults();
            QVERIFY(defaultAction());
        }
        QVERIFY(defaultAction());
        QuitSignals again;
        QVERIFY(!defaultAction());
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
