// The real binary under its own Xvfb, as the session starts and ends it: one program per frame
// folder (a second start brings the first to the front and ends), and the signals that end it.

#include "platform/files/LocalInstanceLock.h"

#include "FileFixtures.h"
#include "FrameFolder.h"
#include "LumetraProcess.h"
#include "RecorderProcess.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr QSize kScreen(1280, 720);
const QString kNotAnswered
    = QStringLiteral("lumetra: another Lumetra is already recording into ~/Ostrel\n");

QString frameFolder(const QTemporaryDir& home) { return home.filePath(QStringLiteral("Ostrel")); }

QString frameFile(const QTemporaryDir& home, int n)
{
    return frameFolder(home) + QStringLiteral("/截图%1.jpg").arg(n);
}

int newestFrame(const QTemporaryDir& home)
{
    const std::vector<int> frames = framesIn(frameFolder(home));
    return frames.empty() ? 0 : frames.back();
}

// The kept runs, as the command line lists them: name and frames of each, newest first.
QStringList keptRuns(const QTemporaryDir& home)
{
    const LumetraRun run = runLumetra(home.path(), { QStringLiteral("--runs") });
    QStringList runs;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#')))
            runs.append(line.section(QLatin1Char('\t'), 0, 0) + QLatin1Char('\t')
                + line.section(QLatin1Char('\t'), 3, 3));
    return runs;
}

} // namespace

class TestE2eSession : public QObject {
    Q_OBJECT

private:
    XvfbServer m_server;
    std::unique_ptr<TestScreen> m_screen;

    struct Ended {
        QProcess::ExitStatus status = QProcess::CrashExit;
        int code = -1;
    };
    // A recorder in home records until frame `frames` is there, and then gets the signal.
    void recordUntilSignalled(const QTemporaryDir& home, int frames, int signalNumber, Ended& ended)
    {
        RecorderProcess recorder(m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(newestFrame(home) >= frames, 5000);
        QVERIFY(::kill(pid_t(recorder.process().processId()), signalNumber) == 0);
        QVERIFY(recorder.process().waitForFinished(10000));
        ended = { recorder.process().exitStatus(), recorder.process().exitCode() };
    }

    struct LaterStart {
        qint64 elapsedMs = 0;
        QString said; // on standard error
    };
    // The program started again with home, where the folder is held: it ends with status 0 and
    // maps no window meanwhile.
    void startAgain(const QTemporaryDir& home, LaterStart& later)
    {
        m_screen->watchMappings();
        QElapsedTimer clock;
        clock.start();
        LumetraProcess start(m_server.display(), home.path(), {}, QProcess::SeparateChannels);
        QVERIFY(start.process().waitForFinished(15000));
        later.elapsedMs = clock.elapsed();
        later.said = QString::fromUtf8(start.process().readAllStandardError());
        qInfo() << "the later start ended after" << later.elapsedMs << "ms";
        QCOMPARE(start.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.process().exitCode(), 0);
        QVERIFY(m_screen->mappedWindows().empty());
    }

    // The recorder's first recording makes frame 1 of a new run, the run before kept elsewhere.
    static void recordsARunOfItsOwn(RecorderProcess& recorder, const QTemporaryDir& home)
    {
        QVERIFY(recorder.waitForWindow());
        const unsigned long long before = inodeOf(frameFile(home, 1));
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(
            inodeOf(frameFile(home, 1)) != 0 && inodeOf(frameFile(home, 1)) != before, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
        QVERIFY(m_server.start(kScreen));
        m_screen = std::make_unique<TestScreen>(m_server.display());
        m_screen->showColor(qRgb(90, 90, 200));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_server.saveScreenshot(QStringLiteral("e2e-session"));
    }

    // A second start while the first records: the second ends at once with status 0 and shows no
    // window, the first comes to the front from under another window and records on, its run left
    // where it is; the command line runs beside it as ever.
    void aSecondStartBringsTheFirstToTheFront()
    {
        QTemporaryDir home;
        RecorderProcess first(m_server, home.path());
        QVERIFY(first.waitForWindow());
        first.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(newestFrame(home) >= 2, 5000);
        const unsigned long long firstFrame = inodeOf(frameFile(home, 1));

        // Another program's window over the recorder.
        const unsigned cover = m_screen->showWindow(QRect(0, 0, 640, 480), qRgb(20, 200, 40));
        QVERIFY(m_screen->isAbove(cover, first.window()));
        LaterStart second;
        startAgain(home, second);
        if (QTest::currentTestFailed())
            return;
        // Answered: nothing said.
        QVERIFY(!second.said.contains(kNotAnswered));

        QTRY_VERIFY_WITH_TIMEOUT(m_screen->isAbove(first.window(), cover), 3000);
        QCOMPARE(int(first.findWindows(RecorderProcess::kTitle).size()), 1);
        QCOMPARE(first.process().state(), QProcess::Running);

        // The first records on into its own run: nothing was kept away, frame 1 is its own.
        const int seen = newestFrame(home);
        QTRY_VERIFY_WITH_TIMEOUT(newestFrame(home) >= seen + 3, 3000);
        QCOMPARE(inodeOf(frameFile(home, 1)), firstFrame);
        QVERIFY(!QFileInfo::exists(frameFolder(home) + QStringLiteral("/以前的录像"))
            || QDir(frameFolder(home) + QStringLiteral("/以前的录像"))
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                   .isEmpty());

        // The command line takes no lock: it runs beside the recorder, with its own statuses.
        const LumetraRun runs = runLumetra(home.path(), { QStringLiteral("--runs") });
        QCOMPARE(runs.status, 0);
        QVERIFY2(runs.out.startsWith(QLatin1Char('#')), qPrintable(runs.out));
        const LumetraRun search
            = runLumetra(home.path(), { QStringLiteral("--search"), QStringLiteral("qzxqzxq") });
        QCOMPARE(search.status, 1);
        QCOMPARE(search.out, QString());
        m_screen->destroyWindow(cover);

        first.clickRecord();
        m_screen->closeWindow(first.window());
        QVERIFY(first.process().waitForFinished(10000));
        QCOMPARE(first.process().exitCode(), 0);
    }

    // The lock is held where no program answers (one that hangs): the start says so in one line
    // after a wait, ends with status 0, and touches nothing.
    void aStartWithoutAnAnswerSaysSoAndTouchesNothing()
    {
        QTemporaryDir home;
        LocalInstanceLock hanging(
            home.path(), QStringLiteral("D:\\Ostrel"), LumetraProcess::runtimeFolder(home.path()));
        QCOMPARE(hanging.take(), InstanceLock::Outcome::Taken);

        LaterStart start;
        startAgain(home, start);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(start.elapsedMs >= 1900, qPrintable(QString::number(start.elapsedMs)));
        QVERIFY2(start.said.contains(QRegularExpression(QStringLiteral("(^|\n)")
                     + QRegularExpression::escape(kNotAnswered) + QStringLiteral("$"))),
            qPrintable(start.said));
        QVERIFY(
            QDir(frameFolder(home))
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }

    // SIGTERM (the session's end, systemctl, kill), SIGINT (Ctrl+C) and SIGHUP (the terminal gone)
    // while recording: recording stops as its button stops it, the program ends with status 0, and
    // the index has a row for every frame written. The next start goes on as after any other end.
    void endsCleanlyOnASignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void endsCleanlyOnASignal()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir home;
        // Well within the index's 2 s between commits.
        Ended ended;
        recordUntilSignalled(home, 4, signalNumber, ended);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ended.status, QProcess::NormalExit);
        QCOMPARE(ended.code, 0);
        const int last = newestFrame(home);
        QCOMPARE(framesIn(frameFolder(home)).size(), std::size_t(last));
        QCOMPARE(int(indexedFrames(home.path(), last).size()), last);

        RecorderProcess next(m_server, home.path());
        recordsARunOfItsOwn(next, home);
        if (QTest::currentTestFailed())
            return;
        next.clickRecord();
        m_screen->closeWindow(next.window());
        QVERIFY(next.process().waitForFinished(10000));
        QCOMPARE(next.process().exitCode(), 0);
        // The run that the signal ended is kept whole.
        const QStringList runs = keptRuns(home);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.front().section(QLatin1Char('\t'), 1).toInt(), last);
    }

    // A program killed outright leaves its socket behind; the kernel let go of its lock, so the
    // next start is the recorder, and answers the start after it on a socket of its own.
    void aStartAfterAKillRunsNormally()
    {
        QTemporaryDir home;
        Ended ended;
        recordUntilSignalled(home, 2, SIGKILL, ended);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ended.status, QProcess::CrashExit);
        const QDir runtime(LumetraProcess::runtimeFolder(home.path()));
        const QStringList left = runtime.entryList({ QStringLiteral("lumetra-*") }, QDir::System);
        QCOMPARE(left.size(), 1);

        RecorderProcess next(m_server, home.path());
        recordsARunOfItsOwn(next, home);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(runtime.entryList({ QStringLiteral("lumetra-*") }, QDir::System), left);

        LaterStart later;
        startAgain(home, later);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!later.said.contains(kNotAnswered));
        QCOMPARE(next.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestE2eSession)
#include "tst_e2e_session.moc"
